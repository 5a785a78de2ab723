#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include "compacttext.h"
#include "largearray.h"

namespace quorin::pane {

/// One text that pieces point into, with the offsets of its line breaks, in one of two forms:
/// UTF-16, which typing appends to, or compact UTF-8 with the byte offset of every 64th unit, which
/// holds Latin script in half the room and never changes.
class TextChunk {
public:
    static constexpr int kBlockShift = 6;
    static constexpr qsizetype kIndexPart = qsizetype(1) << 20;

    /// Runs f(k) for every k below count, on any threads at once.
    using ForEachPart = std::function<void(std::size_t count, const std::function<void(std::size_t k)>& f)>;

    TextChunk() = default;
    explicit TextChunk(QString text);
    /// Takes bytes in the compact form.
    explicit TextChunk(QByteArray utf8);
    /// The same two, the text indexed in parts of about partSize units or bytes on the threads
    /// that forEach runs them on.
    TextChunk(QString text, const ForEachPart& forEach, qsizetype partSize = kIndexPart);
    TextChunk(QByteArray utf8, const ForEachPart& forEach, qsizetype partSize = kIndexPart);
    /// The compact form of text where it holds it in less room than UTF-16, else text itself.
    static std::shared_ptr<TextChunk> ofText(const QString& text);

    qsizetype size() const { return m_units; }
    bool isUtf8() const { return m_isUtf8; }
    const QString& utf16() const { return m_text; }
    const QByteArray& utf8() const { return m_utf8; }
    QChar at(qsizetype position) const;
    /// Writes count units from position on to out.
    void copy(qsizetype position, qsizetype count, QChar* out) const;
    /// The offset in utf8() where the unit at position starts.
    qsizetype byteOffset(qsizetype position) const;
    /// Appends text to a chunk in the UTF-16 form, as typing does.
    void append(const QString& text);

    std::vector<qsizetype, quorin::LargeArrayAllocator<qsizetype>> breaks;

private:
    QString m_text;
    QByteArray m_utf8;
    quorin::LargeArray<std::uint32_t> m_blockStarts;
    qsizetype m_units = 0;
    bool m_isUtf8 = false;
};

/// A span of one chunk and the range of that chunk's breaks it holds.
struct TextPiece {
    const TextChunk* chunk = nullptr;
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype firstBreak = 0;
    qsizetype breakCount = 0;
};

/// A run of the text as its chunk stores it: a view of the chunk's compact UTF-8 where isUtf8, else
/// of its UTF-16.
struct TextSpan {
    bool isUtf8 = false;
    QByteArrayView utf8;
    QStringView utf16;
};

/// An immutable state of the whole text: the pieces in order, with running totals for lookups.
class TextSnapshot {
public:
    qsizetype length() const { return m_length; }
    qsizetype lineCount() const { return m_breaks + 1; }
    qsizetype pieceCount() const { return qsizetype(m_pieces.size()); }
    /// The offset where line `line` starts.
    qsizetype lineStart(qsizetype line) const;
    /// The offset just before the break that ends line `line` (the text's end for the last line).
    qsizetype lineEnd(qsizetype line) const;
    /// The line holding offset `position`; an offset on a break belongs to the line that it ends.
    qsizetype lineOf(qsizetype position) const;
    QChar at(qsizetype position) const;
    QString mid(qsizetype position, qsizetype count) const;
    QString line(qsizetype line) const { return mid(lineStart(line), lineEnd(line) - lineStart(line)); }
    /// The whole text: shared without a copy when it is one whole chunk in UTF-16, else copied once.
    QString toString() const;
    /// The whole text in the smaller form: shared without a copy when it is one whole chunk, compact
    /// when any of it is held so and all of it can be, else UTF-16.
    quorin::CompactText compact() const;
    /// Calls `f(span)` for the stored runs of units `start` to `end` in order: views of the chunks,
    /// valid while the snapshot is held and no typing is appended, nothing copied or converted.
    template <class F> void forEachSpan(qsizetype start, qsizetype end, F&& f) const;
    /// Calls `f(length)` for lines `first` to `first + count - 1` in order, with no search per line.
    template <class F> void forEachLineLength(qsizetype first, qsizetype count, F&& f) const;
    /// How many units at the start and at the end this text and `other` surely share, found from the
    /// pieces that both point into, so without reading the text; the two never overlap.
    std::pair<qsizetype, qsizetype> sharedEnds(const TextSnapshot& other) const;

private:
    friend class TextBuffer;
    void finish();
    /// The one chunk that the snapshot is all of, if it is.
    const TextChunk* wholeChunk() const;
    qsizetype pieceAt(qsizetype position) const;
    qsizetype breakOffset(qsizetype index) const;

    std::vector<TextPiece> m_pieces;
    std::vector<qsizetype> m_pieceStarts;
    std::vector<qsizetype> m_breaksBefore;
    std::vector<std::shared_ptr<const TextChunk>> m_owners;
    qsizetype m_length = 0;
    qsizetype m_breaks = 0;
};

template <class F> void TextSnapshot::forEachLineLength(qsizetype first, qsizetype count, F&& f) const {
    first = std::clamp<qsizetype>(first, 0, lineCount());
    count = std::clamp<qsizetype>(count, 0, lineCount() - first);
    if (count == 0)
        return;
    qsizetype start = lineStart(first);
    qsizetype index = first;
    auto p =
        std::upper_bound(m_breaksBefore.begin(), m_breaksBefore.end(), index) - m_breaksBefore.begin() - 1;
    for (; count > 0 && index < m_breaks; ++p) {
        const TextPiece& piece = m_pieces[size_t(p)];
        const qsizetype base = m_pieceStarts[size_t(p)] - piece.start;
        const qsizetype* const breaks = piece.chunk->breaks.data() + piece.firstBreak;
        for (qsizetype k = index - m_breaksBefore[size_t(p)]; k < piece.breakCount && count > 0; ++k) {
            const qsizetype at = base + breaks[k];
            f(at - start);
            start = at + 1;
            ++index;
            --count;
        }
    }
    if (count > 0)
        f(m_length - start);
}

template <class F> void TextSnapshot::forEachSpan(qsizetype start, qsizetype end, F&& f) const {
    start = std::clamp<qsizetype>(start, 0, m_length);
    end = std::clamp<qsizetype>(end, start, m_length);
    if (start == end)
        return;
    for (size_t p = size_t(pieceAt(start)); start < end; ++p) {
        const TextPiece& piece = m_pieces[p];
        const qsizetype offset = start - m_pieceStarts[p];
        const qsizetype count = std::min(end - start, piece.length - offset);
        const TextChunk& chunk = *piece.chunk;
        const qsizetype from = piece.start + offset;
        if (chunk.isUtf8()) {
            const qsizetype first = chunk.byteOffset(from);
            f(TextSpan{true,
                       QByteArrayView(chunk.utf8()).sliced(first, chunk.byteOffset(from + count) - first),
                       {}});
        } else {
            f(TextSpan{false, {}, QStringView(chunk.utf16()).sliced(from, count)});
        }
        start += count;
    }
}

using SnapshotPtr = std::shared_ptr<const TextSnapshot>;

/// Builds snapshots: a replacement makes a fresh chunk, an edit appends to a shared chunk and splices
/// pieces, so an old snapshot held for undo stays valid and costs only its piece list.
class TextBuffer {
public:
    TextBuffer();
    const SnapshotPtr& current() const { return m_current; }
    void restore(SnapshotPtr snapshot) { m_current = std::move(snapshot); }
    /// Takes `text` as the whole content; the only pass over it is the search for breaks.
    void reset(QString text);
    /// The same for a text in either form.
    void reset(quorin::CompactText text);
    /// Takes the chunks, in order, as the whole content: a text built in pieces on several threads.
    void reset(std::vector<std::shared_ptr<TextChunk>> chunks);
    /// Replaces `removed` units at `position` by `inserted`.
    void replace(qsizetype position, qsizetype removed, const QString& inserted);

private:
    void take(std::vector<std::shared_ptr<TextChunk>> chunks);

    std::shared_ptr<TextChunk> m_added;
    SnapshotPtr m_current;
};

} // namespace quorin::pane
