#include "quorin/codepage.h"

#include "codepage_p.h"
#include "environment_p.h"
#include "quorin/usererror.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <langinfo.h>
#include <locale.h>

#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace quorin {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool isEscape(char32_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}

// A text pane turns these into paragraph breaks, so they travel through it as their bytes.
bool isPaneBreaker(char16_t c) {
    return c == 0x2029 || c == 0xFDD0 || c == 0xFDD1;
}

[[noreturn]] void throwIcu(const char* what, UErrorCode status) {
    throw UserError(
        QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLatin1(u_errorName(status))));
}

void escapeBytes(UConverterToUnicodeArgs* args, const char* bytes, int32_t length, UErrorCode* err) {
    for (int32_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const UChar unit = b < 0x80 ? UChar(b) : UChar(kEscapeBase + b);
        ucnv_cbToUWriteUChars(args, &unit, 1, 0, err);
    }
}

extern "C" void escapeInvalidBytes(const void*, UConverterToUnicodeArgs* args, const char* codeUnits,
                                   int32_t length, UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR)
        return;
    *err = U_ZERO_ERROR;
    escapeBytes(args, codeUnits, length, err);
}

enum class Unencodable { Substitute, Stop };

struct EncodeContext {
    Unencodable mode;
    UChar32 stoppedAt = -1;
};

extern "C" void unescapeBytes(const void* context, UConverterFromUnicodeArgs* args, const UChar* codeUnits,
                              int32_t length, UChar32 codePoint, UConverterCallbackReason reason,
                              UErrorCode* err) {
    if (reason > UCNV_IRREGULAR)
        return;
    auto* ctx = static_cast<EncodeContext*>(const_cast<void*>(context));
    if (isEscape(static_cast<char32_t>(codePoint))) {
        *err = U_ZERO_ERROR;
        const char byte = static_cast<char>(codePoint - kEscapeBase);
        ucnv_cbFromUWriteBytes(args, &byte, 1, 0, err);
        return;
    }
    if (ctx->mode == Unencodable::Stop) {
        ctx->stoppedAt = codePoint;
        return; // the error stays set and ends the conversion here
    }
    UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, codeUnits, length, codePoint, reason, err);
}

UConverter* openConverter(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || status == U_AMBIGUOUS_ALIAS_WARNING) {
        if (converter && U_SUCCESS(status))
            return converter;
        throw UserError(QStringLiteral("Unknown code page \"%1\"").arg(QString::fromStdString(name)));
    }
    return converter;
}

UConverter* cloneConverter(const UConverter* converter) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* copy = ucnv_clone(converter, &status);
    if (U_FAILURE(status))
        throwIcu("Cannot copy the converter", status);
    return copy;
}

void setCallbacks(CodePage::Impl& impl) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(impl.decoder, escapeInvalidBytes, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        throwIcu("Cannot set up the converter", status);
}

bool isAsciiName(std::string name) {
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII" || name == "646";
}

} // namespace

std::string codePageFromEnvironment() {
    const std::string localeName = firstSetVariable({"LC_ALL", "LC_CTYPE", "LANG"});
    std::string codeset;
    if (const auto dot = localeName.find('.'); dot != std::string::npos)
        codeset = localeName.substr(dot + 1, localeName.find('@', dot) - dot - 1);
    if (codeset.empty() && !localeName.empty() && localeName != "C" && localeName != "POSIX") {
        // A locale named without its codeset ("zh_CN") has the one the C library gives it, where installed.
        if (locale_t loc = newlocale(LC_CTYPE_MASK, localeName.c_str(), locale_t(0))) {
            codeset = nl_langinfo_l(CODESET, loc);
            freelocale(loc);
        }
    }
    if (codeset.empty() || isAsciiName(codeset))
        return kDefaultCodePage;
    return codeset;
}

bool isKnownCodePage(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    ucnv_close(converter);
    return U_SUCCESS(status);
}

CodePage::CodePage(const std::string& name)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->decoder = openConverter(name);
    m_impl->encoder = openConverter(name);
    setCallbacks(*m_impl);

    m_utf8 = ucnv_getType(m_impl->decoder) == UCNV_UTF8;
    switch (ucnv_getType(m_impl->decoder)) {
    case UCNV_SBCS:
    case UCNV_DBCS:
    case UCNV_MBCS:
    case UCNV_LATIN_1:
    case UCNV_UTF8:
    case UCNV_US_ASCII:
    case UCNV_CESU8: {
        char ascii[128];
        for (int i = 0; i < 128; ++i)
            ascii[i] = static_cast<char>(i);
        const QString text = decode(QByteArrayView(ascii, 128));
        m_asciiCompatible = text.size() == 128;
        for (int i = 0; m_asciiCompatible && i < 128; ++i)
            m_asciiCompatible = text[i].unicode() == i;
        break;
    }
    default:
        m_asciiCompatible = false;
    }
}

CodePage::CodePage(const CodePage& other)
    : m_impl(std::make_unique<Impl>())
    , m_asciiCompatible(other.m_asciiCompatible) {
    m_impl->decoder = cloneConverter(other.m_impl->decoder);
    m_impl->encoder = cloneConverter(other.m_impl->encoder);
    setCallbacks(*m_impl);
}

CodePage::~CodePage() = default;

std::string CodePage::name() const {
    UErrorCode status = U_ZERO_ERROR;
    const char* n = ucnv_getName(m_impl->decoder, &status);
    return U_SUCCESS(status) ? n : "";
}

void CodePage::decodeAppend(std::string_view bytes, std::u16string& out) const {
    const std::size_t start = out.size();
    bool decoded = false;
    if (m_utf8) {
        // Valid UTF-8, the common case, converts without a converter's per-call cost.
        out.resize(start + bytes.size() + 1);
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8(out.data() + start, static_cast<int32_t>(out.size() - start), &length, bytes.data(),
                      static_cast<int32_t>(bytes.size()), &status);
        decoded = U_SUCCESS(status);
        out.resize(decoded ? start + static_cast<std::size_t>(length) : start);
    }
    if (!decoded)
        decodeWithConverter(bytes, out);
    if (!m_asciiCompatible)
        return;
    for (std::size_t i = start; i < out.size(); ++i) {
        if (!isPaneBreaker(out[i]))
            continue;
        char bytesOfChar[8];
        UErrorCode st = U_ZERO_ERROR;
        const int32_t n = ucnv_fromUChars(m_impl->encoder, bytesOfChar, sizeof bytesOfChar, &out[i], 1, &st);
        std::u16string escaped;
        for (int32_t k = 0; k < n && U_SUCCESS(st); ++k) {
            const auto b = static_cast<unsigned char>(bytesOfChar[k]);
            escaped.push_back(b < 0x80 ? char16_t(b) : char16_t(kEscapeBase + b));
        }
        out.replace(i, 1, escaped);
        i += escaped.size() - 1;
    }
}

void CodePage::decodeWithConverter(std::string_view bytes, std::u16string& out) const {
    UConverter* decoder = m_impl->decoder;
    ucnv_resetToUnicode(decoder);
    const std::size_t start = out.size();
    // Every byte gives at most two UTF-16 units.
    out.resize(start + bytes.size() * 2 + 2);
    UChar* target = out.data() + start;
    const char* source = bytes.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(decoder, &target, out.data() + out.size(), &source, bytes.data() + bytes.size(), nullptr,
                   true, &status);
    if (U_FAILURE(status))
        throwIcu("Cannot decode the text", status);
    out.resize(static_cast<std::size_t>(target - out.data()));
}

QString CodePage::decode(QByteArrayView bytes) const {
    std::u16string text;
    decodeAppend({bytes.data(), static_cast<std::size_t>(bytes.size())}, text);
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

namespace {

// Runs the encoder over text; in Stop mode it ends at the first character the code page cannot hold.
// With paragraphBreak given, every U+2029 of text is written as those bytes.
QByteArray runEncoder(UConverter* encoder, QStringView text, QByteArrayView paragraphBreak,
                      EncodeContext& context, qsizetype* stopOffset) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(encoder, unescapeBytes, &context, nullptr, nullptr, &status);
    ucnv_resetFromUnicode(encoder);
    QByteArray out;
    const qsizetype maxBytes = ucnv_getMaxCharSize(encoder);
    const UChar* begin = reinterpret_cast<const UChar*>(text.utf16());
    const UChar* const end = begin + text.size();
    qsizetype written = 0;
    out.resize(std::max<qsizetype>(16, text.size() * std::min<qsizetype>(maxBytes, 3) + 16));
    const UChar* source = begin;
    while (source <= end) {
        const UChar* pieceEnd = source;
        if (!paragraphBreak.isEmpty())
            while (pieceEnd != end && *pieceEnd != 0x2029)
                ++pieceEnd;
        else
            pieceEnd = end;
        for (;;) {
            char* target = out.data() + written;
            status = U_ZERO_ERROR;
            ucnv_fromUnicode(encoder, &target, out.data() + out.size(), &source, pieceEnd, nullptr,
                             pieceEnd == end, &status);
            written = target - out.data();
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                out.resize(out.size() * 2);
                continue;
            }
            if (U_FAILURE(status) && context.stoppedAt >= 0) {
                *stopOffset = (source - begin) - U16_LENGTH(context.stoppedAt);
                out.resize(written);
                return out;
            }
            if (U_FAILURE(status))
                throwIcu("Cannot encode the text", status);
            break;
        }
        if (pieceEnd == end)
            break;
        if (written + paragraphBreak.size() > out.size())
            out.resize(out.size() * 2 + paragraphBreak.size());
        std::memcpy(out.data() + written, paragraphBreak.data(),
                    static_cast<std::size_t>(paragraphBreak.size()));
        written += paragraphBreak.size();
        source = pieceEnd + 1;
    }
    out.resize(written);
    return out;
}

} // namespace

std::variant<QByteArray, Unrepresentable> CodePage::encodeExactly(QStringView text,
                                                                  QByteArrayView paragraphBreak) const {
    EncodeContext context{Unencodable::Stop};
    qsizetype offset = -1;
    QByteArray bytes = runEncoder(m_impl->encoder, text, paragraphBreak, context, &offset);
    if (offset < 0)
        return bytes;
    qsizetype line = 1;
    for (qsizetype i = 0; i < offset; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n' || c == 0x2029 || (c == u'\r' && !(i + 1 < offset && text[i + 1] == u'\n')))
            ++line;
    }
    return Unrepresentable{offset, line, static_cast<char32_t>(context.stoppedAt)};
}

QByteArray CodePage::encode(QStringView text, QByteArrayView paragraphBreak) const {
    EncodeContext context{Unencodable::Substitute};
    qsizetype offset = -1;
    return runEncoder(m_impl->encoder, text, paragraphBreak, context, &offset);
}

} // namespace quorin
