#include "chunkreader_p.h"

#include "chunkkeys_p.h"
#include "linesplit_p.h"

#include <algorithm>
#include <cstring>

namespace quorin {

namespace {

constexpr std::size_t kRead = std::size_t(4) << 20;
// Where address space is limited, a buffer of the whole budget up front would fail at once.
constexpr std::size_t kFirstCapacity = std::size_t(64) << 20;

} // namespace

// Its span; its hash and up to three slots of the table of identical lines (or, in first-seen order,
// of equal keys); its number in the list of firsts and its keyed entry, twice over for the merge of
// the two sorted halves.
std::size_t chunkMemoryPerLine(LineOrder order) {
    const std::size_t perLine = sizeof(LineSpan) + 8 + 3 * 8 + 4 + 2 * sizeof(KeyedLine) + 16;
    // First-seen order keys every line, not only the first of identical ones.
    return perLine + (order == LineOrder::FirstSeen ? 24 : 0);
}

ChunkReader::ChunkReader(const ByteSource& source, std::size_t capacity, Progress* progress,
                         const BreakUnits& breaks)
    : m_source(source)
    , m_progress(progress)
    , m_breaks(breaks) {
    m_piece.capacity = std::clamp<std::size_t>(capacity / 2, kRead, kFirstCapacity);
    m_piece.buffer.reset(new char[m_piece.capacity]);
}

bool ChunkReader::next(double bytesFactor, std::size_t perLine, std::size_t budget) {
    if (!readAhead(bytesFactor, perLine, budget))
        return false;
    advance();
    return true;
}

void ChunkReader::advance() {
    if (!m_aheadInPlace)
        std::swap(m_piece, m_spare);
}

bool ChunkReader::readAhead(double bytesFactor, std::size_t perLine, std::size_t budget) {
    if (m_piece.carry == 0 && m_ended)
        return false;
    // The first piece has nothing before it to keep.
    m_aheadInPlace = m_chunks == 0;
    Piece& into = m_aheadInPlace ? m_piece : m_spare;
    if (!m_aheadInPlace) {
        if (into.capacity < m_piece.capacity) {
            into.buffer.reset(new char[m_piece.capacity]);
            into.capacity = m_piece.capacity;
        }
        if (m_piece.carry > 0)
            std::memcpy(into.buffer.get(), m_piece.buffer.get() + m_piece.size, m_piece.carry);
        into.size = m_piece.carry;
    } else {
        into.size = 0;
    }
    std::size_t filled = into.size;
    const std::size_t unit = m_breaks.unitBytes();
    // Breaks are counted in the whole code units read, up to counted; the carry starts on a unit's edge.
    std::size_t counted = 0;
    auto countTo = [&](std::size_t to) {
        const std::size_t end = m_breaks.whole(to);
        const char* first = into.buffer.get() + counted;
        const std::size_t found = m_breaks.countBreaks(first, end - counted);
        m_lineFeeds += m_breaks.countLineFeeds(first, end - counted);
        counted = end;
        return found;
    };
    const std::uint64_t lineFeedsBefore = m_lineFeeds;
    std::size_t breaks = countTo(filled);
    // The carry's line feeds were counted with the piece they were read in.
    m_lineFeeds = lineFeedsBefore;
    auto estimate = [&] { return static_cast<double>(filled) * bytesFactor + double(breaks * perLine); };
    while (!m_ended && estimate() < double(budget)) {
        if (filled == into.capacity)
            grow(into);
        // Small budgets read small pieces, so that a chunk ends near the budget, not a read past it.
        const auto room = static_cast<std::size_t>((double(budget) - estimate()) / bytesFactor);
        const std::size_t piece = std::clamp<std::size_t>(room, 64, kRead);
        const std::size_t got = m_source(into.buffer.get() + filled, std::min(piece, into.capacity - filled));
        if (got == 0) {
            m_ended = true;
            break;
        }
        filled += got;
        breaks += countTo(filled);
        m_read += got;
        if (m_progress) {
            m_progress->done = m_read;
            m_progress->lines = m_lineFeeds;
        }
    }
    std::size_t cut = filled;
    if (!m_ended) {
        cut = m_breaks.whole(filled);
        while (cut > 0 && !m_breaks.isBreak(into.buffer.get() + cut - unit))
            cut -= unit;
        // Every whole unit before scanned has been looked at.
        std::size_t scanned = m_breaks.whole(filled);
        while (cut == 0) {
            if (filled == into.capacity)
                grow(into);
            const std::size_t got =
                m_source(into.buffer.get() + filled, std::min(kRead, into.capacity - filled));
            if (got == 0) {
                m_ended = true;
                cut = filled;
                break;
            }
            m_read += got;
            filled += got;
            for (; scanned + unit <= filled && cut == 0; scanned += unit) {
                if (m_breaks.isBreak(into.buffer.get() + scanned))
                    cut = scanned + unit;
            }
        }
    }
    into.size = cut;
    into.carry = filled - cut;
    ++m_chunks;
    return true;
}

void ChunkReader::grow(Piece& piece) {
    const std::size_t capacity = piece.capacity * 2;
    std::unique_ptr<char[]> bigger(new char[capacity]);
    std::memcpy(bigger.get(), piece.buffer.get(), piece.capacity);
    piece.buffer = std::move(bigger);
    piece.capacity = capacity;
}

} // namespace quorin
