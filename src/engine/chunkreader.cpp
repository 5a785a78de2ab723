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

bool isByteBreak(char c) {
    return c == '\n' || c == '\r';
}

} // namespace

// Its span; its hash and up to three slots of the table of identical lines (or, in first-seen order,
// of equal keys); its number in the list of firsts and its keyed entry, twice over for the merge of
// the two sorted halves.
std::size_t chunkMemoryPerLine(LineOrder order) {
    const std::size_t perLine = sizeof(LineSpan) + 8 + 3 * 8 + 4 + 2 * sizeof(KeyedLine) + 16;
    // First-seen order keys every line, not only the first of identical ones.
    return perLine + (order == LineOrder::FirstSeen ? 24 : 0);
}

ChunkReader::ChunkReader(const ByteSource& source, std::size_t capacity, Progress* progress)
    : m_source(source)
    , m_capacity(std::clamp<std::size_t>(capacity / 2, kRead, kFirstCapacity))
    , m_buffer(new char[m_capacity])
    , m_progress(progress) {}

bool ChunkReader::next(double bytesFactor, std::size_t perLine, std::size_t budget) {
    if (m_carry > 0)
        std::memmove(m_buffer.get(), m_buffer.get() + m_size, m_carry);
    else if (m_ended)
        return false;
    m_size = m_carry;
    m_carry = 0;
    std::size_t filled = m_size;
    auto breaksIn = [&](std::size_t from, std::size_t to) {
        const char* first = m_buffer.get() + from;
        return static_cast<std::size_t>(std::count_if(first, first + (to - from), isByteBreak));
    };
    std::size_t breaks = breaksIn(0, filled);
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
        breaks += breaksIn(filled, filled + got);
        m_lineFeeds += static_cast<std::size_t>(
            std::count(m_buffer.get() + filled, m_buffer.get() + filled + got, '\n'));
        filled += got;
        m_read += got;
        if (m_progress) {
            m_progress->done = m_read;
            m_progress->lines = m_lineFeeds;
        }
    }
    std::size_t cut = filled;
    if (!m_ended) {
        while (cut > 0 && !isByteBreak(m_buffer[cut - 1]))
            --cut;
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
            for (std::size_t i = filled; i < filled + got && cut == 0; ++i) {
                if (isByteBreak(m_buffer[i]))
                    cut = i + 1;
            }
            filled += got;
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
