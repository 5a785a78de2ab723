#include "TextBuffer.h"

#include <algorithm>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorin::pane {

namespace {

// Below this an insertion goes into the shared chunk of typed text; above it, it keeps its own.
constexpr qsizetype kOwnChunkUnits = 1 << 16;

void collectBreaks(QStringView text, qsizetype base,
                   std::vector<qsizetype, quorin::LargeArrayAllocator<qsizetype>>& breaks) {
    // One pass, sixteen units a step: a search call per line costs more than the scan on short lines.
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i lineFeed = _mm_set1_epi16('\n');
    for (; i + 16 <= size; i += 16) {
        const __m128i low =
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i)), lineFeed);
        const __m128i high =
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8)), lineFeed);
        for (unsigned mask = unsigned(_mm_movemask_epi8(_mm_packs_epi16(low, high))); mask != 0;
             mask &= mask - 1)
            breaks.push_back(base + i + __builtin_ctz(mask));
    }
#endif
    for (; i < size; ++i)
        if (units[i] == u'\n')
            breaks.push_back(base + i);
}

TextPiece pieceOf(const TextChunk* chunk, qsizetype start, qsizetype length) {
    const auto first = std::lower_bound(chunk->breaks.begin(), chunk->breaks.end(), start);
    const auto last = std::lower_bound(first, chunk->breaks.end(), start + length);
    return {chunk, start, length, first - chunk->breaks.begin(), last - first};
}

QString uninitialisedText(qsizetype units) {
    QString text(units, Qt::Uninitialized);
    quorin::adviseHugePages(text.constData(), std::size_t(units) * sizeof(QChar));
    return text;
}

} // namespace

void TextSnapshot::finish() {
    m_pieceStarts.resize(m_pieces.size());
    m_breaksBefore.resize(m_pieces.size());
    m_length = 0;
    m_breaks = 0;
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        m_pieceStarts[i] = m_length;
        m_breaksBefore[i] = m_breaks;
        m_length += m_pieces[i].length;
        m_breaks += m_pieces[i].breakCount;
    }
}

qsizetype TextSnapshot::pieceAt(qsizetype position) const {
    const auto it = std::upper_bound(m_pieceStarts.begin(), m_pieceStarts.end(), position);
    return std::max<qsizetype>(0, (it - m_pieceStarts.begin()) - 1);
}

qsizetype TextSnapshot::breakOffset(qsizetype index) const {
    const auto it = std::upper_bound(m_breaksBefore.begin(), m_breaksBefore.end(), index);
    // The last piece whose running total does not pass the index holds the break.
    const qsizetype p = (it - m_breaksBefore.begin()) - 1;
    const TextPiece& piece = m_pieces[p];
    return m_pieceStarts[p] + piece.chunk->breaks[piece.firstBreak + index - m_breaksBefore[p]] - piece.start;
}

qsizetype TextSnapshot::lineStart(qsizetype line) const {
    return line <= 0 ? 0 : breakOffset(std::min(line, m_breaks) - 1) + 1;
}

qsizetype TextSnapshot::lineEnd(qsizetype line) const {
    return line >= m_breaks ? m_length : breakOffset(line);
}

qsizetype TextSnapshot::lineOf(qsizetype position) const {
    if (m_pieces.empty())
        return 0;
    position = std::clamp<qsizetype>(position, 0, m_length);
    const qsizetype p = pieceAt(position);
    const TextPiece& piece = m_pieces[p];
    const auto first = piece.chunk->breaks.begin() + piece.firstBreak;
    const auto before =
        std::lower_bound(first, first + piece.breakCount, piece.start + position - m_pieceStarts[p]);
    return m_breaksBefore[p] + (before - first);
}

QChar TextSnapshot::at(qsizetype position) const {
    if (position < 0 || position >= m_length)
        return {};
    const qsizetype p = pieceAt(position);
    return m_pieces[p].chunk->text.at(m_pieces[p].start + position - m_pieceStarts[p]);
}

QString TextSnapshot::mid(qsizetype position, qsizetype count) const {
    position = std::clamp<qsizetype>(position, 0, m_length);
    count = std::clamp<qsizetype>(count, 0, m_length - position);
    if (count == 0)
        return {};
    QString result = uninitialisedText(count);
    QChar* out = result.data();
    for (qsizetype p = pieceAt(position); count > 0; ++p) {
        const TextPiece& piece = m_pieces[p];
        const qsizetype offset = position - m_pieceStarts[p];
        const qsizetype take = std::min(count, piece.length - offset);
        std::copy_n(piece.chunk->text.constData() + piece.start + offset, take, out);
        out += take;
        position += take;
        count -= take;
    }
    return result;
}

QString TextSnapshot::toString() const {
    if (m_pieces.size() == 1 && m_pieces[0].start == 0 &&
        m_pieces[0].length == m_pieces[0].chunk->text.size())
        return m_pieces[0].chunk->text;
    return mid(0, m_length);
}

TextBuffer::TextBuffer()
    : m_added(std::make_shared<TextChunk>())
    , m_current(std::make_shared<TextSnapshot>()) {}

void TextBuffer::reset(QString text) {
    auto chunk = std::make_shared<TextChunk>();
    collectBreaks(text, 0, chunk->breaks);
    chunk->text = std::move(text);
    auto snapshot = std::make_shared<TextSnapshot>();
    if (!chunk->text.isEmpty())
        snapshot->m_pieces.push_back(
            {chunk.get(), 0, chunk->text.size(), 0, qsizetype(chunk->breaks.size())});
    snapshot->m_owners.push_back(std::move(chunk));
    snapshot->finish();
    m_current = std::move(snapshot);
    // Snapshots held for undo keep the typed text they point into; the next edits start afresh.
    m_added = std::make_shared<TextChunk>();
}

void TextBuffer::replace(qsizetype position, qsizetype removed, const QString& inserted) {
    const TextSnapshot& old = *m_current;
    position = std::clamp<qsizetype>(position, 0, old.m_length);
    removed = std::clamp<qsizetype>(removed, 0, old.m_length - position);
    if (removed == 0 && inserted.isEmpty())
        return;

    auto fresh = std::make_shared<TextSnapshot>();
    fresh->m_owners = old.m_owners;
    if (std::find(fresh->m_owners.begin(), fresh->m_owners.end(), m_added) == fresh->m_owners.end())
        fresh->m_owners.push_back(m_added);
    std::vector<TextPiece>& pieces = fresh->m_pieces;
    pieces.reserve(old.m_pieces.size() + 2);

    size_t p = 0;
    for (; p < old.m_pieces.size() && old.m_pieceStarts[p] + old.m_pieces[p].length <= position; ++p)
        pieces.push_back(old.m_pieces[p]);
    if (p < old.m_pieces.size() && old.m_pieceStarts[p] < position) {
        const TextPiece& split = old.m_pieces[p];
        pieces.push_back(pieceOf(split.chunk, split.start, position - old.m_pieceStarts[p]));
    }

    if (inserted.size() >= kOwnChunkUnits) {
        // Shared, not copied; and the typing after it does not copy a large text to grow it.
        auto own = std::make_shared<TextChunk>();
        collectBreaks(inserted, 0, own->breaks);
        own->text = inserted;
        pieces.push_back({own.get(), 0, own->text.size(), 0, qsizetype(own->breaks.size())});
        fresh->m_owners.push_back(std::move(own));
    } else if (!inserted.isEmpty()) {
        const qsizetype start = m_added->text.size();
        m_added->text.append(inserted);
        collectBreaks(inserted, start, m_added->breaks);
        TextPiece piece = pieceOf(m_added.get(), start, inserted.size());
        // Typing appends where the last insertion ended: one growing piece, not one per keystroke.
        if (!pieces.empty() && pieces.back().chunk == m_added.get() &&
            pieces.back().start + pieces.back().length == start) {
            pieces.back().length += piece.length;
            pieces.back().breakCount += piece.breakCount;
        } else {
            pieces.push_back(piece);
        }
    }

    const qsizetype end = position + removed;
    for (; p < old.m_pieces.size(); ++p) {
        const TextPiece& piece = old.m_pieces[p];
        const qsizetype pieceEnd = old.m_pieceStarts[p] + piece.length;
        if (pieceEnd <= end)
            continue;
        if (old.m_pieceStarts[p] < end) {
            const qsizetype skip = end - old.m_pieceStarts[p];
            pieces.push_back(pieceOf(piece.chunk, piece.start + skip, piece.length - skip));
        } else {
            pieces.push_back(piece);
        }
    }
    fresh->finish();
    m_current = std::move(fresh);
}

} // namespace quorin::pane
