#pragma once

#include <string>
#include <vector>

#include <QByteArrayView>

#include "quorin/dedupe.h"

namespace quorin {

/// One input of a merge: the name its failures are told by, and its bytes.
struct MergeInput {
    std::string name; ///< as the user gave it, the system's bytes
    ByteSource source;
};

/// Writes to sink, each followed by lineBreak, the distinct non-empty lines of inputs that each hold
/// distinct lines in the order writeDistinctLines gives (in the same code page and collation), in that
/// order, reading every input once and sorting nothing; of equal lines the one of the earliest input
/// is kept. Where the process may not open every input at once, the first ones are merged in passes
/// through scratch files in temporaryDirectory (the system's bytes). Throws UserError naming the input
/// and the line where an input is not in that order, when codePage is not ASCII-compatible, or when a
/// scratch file cannot be made or written.
void mergeDistinctLines(const std::vector<MergeInput>& inputs, const CodePage& codePage,
                        const LineCollator& collator, QByteArrayView lineBreak, const ByteSink& sink,
                        DedupeCounts* counts = nullptr, const std::string& temporaryDirectory = "/tmp");

} // namespace quorin
