#include "quorin/linekey.h"

#include "fold_p.h"
#include "icuerror_p.h"
#include "linekey_p.h"
#include "quorin/usererror.h"
#include "threads_p.h"

#include <algorithm>
#include <cstring>

#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

// Qt's keyword macro emit is a name of oneTBB's own.
#pragma push_macro("emit")
#undef emit
#include <tbb/enumerable_thread_specific.h>
#pragma pop_macro("emit")

namespace quorin {

namespace {

UserError invalidKey(std::string_view text, const char* reason) {
    return UserError(
        QStringLiteral("invalid key '%1': %2")
            .arg(QString::fromUtf8(text.data(), qsizetype(text.size())), QString::fromUtf8(reason)));
}

// A number of sort's positions from at, moved past it; 0 where there is none.
std::size_t numberAt(std::string_view text, std::size_t& at, bool& found) {
    std::size_t number = 0;
    found = false;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        found = true;
        number = std::min<std::size_t>(number * 10 + std::size_t(text[at] - '0'), SIZE_MAX / 16);
    }
    return number;
}

KeyPosition positionAt(std::string_view whole, std::string_view text, std::size_t& at, bool isEnd) {
    KeyPosition position;
    bool found = false;
    position.field = numberAt(text, at, found);
    if (!found)
        throw invalidKey(whole, isEnd ? "a field number is missing after ','" : "a field number is missing");
    if (position.field == 0)
        throw invalidKey(whole, "field numbers count from 1");
    position.character = isEnd ? 0 : 1;
    if (at < text.size() && text[at] == '.') {
        ++at;
        position.character = numberAt(text, at, found);
        if (!found)
            throw invalidKey(whole, "a character number is missing after '.'");
        if (!isEnd && position.character == 0)
            throw invalidKey(whole, "character numbers count from 1");
    }
    for (; at < text.size() && text[at] != ','; ++at) {
        if (text[at] != 'b')
            throw invalidKey(whole, "the only modifier is b, which passes over leading blanks; case, accents "
                                    "and numbers go by their own options");
        position.skipBlanks = true;
    }
    return position;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The join of parts of a key: the character that sorts below every other at every level of the
// collation, so that each part is compared before the next one counts; a control byte outside UTF-8.
constexpr std::string_view kUtf8Joint = "\xEF\xBF\xBE";
constexpr std::string_view kByteJoint = "\x01";

} // namespace

KeyRange keyRangeFrom(std::string_view text) {
    KeyRange range;
    std::size_t at = 0;
    range.start = positionAt(text, text, at, false);
    if (at < text.size()) {
        ++at; // the comma
        range.end = positionAt(text, text, at, true);
        if (at < text.size())
            throw invalidKey(text, "a key has at most two positions");
    }
    return range;
}

KeyExtractor::KeyExtractor(const LineKeyRule& rule, const CodePage& codePage)
    : m_rule(rule)
    , m_codePage(codePage)
    , m_utf8(codePage.hasUtf8FastPath()) {
    if (!codePage.isAsciiCompatible())
        throw UserError(QStringLiteral("keys of lines need a code page that keeps ASCII as it is"));
    if (rule.separator && !m_utf8) {
        // Bytes from 0x30 up are bytes of double- and four-byte characters in some code pages.
        const auto c = static_cast<unsigned char>(*rule.separator);
        if (c >= 0x80 || (c >= 0x30 && c <= 0x39) || c >= 0x40)
            throw UserError(QStringLiteral("field separator '%1' can be a byte of a character in this code "
                                           "page, where a blank, a control or one of !\"#$%&'()*+,-./:;<=>? "
                                           "cannot")
                                .arg(QString::fromLatin1(&*rule.separator, 1)));
    }
    if (!m_utf8) {
        for (const KeyRange& range : rule.ranges) {
            if (range.start.character != 1 || (range.end && range.end->character != 0))
                throw UserError(QStringLiteral(
                    "character positions in a field (F.C) need UTF-8, where characters are not bytes"));
        }
    }
    if (!rule.pattern.empty()) {
        std::u16string pattern(rule.pattern.size(), u'\0');
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8(reinterpret_cast<UChar*>(pattern.data()), int32_t(pattern.size()), &length,
                      rule.pattern.data(), int32_t(rule.pattern.size()), &status);
        throwIfFailed(status, "The key pattern is not UTF-8");
        UParseError where{};
        m_pattern = uregex_open(reinterpret_cast<const UChar*>(pattern.data()), length, 0, &where, &status);
        if (U_FAILURE(status))
            throw UserError(
                QStringLiteral("invalid key pattern '%1': %2 at character %3")
                    .arg(QString::fromStdString(rule.pattern), QString::fromLatin1(u_errorName(status)))
                    .arg(where.offset + 1));
    }
}

KeyExtractor::KeyExtractor(const KeyExtractor& other)
    : m_rule(other.m_rule)
    , m_codePage(other.m_codePage)
    , m_utf8(other.m_utf8) {
    if (other.m_pattern) {
        UErrorCode status = U_ZERO_ERROR;
        m_pattern = uregex_clone(other.m_pattern, &status);
        throwIfFailed(status, "Cannot copy the key pattern");
    }
}

KeyExtractor::~KeyExtractor() {
    if (m_pattern)
        uregex_close(m_pattern);
}

const char* KeyExtractor::advance(const char* at, const char* end, std::size_t characters) const {
    if (!m_utf8)
        return at + std::min<std::size_t>(characters, std::size_t(end - at));
    // A character is its lead byte and the continuation bytes after it.
    for (; characters > 0 && at < end; --characters) {
        ++at;
        while (at < end && (static_cast<unsigned char>(*at) & 0xC0) == 0x80)
            ++at;
    }
    return at;
}

std::string_view KeyExtractor::rangeOf(std::string_view line, const KeyRange& range) const {
    const char* const lineEnd = line.data() + line.size();
    // Past fields fields to the start of the next one, as sort counts them: up to a separator and
    // past it, or past blanks and the word after them.
    auto pastFields = [&](const char* at, std::size_t fields, bool pastSeparator) {
        for (; at < lineEnd && fields > 0; --fields) {
            if (m_rule.separator) {
                at = std::find(at, lineEnd, *m_rule.separator);
                if (at < lineEnd && (fields > 1 || pastSeparator))
                    ++at;
            } else {
                while (at < lineEnd && isBlank(*at))
                    ++at;
                while (at < lineEnd && !isBlank(*at))
                    ++at;
            }
        }
        return at;
    };
    auto pastBlanks = [&](const char* at) {
        while (at < lineEnd && isBlank(*at))
            ++at;
        return at;
    };
    const char* begin = pastFields(line.data(), range.start.field - 1, true);
    if (range.start.skipBlanks)
        begin = pastBlanks(begin);
    begin = advance(begin, lineEnd, range.start.character - 1);
    const char* end = lineEnd;
    if (range.end) {
        if (range.end->character == 0) {
            end = pastFields(line.data(), range.end->field, false);
        } else {
            end = pastFields(line.data(), range.end->field - 1, true);
            if (range.end->skipBlanks)
                end = pastBlanks(end);
            end = advance(end, lineEnd, range.end->character);
        }
    }
    return end > begin ? std::string_view(begin, std::size_t(end - begin)) : std::string_view(begin, 0);
}

namespace {

// Where pattern first matches text: the places in units of the group (-1 where it took no part).
struct UnitsMatched {
    bool found = false;
    int32_t begin = -1, end = -1;
};

UnitsMatched matchInUnits(URegularExpression* pattern, int32_t group, const char16_t* text,
                          std::size_t length) {
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(pattern, reinterpret_cast<const UChar*>(text), int32_t(length), &status);
    UnitsMatched match;
    match.found = uregex_find(pattern, 0, &status) != 0;
    if (match.found) {
        match.begin = uregex_start(pattern, group, &status);
        match.end = uregex_end(pattern, group, &status);
    }
    throwIfFailed(status, "The key pattern failed");
    return match;
}

} // namespace

std::string_view KeyExtractor::matchOf(std::string_view line) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t group = uregex_groupCount(m_pattern, &status) > 0 ? 1 : 0;
    if (m_utf8 && !decodedUtf8(line)) {
        // On the bytes themselves, whose places are the match's: lines that are no well-formed UTF-8
        // keep the bytes that stand for no character where they are.
        // The pattern holds a shallow copy of the text, read by nothing once the match is taken.
        UText text = UTEXT_INITIALIZER;
        utext_openUTF8(&text, line.data(), static_cast<int64_t>(line.size()), &status);
        uregex_setUText(m_pattern, &text, &status);
        const bool found = uregex_find64(m_pattern, 0, &status) != 0;
        const int64_t begin = found ? uregex_start64(m_pattern, group, &status) : -1;
        const int64_t end = found ? uregex_end64(m_pattern, group, &status) : -1;
        utext_close(&text);
        throwIfFailed(status, "The key pattern failed");
        if (!found)
            return line;
        if (begin < 0)
            return line.substr(0, 0);
        return line.substr(std::size_t(begin), std::size_t(end - begin));
    }
    if (m_utf8) {
        // UTF-16 text in one piece is matched several times faster than UTF-8 read through UText.
        const UnitsMatched match = matchInUnits(m_pattern, group, m_utf16.data(), m_utf16Length);
        if (!match.found)
            return line;
        if (match.begin < 0)
            return line.substr(0, 0);
        if (m_utf16Length == line.size()) // ASCII
            return line.substr(std::size_t(match.begin), std::size_t(match.end - match.begin));
        const std::size_t from = utf8BytesOf(line, 0, std::size_t(match.begin));
        return line.substr(from, utf8BytesOf(line, from, std::size_t(match.end - match.begin)));
    }
    m_decoded.clear();
    m_codePage.decodeAppend(line, m_decoded);
    const UnitsMatched match = matchInUnits(m_pattern, group, m_decoded.data(), m_decoded.size());
    if (!match.found)
        return line;
    if (match.begin < 0)
        return line.substr(0, 0);
    const int32_t begin = match.begin, end = match.end;
    // Every byte comes back as it was, so the bytes of the text before a place are the line's.
    auto bytesBefore = [&](int32_t units) {
        return std::size_t(m_codePage.encode(QStringView(m_decoded.data(), units)).size());
    };
    const std::size_t from = bytesBefore(begin);
    return line.substr(from, bytesBefore(end) - from);
}

bool KeyExtractor::decodedUtf8(std::string_view line) {
    if (line.size() > kLongestDecodedMatch)
        return false;
    // Grown only, so that it is not filled with zeros for each line.
    if (m_utf16.size() < line.size())
        m_utf16.resize(line.size());
    // ASCII is widened eight bytes at a time; a sequence that is not well-formed ends the decoding.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    const auto size = static_cast<int32_t>(line.size());
    char16_t* out = m_utf16.data();
    std::size_t length = 0;
    for (int32_t i = 0; i < size;) {
        if (size - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if ((word & 0x8080808080808080u) == 0) {
                for (int k = 0; k < 8; ++k)
                    out[length + std::size_t(k)] = bytes[i + k];
                i += 8;
                length += 8;
                continue;
            }
        }
        UChar32 c;
        U8_NEXT(bytes, i, size, c);
        if (c < 0)
            return false;
        U16_APPEND_UNSAFE(out, length, c);
    }
    m_utf16Length = length;
    return true;
}

std::size_t KeyExtractor::utf8BytesOf(std::string_view line, std::size_t from, std::size_t units) {
    std::size_t at = from;
    while (units > 0) {
        const auto lead = static_cast<unsigned char>(line[at]);
        const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        at += bytes;
        units -= std::min<std::size_t>(units, bytes == 4 ? 2 : 1);
    }
    return at - from;
}

std::string_view KeyExtractor::keyOf(std::string_view line, std::string& scratch) {
    if (m_pattern)
        return matchOf(line);
    if (m_rule.ranges.size() == 1)
        return rangeOf(line, m_rule.ranges.front());
    scratch.clear();
    for (std::size_t i = 0; i < m_rule.ranges.size(); ++i) {
        if (i > 0)
            scratch += m_utf8 ? kUtf8Joint : kByteJoint;
        scratch += rangeOf(line, m_rule.ranges[i]);
    }
    return scratch;
}

void checkLineKeyRule(const LineKeyRule& rule, const CodePage& codePage) {
    if (!rule.isWholeLine())
        KeyExtractor(rule, codePage);
}

void findLineKeys(const char* text, const LargeArray<LineSpan>& lines, const LineKeyRule& rule,
                  const CodePage& codePage, LineKeysOfText& out) {
    if (rule.isWholeLine()) {
        out.keyText = text;
        out.keys = &lines;
        return;
    }
    const KeyExtractor first(rule, codePage);
    out.ownKeys.resize(lines.size());
    out.keys = &out.ownKeys;
    if (!first.keysAreParts()) {
        // Joined keys go one after the other into a text of their own.
        KeyExtractor extractor(first);
        std::string scratch;
        out.joined.clear();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string_view key = extractor.keyOf({text + lines[i].begin, lines[i].length}, scratch);
            out.ownKeys[i] = {out.joined.size(), key.size()};
            out.joined += key;
        }
        out.keyText = out.joined.data();
        return;
    }
    out.keyText = text;
    tbb::enumerable_thread_specific<KeyExtractor> extractors(first);
    forPieces(lines.size(), 4096, [&](std::size_t from, std::size_t to) {
        KeyExtractor& extractor = extractors.local();
        std::string scratch;
        for (std::size_t i = from; i < to; ++i) {
            const std::string_view key = extractor.keyOf({text + lines[i].begin, lines[i].length}, scratch);
            out.ownKeys[i] = {std::size_t(key.data() - text), key.size()};
        }
    });
}

} // namespace quorin
