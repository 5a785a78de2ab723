#include "shellquote.h"

#include <cstddef>
#include <memory>

#include <QString>

#include "quorin/codepage.h"
#include "quorin/usererror.h"

namespace quorin::cli {

namespace {

// Control characters, and the private use characters to which a few code pages map bytes they leave
// undefined (windows-936 its 0xFF), which a terminal of the code page would not show either.
bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xE000 && c <= 0xF8FF);
}

// A byte that is not valid in its code page decodes to a lone surrogate.
bool isEscapedByte(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// How many bytes from the start of bytes make one character of codePage that a terminal shows as
// it is; 0 where the first byte is a control character or starts no valid character.
std::size_t printableLength(std::string_view bytes, const quorin::CodePage* codePage) {
    const unsigned char first = static_cast<unsigned char>(bytes.front());
    if (first < 0x80 && (codePage == nullptr || codePage->isAsciiCompatible()))
        return isControl(first) ? 0 : 1;
    if (codePage == nullptr)
        return 0;
    for (std::size_t length = 1; length <= 4 && length <= bytes.size(); ++length) {
        const QString text = codePage->decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(length)));
        // One character: one code unit, or a pair of surrogates (a lone one is an escaped byte).
        const bool pair = text.size() == 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate();
        if (text.size() != 1 && !pair)
            continue;
        const char32_t c = text[0].unicode();
        if (pair)
            return length;
        // The first byte of a longer character decodes alone as an escaped byte.
        if (isEscapedByte(c))
            continue;
        return isControl(c) ? 0 : length;
    }
    return 0;
}

// Whether a shell takes c as it is, in a word of its own and anywhere in it.
bool isPlain(char c) {
    static constexpr std::string_view plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                              "_./-+,:@%=^";
    return static_cast<unsigned char>(c) >= 0x80 || plain.find(c) != std::string_view::npos;
}

std::string escapeOf(unsigned char byte) {
    switch (byte) {
    case '\a':
        return "\\a";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    case '\v':
        return "\\v";
    default:
        break;
    }
    const char octal[] = {'\\', char('0' + (byte >> 6)), char('0' + ((byte >> 3) & 7)),
                          char('0' + (byte & 7)), 0};
    return octal;
}

// True where bytes hold a control character or a byte that starts no valid character.
bool holdsUnprintable(std::string_view bytes, const quorin::CodePage* codePage) {
    bool beyondAscii = false;
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && isControl(byte))
            return true;
        beyondAscii = beyondAscii || byte >= 0x80;
    }
    if (!beyondAscii)
        return false;
    if (codePage == nullptr)
        return true;
    const QString text = codePage->decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (isControl(text[i].unicode()) || text[i].isSurrogate())
            return true;
    }
    return false;
}

// bytes in single quotes, a quote itself as '\'' (closed, escaped, opened again).
std::string inQuotes(std::string_view bytes) {
    std::string text = "'";
    for (const char c : bytes) {
        if (c == '\'')
            text += "'\\''";
        else
            text += c;
    }
    return text + "'";
}

// Pieces in single quotes, a quote itself as \' between them, bytes to escape in $'...' pieces of
// their own.
std::string inQuotesAndEscapes(std::string_view bytes, const quorin::CodePage* codePage) {
    enum class Within { Nothing, Quotes, Escapes };
    std::string text = "'";
    Within within = Within::Quotes;
    auto enter = [&](Within next) {
        if (within == next)
            return;
        if (within != Within::Nothing)
            text += '\'';
        if (next == Within::Quotes)
            text += '\'';
        else if (next == Within::Escapes)
            text += "$'";
        within = next;
    };
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = printableLength(bytes.substr(at), codePage);
        if (length == 0) {
            enter(Within::Escapes);
            text += escapeOf(static_cast<unsigned char>(bytes[at]));
            ++at;
        } else if (bytes[at] == '\'') {
            enter(Within::Nothing);
            text += "\\'";
            ++at;
        } else {
            enter(Within::Quotes);
            text.append(bytes.substr(at, length));
            at += length;
        }
    }
    enter(Within::Nothing);
    return text;
}

std::string quoted(std::string_view bytes, const quorin::CodePage* codePage, bool always) {
    if (holdsUnprintable(bytes, codePage))
        return inQuotesAndEscapes(bytes, codePage);
    bool needed = always || bytes.empty() || bytes.front() == '#' || bytes.front() == '~';
    for (const char c : bytes)
        needed = needed || !isPlain(c);
    return needed ? inQuotes(bytes) : std::string(bytes);
}

// The code page of the environment, or none where it cannot be opened: then every byte beyond ASCII
// is escaped.
const quorin::CodePage* environmentCodePage() {
    static const std::unique_ptr<quorin::CodePage> codePage = []() -> std::unique_ptr<quorin::CodePage> {
        try {
            return std::make_unique<quorin::CodePage>(quorin::codePageFromEnvironment());
        } catch (const quorin::UserError&) {
            return nullptr;
        }
    }();
    return codePage.get();
}

} // namespace

std::string shellQuoted(std::string_view bytes, const quorin::CodePage& codePage, bool always) {
    return quoted(bytes, &codePage, always);
}

std::string shellQuoted(std::string_view bytes, bool always) {
    return quoted(bytes, environmentCodePage(), always);
}

} // namespace quorin::cli
