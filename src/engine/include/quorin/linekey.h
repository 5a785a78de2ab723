#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

/// One end of a key as sort's -k writes it: field F (from 1), character C of it (from 1; 0 as an
/// end stands for the end of the field), the field's leading blanks passed over first where
/// skipBlanks (the modifier b).
struct KeyPosition {
    std::size_t field = 1;
    std::size_t character = 1;
    bool skipBlanks = false;
};

/// A key from start to end, or to the end of the line where there is no end.
struct KeyRange {
    KeyPosition start;
    std::optional<KeyPosition> end;
};

/// The part of each line that decides whether lines are equal and how they are ordered; the
/// whole line where nothing is set.
struct LineKeyRule {
    std::vector<KeyRange> ranges;  ///< compared one after the other
    std::optional<char> separator; ///< the byte between fields; without it blanks start a field
    std::string pattern;           ///< an ICU regular expression (UTF-8) matched on the decoded line

    bool isWholeLine() const { return ranges.empty() && pattern.empty(); }
};

/// The range that text, sort's POS1[,POS2], stands for; throws UserError saying what is wrong.
KeyRange keyRangeFrom(std::string_view text);

class CodePage;

/// Throws UserError where rule cannot hold in codePage, or its pattern is no regular expression.
void checkLineKeyRule(const LineKeyRule& rule, const CodePage& codePage);

} // namespace quorin
