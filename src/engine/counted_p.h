#pragma once

#include "output_p.h"
#include "quorin/dedupe.h"

#include <cstdint>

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

/// Writes a kept line to out, after its count where options ask for it.
inline void writeKept(LineWriter& out, const DedupeOptions& options, std::uint64_t count, const char* line,
                      std::size_t size) {
    if (options.occurrences)
        out.addCounted(count, line, size);
    else
        out.add(line, size);
}

/// Writes to out the distinct lines of bytes, held in memory, as options ask where countsLines(options);
/// sets counts' lines read. Throws UserError unless the code page is ASCII-compatible.
void writeCountedLines(QByteArrayView bytes, const DedupeOptions& options, LineWriter& out,
                       DedupeCounts& counts);

} // namespace quorin
