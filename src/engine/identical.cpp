#include "identical_p.h"

#include "hashindex_p.h"
#include "threads_p.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quorin {

namespace {

template <class Unit> bool sameLine(const Unit* text, LineSpan a, LineSpan b) {
    return a.length == b.length && std::memcmp(text + a.begin, text + b.begin, a.length * sizeof(Unit)) == 0;
}

// Which of shares tables a hash goes to, by its top bits: the table's slots go by the low ones.
unsigned shareOf(std::uint64_t hash, unsigned shares) {
    return static_cast<unsigned>(((hash >> 56) * shares) >> 8);
}

// Calls first(line) for the first of each group of identical lines among those whose hash picks
// them for this table, in order.
template <class Unit, class First>
void firstsOfShare(const Unit* text, const LargeArray<LineSpan>& lines,
                   const LargeArray<std::uint64_t>& hashes, unsigned share, unsigned shares,
                   std::uint32_t* copies, std::uint32_t* lasts, First&& first) {
    HashIndex index(lines.size() / shares);
    auto mine = [&](std::uint64_t hash) { return shares == 1 || shareOf(hash, shares) == share; };
    // The table and the earlier copies of duplicates are far larger than the caches: a line's slot
    // is fetched well ahead of its probe, then what the slot points to, then that line's bytes.
    constexpr std::size_t kAhead = 24;
    const std::size_t count = lines.size();
    auto earlier = [&](std::size_t i) -> const LineSpan* {
        const std::uint32_t entry = index.firstEntry(hashes[i]);
        return entry != HashIndex::kNone ? &lines[entry] : nullptr;
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count && mine(hashes[i + kAhead]))
            index.prefetch(hashes[i + kAhead]);
        if (i + kAhead / 2 < count && mine(hashes[i + kAhead / 2])) {
            if (const LineSpan* span = earlier(i + kAhead / 2)) {
                __builtin_prefetch(span);
                // A copy adds to the count of its first, as far away as the first's span.
                if (copies) {
                    const auto first = static_cast<std::size_t>(span - lines.data());
                    __builtin_prefetch(copies + first, 1);
                    __builtin_prefetch(lasts + first, 1);
                }
            }
        }
        if (i + kAhead / 4 < count && mine(hashes[i + kAhead / 4])) {
            if (const LineSpan* span = earlier(i + kAhead / 4))
                __builtin_prefetch(text + span->begin);
        }
        const std::uint64_t hash = hashes[i];
        if (!mine(hash))
            continue;
        const LineSpan line = lines[i];
        const auto number = static_cast<std::uint32_t>(i);
        const std::uint32_t seen = index.findOrAdd(
            hash, number, [&](std::uint32_t other) { return sameLine(text, lines[other], line); },
            [&](std::uint32_t other) { return hashes[other]; });
        if (seen == HashIndex::kNone) {
            first(number);
            if (copies) {
                copies[number] = 1;
                lasts[number] = number;
            }
        } else if (copies) {
            // Each table has first lines of its own, so the counts need no lock.
            ++copies[seen];
            lasts[seen] = number;
        }
    }
}

} // namespace

// Identical lines are duplicates whatever the collation says, and are far cheaper to find by hash
// than by collation keys; only the first of each goes on to the keys. On several threads the lines
// are shared out by the top bits of their hash, each thread keeping a table of its own and marking
// the firsts it finds, which are then gathered in order.
template <class Unit>
LargeArray<std::uint32_t> firstOfIdentical(const Unit* text, const LargeArray<LineSpan>& lines,
                                           unsigned threads, std::uint32_t* copies, std::uint32_t* lasts) {
    const std::size_t count = lines.size();
    LargeArray<std::uint64_t> hashes = touchedLargeArray<std::uint64_t>(count);
    constexpr std::size_t kGrain = 4096;
    forPieces(count, threads > 1 ? kGrain : count, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            hashes[i] = bytesHash(text + lines[i].begin, lines[i].length * sizeof(Unit));
    });
    if (threads < 2) {
        LargeArray<std::uint32_t> firsts;
        firsts.reserve(count + 16);
        firstsOfShare(text, lines, hashes, 0, 1, copies, lasts,
                      [&](std::uint32_t line) { firsts.push_back(line); });
        return firsts;
    }
    LargeArray<std::uint8_t> isFirst = touchedLargeArray<std::uint8_t>(count);
    forEachPiece(threads, [&](std::size_t share) {
        firstsOfShare(text, lines, hashes, static_cast<unsigned>(share), threads, copies, lasts,
                      [&](std::uint32_t line) { isFirst[line] = 1; });
    });
    hashes = {};
    return keptInOrder<std::uint32_t>(
        count, [&](std::size_t i) { return isFirst[i] != 0; },
        [](std::size_t i) { return static_cast<std::uint32_t>(i); });
}

template LargeArray<std::uint32_t> firstOfIdentical(const char*, const LargeArray<LineSpan>&, unsigned,
                                                    std::uint32_t*, std::uint32_t*);
template LargeArray<std::uint32_t> firstOfIdentical(const char16_t*, const LargeArray<LineSpan>&, unsigned,
                                                    std::uint32_t*, std::uint32_t*);

} // namespace quorin
