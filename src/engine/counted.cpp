/*
 * Writes the distinct lines of a text held in memory, filtered by how many times each occurs,
 * either straight in collation order or, when ordered by count or first appearance, after
 * gathering the selected lines into records and sorting them. countedLines gives the kept lines in
 * collation order, with per-line copies and lasts. placeOf picks the first or last spelling of
 * each kept line. written receives each written span in the order written.
 */
#include "counted_p.h"

#include "threads_p.h"

#include <algorithm>
#include <vector>

namespace quorin {

void writeCountedLines(QByteArrayView bytes, const DedupeOptions& options, QByteArrayView lineBreak,
                       const ByteSink& sink, DedupeCounts& counts, WrittenLines* written) {
    const CountedLines counted =
        countedLines(bytes, options.codePage, options.collator, options.key, &counts);
    const char* const text = bytes.data();
    struct Kept {
        std::uint32_t place; // of the spelling kept
        std::uint32_t rank;  // in collation order
        std::uint64_t occurrences;
    };
    // The kept lines are anywhere in the input, in collation order: their counts and last lines, then
    // their spans, then their bytes are fetched ahead, each as soon as what finds it is at hand.
    constexpr std::size_t kAhead = 8;
    const std::size_t distinct = counted.kept.size();
    // The line written for the i-th kept line: the last line equal to it under keepLast, else the
    // kept line itself.
    auto placeOf = [&](std::size_t i) {
        const std::uint32_t line = counted.kept[i];
        return options.keepLast ? counted.lasts[line] : line;
    };
    // Collation order is already the order of kept, so only count order or input order needs a
    // sort.
    const bool reordered = options.byCount || options.order == LineOrder::FirstSeen;
    if (!reordered) {
        counts.linesKept = writeInBlocks(
            distinct, lineBreak, sink, [&](std::size_t from, std::size_t to, LineFormatter& out) {
                for (std::size_t i = from; i < to; ++i) {
                    // The three fetch distances form a chain: at 3*kAhead the count and last-line
                    // entries, at 2*kAhead the span they lead to, at kAhead the text that span
                    // points at. Each load's address is then already cached when it is needed.
                    if (i + 3 * kAhead < to) {
                        const std::uint32_t line = counted.kept[i + 3 * kAhead];
                        __builtin_prefetch(&counted.copies[line]);
                        if (options.keepLast)
                            __builtin_prefetch(&counted.lasts[line]);
                        else
                            __builtin_prefetch(&counted.lines[line]);
                    }
                    if (i + 2 * kAhead < to)
                        __builtin_prefetch(&counted.lines[placeOf(i + 2 * kAhead)]);
                    if (i + kAhead < to)
                        __builtin_prefetch(text + counted.lines[placeOf(i + kAhead)].begin);
                    const std::uint64_t occurrences = counted.copies[counted.kept[i]];
                    if (isSelected(options.selection, occurrences)) {
                        const LineSpan span = counted.lines[placeOf(i)];
                        writeKept(out, options, occurrences, text + span.begin, span.length);
                    }
                }
            });
        // Spans are gathered after writing, with the same selection test, so written matches the
        // output line for line.
        for (std::size_t i = 0; written && i < distinct; ++i) {
            if (isSelected(options.selection, counted.copies[counted.kept[i]])) {
                const LineSpan span = counted.lines[placeOf(i)];
                written->emplace_back(span.begin, span.length);
            }
        }
        return;
    }
    // Only selected lines get a record; rank i keeps their collation position for ties.
    LargeArray<Kept> kept = keptInOrder<Kept>(
        distinct,
        [&](std::size_t i) { return isSelected(options.selection, counted.copies[counted.kept[i]]); },
        [&](std::size_t i) {
            return Kept{placeOf(i), static_cast<std::uint32_t>(i), counted.copies[counted.kept[i]]};
        });
    // By count, lines as frequent stay in collation order (or in the order of their places). Places
    // and ranks are each unique, so the order is one for every sort.
    const bool byPlace = options.order == LineOrder::FirstSeen;
    // With byCount, counts 5 and 3 put the 5 first; two lines of count 3 fall back to place or
    // rank.
    auto before = [&](const Kept& a, const Kept& b) {
        if (options.byCount && a.occurrences != b.occurrences)
            return a.occurrences > b.occurrences;
        return byPlace ? a.place < b.place : a.rank < b.rank;
    };
    if (workerThreads() > 1)
        parallelSort(kept.begin(), kept.end(), before);
    else
        std::sort(kept.begin(), kept.end(), before);
    counts.linesKept = writeInBlocks(
        kept.size(), lineBreak, sink, [&](std::size_t from, std::size_t to, LineFormatter& out) {
            for (std::size_t i = from; i < to; ++i) {
                // The place comes straight from the record here, so two fetch distances are
                // enough.
                if (i + kAhead < to)
                    __builtin_prefetch(&counted.lines[kept[i + kAhead].place]);
                if (i + kAhead / 2 < to)
                    __builtin_prefetch(text + counted.lines[kept[i + kAhead / 2].place].begin);
                const LineSpan span = counted.lines[kept[i].place];
                writeKept(out, options, kept[i].occurrences, text + span.begin, span.length);
            }
        });
    for (std::size_t i = 0; written && i < kept.size(); ++i) {
        const LineSpan span = counted.lines[kept[i].place];
        written->emplace_back(span.begin, span.length);
    }
}

} // namespace quorin
