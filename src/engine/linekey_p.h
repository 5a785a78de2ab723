#pragma once

#include "largearray.h"
#include "linesplit_p.h"
#include "quorin/codepage.h"
#include "quorin/linekey.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    // Decodes a line of well-formed UTF-8 into m_utf16 and returns true; false for any other line.
    bool decodedUtf8(std::string_view line);
    // The bytes of the units UTF-16 code units of well-formed UTF-8 line from byte from.
    static std::size_t utf8BytesOf(std::string_view line, std::size_t from, std::size_t units);
    // ICU takes 32-bit lengths of UTF-16.
    static constexpr std::size_t kLongestDecodedMatch = std::size_t(1) << 30;
    const char* advance(const char* at, const char* end, std::size_t characters) const;

    LineKeyRule m_rule;
    CodePage m_codePage;
    bool m_utf8;
    URegularExpression* m_pattern = nullptr;
    std::u16string m_decoded;
    std::vector<char16_t> m_utf16;
    std::size_t m_utf16Length = 0;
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
