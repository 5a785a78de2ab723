#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QByteArrayView>

#include "quorin/dedupe.h"
#include "quorin/usererror.h"

namespace quorin {

/// One input of a merge: the name its failures are told by, and its bytes.
struct MergeInput {
    std::string name; ///< as the user gave it, the system's bytes
    ByteSource source;
};

/// An input of a merge out of order: its name, the number of the line (from 1) that sorts before the
/// line above it, and that line's bytes; what() is "NAME:NUMBER: disorder: LINE".
class DisorderError : public UserError {
public:
    DisorderError(const std::string& name, std::uint64_t lineNumber, const std::string& line);
    const std::string& inputName() const { return m_name; }
    std::uint64_t lineNumber() const { return m_lineNumber; }
    const std::string& line() const { return m_line; }

private:
    std::string m_name;
    std::uint64_t m_lineNumber;
    std::string m_line;
};

/// Writes to sink, each followed by lineBreak, the distinct non-empty lines of inputs that each hold
/// distinct lines in the order writeDistinctLines gives (in the same code page and collation), in that
/// order, reading every input once and sorting nothing; of equal lines the one of the earliest input
/// is kept; with a key, lines are equal and ordered as their keys are. Where the process may not open every
/// input at once, the first ones are merged in passes through scratch files in temporaryDirectory (the
/// system's bytes). Throws DisorderError where an input is not in that order, UserError when codePage is not
/// ASCII-compatible, or when a scratch file cannot be made or written.
void mergeDistinctLines(const std::vector<MergeInput>& inputs, const CodePage& codePage,
                        const LineCollator& collator, QByteArrayView lineBreak, const ByteSink& sink,
                        DedupeCounts* counts = nullptr, const std::string& temporaryDirectory = "/tmp",
                        const LineKeyRule& key = {});

/// The same, its parallel work on threads threads (0 for one a core).
void mergeDistinctLines(const std::vector<MergeInput>& inputs, const CodePage& codePage,
                        const LineCollator& collator, QByteArrayView lineBreak, const ByteSink& sink,
                        DedupeCounts* counts, unsigned threads,
                        const std::string& temporaryDirectory = "/tmp", const LineKeyRule& key = {});

/// Where a list stops being what writeDistinctLines gives: the line, from 1 with empty lines
/// counted, and its bytes.
struct ListFault {
    enum Kind { Disorder, Duplicate };
    Kind kind;
    std::uint64_t line;
    QByteArray text;
};

/// The first line of input that comes before the non-empty line above it (a disorder) or is equal
/// to it (a duplicate) in the order of writeDistinctLines, with key as it decides, passing over empty
/// lines as the merge does; nullopt where input is in that order and distinct. Reads the input once,
/// sorting nothing, on threads threads (0 for one a core); throws UserError where it cannot be read,
/// or when codePage is not ASCII-compatible.
std::optional<ListFault> firstFaultOfList(const ByteSource& input, const CodePage& codePage,
                                          const LineCollator& collator, const LineKeyRule& key = {},
                                          unsigned threads = 0);

/// The first non-empty line of input equal to an earlier one (a duplicate), with key as it decides:
/// where there is none, input is what writeFirstSeenLines gives, as every order is first-seen order
/// of distinct lines. Holds the keys of the lines read; throws as firstFaultOfList does.
std::optional<ListFault> firstRepeatOfList(const ByteSource& input, const CodePage& codePage,
                                           const LineCollator& collator, const LineKeyRule& key = {},
                                           unsigned threads = 0);

} // namespace quorin
