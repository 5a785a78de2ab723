#include "counted_p.h"

#include <algorithm>
#include <vector>

namespace quorin {

void writeCountedLines(QByteArrayView bytes, const DedupeOptions& options, LineWriter& out,
                       DedupeCounts& counts) {
    struct Kept {
        QByteArrayView line;
        std::uint64_t occurrences;
        std::size_t place;
    };
    const bool firstSeen = options.order == LineOrder::FirstSeen;
    const bool reordered = options.byCount || firstSeen;
    std::vector<Kept> kept;
    forEachDistinctLine(
        bytes, options.codePage, options.collator,
        [&](const DistinctLine& line) {
            if (!isSelected(options.selection, line.occurrences))
                return;
            const QByteArrayView spelling = options.keepLast ? line.last : line.first;
            if (reordered)
                kept.push_back(
                    {spelling, line.occurrences, options.keepLast ? line.lastPlace : line.firstPlace});
            else
                writeKept(out, options, line.occurrences, spelling.data(),
                          static_cast<std::size_t>(spelling.size()));
        },
        &counts);
    if (firstSeen)
        std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.place < b.place; });
    // Stable, so that lines as frequent stay in collation order (or in the order of their places).
    if (options.byCount)
        std::stable_sort(kept.begin(), kept.end(),
                         [](const Kept& a, const Kept& b) { return a.occurrences > b.occurrences; });
    for (const Kept& line : kept)
        writeKept(out, options, line.occurrences, line.line.data(),
                  static_cast<std::size_t>(line.line.size()));
}

} // namespace quorin
