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
    , m_capacity(std::clamp<std::size_t>(capacity / 2, kRead, kFirstCapacity))
    , m_buffer(new char[m_capacity])
    , m_progress(progress)
    , m_breaks(breaks) {}

bool ChunkReader::next(double bytesFactor, std::size_t perLine, std::size_t budget) {
    if (m_carry > 0)
        std::memmove(m_buffer.get(), m_buffer.get() + m_size, m_carry);
    else if (m_ended)
        return false;
    m_size = m_carry;
    m_carry = 0;
    std::size_t filled = m_size;
    const std::size_t unit = m_breaks.unitBytes();
    // Breaks are counted in the whole code units read, up to counted; the carry starts on a unit's edge.
    std::size_t counted = 0;
    auto countTo = [&](std::size_t to) {
        const std::size_t end = m_breaks.whole(to);
        const char* first = m_buffer.get() + counted;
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
        if (filled == m_capacity)
            grow();
        // Small budgets read small pieces, so that a chunk ends near the budget, not a read past it.
        const auto room = static_cast<std::size_t>((double(budget) - estimate()) / bytesFactor);
        const std::size_t piece = std::clamp<std::size_t>(room, 64, kRead);
        const std::size_t got = m_source(m_buffer.get() + filled, std::min(piece, m_capacity - filled));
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
        while (cut > 0 && !m_breaks.isBreak(m_buffer.get() + cut - unit))
            cut -= unit;
        // Every whole unit before scanned has been looked at.
        std::size_t scanned = m_breaks.whole(filled);
        while (cut == 0) {
            if (filled == m_capacity)
                grow();
            const std::size_t got = m_source(m_buffer.get() + filled, std::min(kRead, m_capacity - filled));
            if (got == 0) {
                m_ended = true;
                cut = filled;
                break;
            }
            m_read += got;
            filled += got;
            for (; scanned + unit <= filled && cut == 0; scanned += unit) {
                if (m_breaks.isBreak(m_buffer.get() + scanned))
                    cut = scanned + unit;
            }
        }
    }
    m_size = cut;
    m_carry = filled - cut;
    ++m_chunks;
    return true;
}

void ChunkReader::grow() {
    const std::size_t capacity = m_capacity * 2;
    std::unique_ptr<char[]> bigger(new char[capacity]);
    std::memcpy(bigger.get(), m_buffer.get(), m_capacity);
    m_buffer = std::move(bigger);
    m_capacity = capacity;
}

} // namespace quorin
