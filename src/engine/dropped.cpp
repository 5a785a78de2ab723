#include "dropped_p.h"

#include "refill.h"
#include "scratchfile_p.h"
#include "threads_p.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace quorin {

namespace {

// What lies between the written lines of spans, in input order, is handed to sink as it stands,
// breaks and empty lines included.
void writeBetween(const char* text, std::size_t size, const WrittenLines& spans, const ByteSink& sink) {
    std::size_t at = 0;
    for (const auto& [begin, length] : spans) {
        if (begin > at)
            sink(text + at, begin - at);
        at = begin + length;
        if (at < size)
            at += text[at] == '\r' && at + 1 < size && text[at + 1] == '\n' ? 2 : 1;
    }
    if (at < size)
        sink(text + at, size - at);
}

constexpr std::size_t kPieceWords = std::size_t(1) << 13; // of 64 bytes of the text each

// Every line of the text that is none of the count written lines whose places spanOf(i) gives (in any
// order), handed to sink in input order: a bit for each byte of the text where a written line begins
// and where it ends, set on the arena's threads: no sort of the lines, and each piece of the text is
// then gone through on its own, with no need to read the text but for the breaks before dropped
// bytes. Written lines are whole and non-empty, so that no two of their places are one.
template <class SpanOf>
void writeUnmarked(const char* text, std::size_t size, std::size_t count, SpanOf&& spanOf,
                   const ByteSink& sink) {
    const std::size_t words = size / 64 + 1;
    const std::unique_ptr<std::uint64_t, decltype(&std::free)> places(
        static_cast<std::uint64_t*>(std::calloc(words, sizeof(std::uint64_t))), std::free);
    if (!places)
        throw std::bad_alloc();
    std::uint64_t* const bitmap = places.get();
    forPieces(count, std::size_t(1) << 16, [&](std::size_t from, std::size_t to) {
        auto mark = [&](std::size_t word, std::uint64_t bits) {
            std::atomic_ref<std::uint64_t>(bitmap[word]).fetch_or(bits, std::memory_order_relaxed);
        };
        for (std::size_t i = from; i < to; ++i) {
            const auto [begin, length] = spanOf(i);
            const std::size_t end = begin + length;
            const std::uint64_t beginBit = std::uint64_t(1) << (begin % 64), endBit = std::uint64_t(1)
                                                                                      << (end % 64);
            if (begin / 64 == end / 64) {
                mark(begin / 64, beginBit | endBit);
            } else {
                mark(begin / 64, beginBit);
                mark(end / 64, endBit);
            }
        }
    });
    // Places alternate, a beginning then an end: those before a piece say whether it starts inside a
    // written line.
    const std::size_t pieceCount = (words + kPieceWords - 1) / kPieceWords;
    std::vector<std::uint8_t> startsInside(pieceCount, 0);
    forEachPiece(pieceCount, [&](std::size_t index) {
        const std::size_t firstWord = index * kPieceWords,
                          lastWord = std::min(words, firstWord + kPieceWords);
        unsigned odd = 0;
        for (std::size_t word = firstWord; word < lastWord; ++word)
            odd ^= static_cast<unsigned>(std::popcount(bitmap[word])) & 1u;
        startsInside[index] = static_cast<std::uint8_t>(odd);
    });
    for (std::size_t index = 0, inside = 0; index < pieceCount; ++index) {
        const std::size_t odd = startsInside[index];
        startsInside[index] = static_cast<std::uint8_t>(inside);
        inside ^= odd;
    }
    // Each piece's stretches of dropped bytes, as if no break from before it reached into it, and the
    // place past its last written line's break, which may lie in a later piece.
    struct Piece {
        std::vector<std::pair<std::size_t, std::size_t>> dropped;
        std::size_t past = 0;
    };
    std::vector<Piece> pieces(pieceCount);
    forEachPiece(pieceCount, [&](std::size_t index) {
        Piece& piece = pieces[index];
        const std::size_t firstWord = index * kPieceWords,
                          lastWord = std::min(words, firstWord + kPieceWords);
        bool inside = startsInside[index] != 0;
        std::size_t at = firstWord * 64;
        for (std::size_t word = firstWord; word < lastWord; ++word) {
            for (std::uint64_t bits = bitmap[word]; bits != 0; bits &= bits - 1) {
                const std::size_t place = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                if (!inside) {
                    if (place > at)
                        piece.dropped.emplace_back(at, place);
                } else {
                    at = place;
                    if (at < size)
                        at += text[at] == '\r' && at + 1 < size && text[at + 1] == '\n' ? 2 : 1;
                }
                inside = !inside;
            }
        }
        const std::size_t end = std::min(size, lastWord * 64);
        if (!inside && at < end)
            piece.dropped.emplace_back(at, end);
        piece.past = at;
    });
    // Stretches that meet are handed over as one.
    std::size_t past = 0, from = 0, to = 0;
    for (const Piece& piece : pieces) {
        for (auto [begin, end] : piece.dropped) {
            begin = std::max(begin, past);
            if (begin >= end)
                continue;
            if (begin != to) {
                if (to > from)
                    sink(text + from, to - from);
                from = begin;
            }
            to = end;
        }
        past = std::max(past, piece.past);
    }
    if (to > from)
        sink(text + from, to - from);
}

} // namespace

void writeDroppedLines(const char* text, std::size_t size, WrittenLines& written, const ByteSink& sink) {
    // In input order already where the lines were written so.
    if (std::is_sorted(written.begin(), written.end())) {
        writeBetween(text, size, written, sink);
        return;
    }
    writeUnmarked(
        text, size, written.size(), [&](std::size_t i) { return written[i]; }, sink);
}

void writeDroppedLines(const char* text, std::size_t size, const LargeArray<LineSpan>& lines,
                       const LargeArray<std::uint32_t>& kept, const ByteSink& sink) {
    writeUnmarked(
        text, size, kept.size(),
        [&](std::size_t i) {
            const LineSpan& line = lines[kept[i]];
            return std::pair(line.begin, line.length);
        },
        sink);
}

DroppedOfCopy::DroppedOfCopy(const ScratchFile& copy, const ByteSink& sink)
    : m_copy(copy)
    , m_sink(sink)
    , m_buffer(std::size_t(1) << 20) {}

bool DroppedOfCopy::next(std::string_view& line, std::string_view& withBreak) {
    auto source = [&](char* buffer, std::size_t size) {
        const std::size_t got = m_copy.read(buffer, size, m_offset);
        m_offset += got;
        return got;
    };
    for (;;) {
        const char* from = m_buffer.data() + m_at;
        const char* end = m_buffer.data() + m_end;
        const char* stop = from;
        while (stop < end && *stop != '\n' && *stop != '\r')
            ++stop;
        // A CR at the end of what has been read may be the first half of a CR LF.
        const bool complete = stop < end && (*stop == '\n' || stop + 1 < end || m_ended);
        if (complete || (m_ended && m_at < m_end)) {
            std::size_t next = static_cast<std::size_t>(stop - m_buffer.data());
            if (next < m_end)
                next += *stop == '\r' && stop + 1 < end && stop[1] == '\n' ? 2 : 1;
            line = {from, static_cast<std::size_t>(stop - from)};
            withBreak = {from, next - m_at};
            m_at = next;
            return true;
        }
        if (m_ended)
            return false;
        m_ended = refill(m_buffer, m_at, m_end, source) == 0;
    }
}

void DroppedOfCopy::written(std::uint64_t place) {
    std::string_view line, withBreak;
    while (next(line, withBreak)) {
        if (!line.empty() && m_place++ == place)
            return;
        m_sink(withBreak.data(), withBreak.size());
    }
}

void DroppedOfCopy::finish() {
    std::string_view line, withBreak;
    while (next(line, withBreak))
        m_sink(withBreak.data(), withBreak.size());
}

} // namespace quorin
