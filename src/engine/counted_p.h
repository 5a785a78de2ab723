#pragma once

#include "dropped_p.h"
#include "largearray.h"
#include "linesplit_p.h"
#include "output_p.h"
#include "quorin/dedupe.h"

#include <cstdint>
#include <vector>

#include <QByteArrayView>

namespace quorin {

/// True when options need each line's number of occurrences or its last spelling.
inline bool countsLines(const DedupeOptions& options) {
    return options.occurrences || options.keepLast || options.byCount ||
           options.selection != LineSelection::All;
}

/// True when a line that occurs count times is written under selection.
inline bool isSelected(LineSelection selection, std::uint64_t count) {
    switch (selection) {
    case LineSelection::All:
        return true;
    case LineSelection::Repeated:
        return count > 1;
    case LineSelection::Unique:
        return count == 1;
    case LineSelection::Neither:
        break;
    }
    return false;
}

/// Writes a kept line to out (a LineWriter or a LineFormatter), after its count where options ask for it.
template <class Out>
void writeKept(Out& out, const DedupeOptions& options, std::uint64_t count, const char* line,
               std::size_t size) {
    if (options.occurrences)
        out.addCounted(count, line, size);
    else
        out.add(line, size);
}

/// The distinct lines of a text held in memory, with what each stands for.
struct CountedLines {
    LargeArray<LineSpan> lines;              ///< the non-empty lines
    LargeArray<std::uint32_t> kept;          ///< the first of each distinct line, in collation order
    LargeArray<std::uint32_t> copies, lasts; ///< for a kept line, the lines equal to it and the last of them
};

/// The distinct lines of bytes as distinctLines has them, with their counts and last lines; throws
/// UserError unless codePage is ASCII-compatible.
CountedLines countedLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                          const LineKeyRule& key, DedupeCounts* counts);

/// Writes to sink the distinct lines of bytes, held in memory, as options ask where countsLines(options),
/// each followed by lineBreak; sets counts, and written where given. Throws UserError unless the
/// code page is ASCII-compatible.
void writeCountedLines(QByteArrayView bytes, const DedupeOptions& options, QByteArrayView lineBreak,
                       const ByteSink& sink, DedupeCounts& counts, WrittenLines* written = nullptr);

} // namespace quorin
