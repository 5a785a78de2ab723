#pragma once

#include <vector>

#include <QString>

#include "largearray.h"

namespace quorin::pane {

/// One immutable text that pieces point into, with the offsets of its line breaks.
struct TextChunk {
    QString text;
    std::vector<qsizetype, quorin::LargeArrayAllocator<qsizetype>> breaks;
};

/// A span of one chunk and the range of that chunk's breaks it holds.
struct TextPiece {
    const TextChunk* chunk = nullptr;
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype firstBreak = 0;
    qsizetype breakCount = 0;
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
    /// The whole text: shared without a copy when it is one whole chunk, else copied once.
    QString toString() const;

private:
    friend class TextBuffer;
    void finish();
    qsizetype pieceAt(qsizetype position) const;
    qsizetype breakOffset(qsizetype index) const;

    std::vector<TextPiece> m_pieces;
    std::vector<qsizetype> m_pieceStarts;
    std::vector<qsizetype> m_breaksBefore;
    std::vector<std::shared_ptr<const TextChunk>> m_owners;
    qsizetype m_length = 0;
    qsizetype m_breaks = 0;
};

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
    /// Replaces `removed` units at `position` by `inserted`.
    void replace(qsizetype position, qsizetype removed, const QString& inserted);

private:
    std::shared_ptr<TextChunk> m_added;
    SnapshotPtr m_current;
};

} // namespace quorin::pane
