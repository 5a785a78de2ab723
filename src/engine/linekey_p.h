#pragma once

#include "largearray.h"
#include "linesplit_p.h"
#include "quorin/codepage.h"
#include "quorin/linekey.h"

#include <memory>
#include <string>
#include <string_view>

struct URegularExpression;

namespace quorin {

/// Finds the key of a line as a rule gives it; each thread needs its own.
class KeyExtractor {
public:
    /// Throws UserError where the rule cannot hold in codePage, or its pattern is no regular expression.
    KeyExtractor(const LineKeyRule& rule, const CodePage& codePage);
    KeyExtractor(const KeyExtractor& other);
    KeyExtractor& operator=(const KeyExtractor&) = delete;
    ~KeyExtractor();

    /// The key of line: a part of it, or scratch where the key joins several parts.
    std::string_view keyOf(std::string_view line, std::string& scratch);

    /// True where every key is a part of its line, never joined.
    bool keysAreParts() const { return m_rule.ranges.size() <= 1; }

private:
    std::string_view rangeOf(std::string_view line, const KeyRange& range) const;
    std::string_view matchOf(std::string_view line);
    const char* advance(const char* at, const char* end, std::size_t characters) const;

    LineKeyRule m_rule;
    CodePage m_codePage;
    bool m_utf8;
    URegularExpression* m_pattern = nullptr;
    std::u16string m_decoded;
};

/// The keys of lines of text: the lines themselves where rule is the whole line, else each line's
/// key, as spans of keyText (the text itself where every key is a part of its line).
struct LineKeysOfText {
    const char* keyText = nullptr;
    const LargeArray<LineSpan>* keys = nullptr;
    LargeArray<LineSpan> ownKeys;
    std::string joined;
};

/// Fills out with the keys of lines of text; out must not move while they are used.
void findLineKeys(const char* text, const LargeArray<LineSpan>& lines, const LineKeyRule& rule,
                  const CodePage& codePage, LineKeysOfText& out);

} // namespace quorin
