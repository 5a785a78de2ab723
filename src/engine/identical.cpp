#include "identical_p.h"

#include "hashindex_p.h"
#include "threads_p.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace quorin {

namespace {

template <class Unit> bool sameLine(const Unit* text, LineSpan a, LineSpan b) {
    return a.length == b.length && std::memcmp(text + a.begin, text + b.begin, a.length * sizeof(Unit)) == 0;
}

// Calls first(line) for the first of each group of identical lines among the picked ones, lineAt(j)
// for j below picked giving them in ascending order.
template <class Unit, class LineAt, class First>
void firstsOfShare(const Unit* text, const LargeArray<LineSpan>& lines,
                   const LargeArray<std::uint64_t>& hashes, std::size_t picked, LineAt&& lineAt,
                   std::uint32_t* copies, std::uint32_t* lasts, First&& first) {
    HashIndex index(picked);
    // The table and the earlier copies of duplicates are far larger than the caches: a line's slot
    // is fetched well ahead of its probe, then what the slot points to, then that line's bytes.
    constexpr std::size_t kAhead = 24;
    auto earlier = [&](std::size_t i) -> const LineSpan* {
        const std::uint32_t entry = index.firstEntry(hashes[i]);
        return entry != HashIndex::kNone ? &lines[entry] : nullptr;
    };
    for (std::size_t j = 0; j < picked; ++j) {
        // Picked lines are far apart: their hashes and spans are fetched before the slots.
        if (j + 2 * kAhead < picked) {
            __builtin_prefetch(&hashes[lineAt(j + 2 * kAhead)]);
            __builtin_prefetch(&lines[lineAt(j + 2 * kAhead)]);
        }
        if (j + kAhead < picked)
            index.prefetch(hashes[lineAt(j + kAhead)]);
        if (j + kAhead / 2 < picked) {
            if (const LineSpan* span = earlier(lineAt(j + kAhead / 2))) {
                __builtin_prefetch(span);
                // A copy adds to the count of its first, as far away as the first's span.
                if (copies) {
                    const auto first = static_cast<std::size_t>(span - lines.data());
                    __builtin_prefetch(copies + first, 1);
                    __builtin_prefetch(lasts + first, 1);
                }
            }
        }
        if (j + kAhead / 4 < picked) {
            if (const LineSpan* span = earlier(lineAt(j + kAhead / 4)))
                __builtin_prefetch(text + span->begin);
        }
        const std::uint32_t number = lineAt(j);
        const std::uint64_t hash = hashes[number];
        const LineSpan line = lines[number];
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
// are grouped by the top bits of their hash, each group looked up in a table of its own and the
// firsts it finds marked, which are then gathered in order. (Each thread going through all the
// lines for those of its share cost as much as the lookups themselves, on every thread.)
template <class Unit>
LargeArray<std::uint32_t> firstOfIdentical(const Unit* text, const LargeArray<LineSpan>& lines,
                                           unsigned threads, std::uint32_t* copies, std::uint32_t* lasts) {
    const std::size_t count = lines.size();
    LargeArray<std::uint64_t> hashes = uninitialisedLargeArray<std::uint64_t>(count);
    constexpr std::size_t kGrain = 4096;
    forPieces(count, threads > 1 ? kGrain : count, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            hashes[i] = bytesHash(text + lines[i].begin, lines[i].length * sizeof(Unit));
    });
    if (threads < 2) {
        LargeArray<std::uint32_t> firsts;
        firsts.reserve(count + 16);
        firstsOfShare(
            text, lines, hashes, count, [](std::size_t j) { return static_cast<std::uint32_t>(j); }, copies,
            lasts, [&](std::uint32_t line) { firsts.push_back(line); });
        return firsts;
    }
    // More shares than threads, so that a thread that starts late or is held up leaves no long tail.
    const unsigned shares = 2 * threads;
    std::vector<std::size_t> begins;
    const LargeArray<std::uint32_t> byShare = groupedByShare(
        count, shares, [&](std::size_t i) { return shareOfHash(hashes[i], shares); }, begins);
    LargeArray<std::uint8_t> isFirst = touchedLargeArray<std::uint8_t>(count);
    forEachPiece(shares, [&](std::size_t share) {
        const std::uint32_t* mine = byShare.data() + begins[share];
        firstsOfShare(
            text, lines, hashes, begins[share + 1] - begins[share], [&](std::size_t j) { return mine[j]; },
            copies, lasts, [&](std::uint32_t line) { isFirst[line] = 1; });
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
