#pragma once

#include <cstdint>
#include <optional>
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
/// is kept; with a key, lines are equal and ordered as their keys are. Throws UserError naming the input and
/// the line where an input is not in that order, or when codePage is not ASCII-compatible.
void mergeDistinctLines(const std::vector<MergeInput>& inputs, const CodePage& codePage,
                        const LineCollator& collator, QByteArrayView lineBreak, const ByteSink& sink,
                        DedupeCounts* counts = nullptr, const LineKeyRule& key = {});

/// Where a list stops being what writeDistinctLines gives: the line, from 1 with empty lines
/// counted, and its bytes.
struct ListFault {
    enum Kind { Disorder, Duplicate };
    Kind kind;
    std::uint64_t line;
    QByteArray text;
};

/// The first line of input that comes before the non-empty line above it (a disorder) or is equal
/// to it (a duplicate) in the order of writeDistinctLines, passing over empty lines as the merge
/// does; nullopt where input is in that order and distinct. Reads the input once, sorting nothing;
/// throws UserError where it cannot be read, or when codePage is not ASCII-compatible.
std::optional<ListFault> firstFaultOfList(const ByteSource& input, const CodePage& codePage,
                                          const LineCollator& collator, const LineKeyRule& key = {});

} // namespace quorin
