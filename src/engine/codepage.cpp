#include "quorin/codepage.h"

#include "codepage_p.h"
#include "codepagescan_p.h"
#include "environment_p.h"
#include "icuerror_p.h"
#include "quorin/usererror.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <langinfo.h>
#include <locale.h>

#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace quorin {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool isEscape(char32_t c, bool asciiCompatible) {
    return c >= (asciiCompatible ? 0xDC80u : 0xDC00u) && c <= 0xDCFF;
}

char16_t escapeOf(unsigned char byte, bool asciiCompatible) {
    // Where ASCII stands for itself a byte below 0x80 is that character, so lines can still be
    // split on it; elsewhere every byte needs its escape to come back as itself.
    return asciiCompatible && byte < 0x80 ? char16_t(byte) : char16_t(kEscapeBase + byte);
}

extern "C" void escapeInvalidBytes(const void* context, UConverterToUnicodeArgs* args, const char* codeUnits,
                                   int32_t length, UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR)
        return;
    const bool asciiCompatible = static_cast<const CodePage::Impl*>(context)->asciiCompatible;
    *err = U_ZERO_ERROR;
    for (int32_t i = 0; i < length; ++i) {
        const UChar unit = escapeOf(static_cast<unsigned char>(codeUnits[i]), asciiCompatible);
        ucnv_cbToUWriteUChars(args, &unit, 1, 0, err);
    }
}

enum class Unencodable { Substitute, Stop };

struct EncodeContext {
    Unencodable mode;
    bool asciiCompatible;
    UChar32 stoppedAt = -1;
};

extern "C" void unescapeBytes(const void* context, UConverterFromUnicodeArgs* args, const UChar* codeUnits,
                              int32_t length, UChar32 codePoint, UConverterCallbackReason reason,
                              UErrorCode* err) {
    if (reason > UCNV_IRREGULAR)
        return;
    auto* ctx = static_cast<EncodeContext*>(const_cast<void*>(context));
    if (isEscape(static_cast<char32_t>(codePoint), ctx->asciiCompatible)) {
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
    throwIfFailed(status, "Cannot copy the converter");
    return copy;
}

void setCallbacks(CodePage::Impl& impl) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setToUCallBack(impl.decoder, escapeInvalidBytes, &impl, nullptr, nullptr, &status);
    throwIfFailed(status, "Cannot set up the converter");
}

// Converters with a byte-order mark or shift states of their own drop or add bytes that no text
// stands for (a mark, a redundant shift), so their files cannot come back byte for byte.
bool keepsEveryByte(UConverterType type) {
    switch (type) {
    case UCNV_SBCS:
    case UCNV_DBCS:
    case UCNV_MBCS:
    case UCNV_LATIN_1:
    case UCNV_UTF8:
    case UCNV_US_ASCII:
    case UCNV_CESU8:
    case UCNV_UTF16_BigEndian:
    case UCNV_UTF16_LittleEndian:
    case UCNV_UTF32_BigEndian:
    case UCNV_UTF32_LittleEndian:
        return true;
    default:
        return false;
    }
}

bool isUtf8ContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where a piece of UTF-8 may end without cutting a character: before the lead byte of a sequence
// that the piece does not hold whole. Cut elsewhere, the two halves would each be escaped.
std::size_t utf8PieceEnd(const char* data, std::size_t size) {
    std::size_t lead = size;
    while (lead > 0 && size - lead < 4 && isUtf8ContinuationByte(data[lead - 1]))
        --lead;
    if (lead == 0)
        return size;
    const auto byte = static_cast<unsigned char>(data[lead - 1]);
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > size - (lead - 1) ? lead - 1 : size;
}

// The code unit that stands for character alone in a code page of fixed-width units (UTF-16 and
// UTF-32 of either byte order); empty where the converter writes more, as a byte-order mark.
QByteArray unitOf(UConverter* converter, char16_t character) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* encoder = ucnv_clone(converter, &status);
    char bytes[16];
    const int32_t length =
        U_SUCCESS(status) ? ucnv_fromUChars(encoder, bytes, sizeof bytes, &character, 1, &status) : 0;
    ucnv_close(encoder);
    return U_SUCCESS(status) && length == ucnv_getMinCharSize(converter) ? QByteArray(bytes, length)
                                                                         : QByteArray();
}

std::shared_ptr<const CodePageTraits> traitsOf(UConverter* converter, bool asciiCompatible) {
    switch (ucnv_getType(converter)) {
    case UCNV_SBCS:
    case UCNV_DBCS:
    case UCNV_MBCS:
        break;
    default: {
        // Converters by algorithm map one to one.
        auto traits = std::make_shared<CodePageTraits>();
        traits->byteLineBreaks = asciiCompatible;
        if (asciiCompatible) {
            traits->lineBreakUnits.emplace();
        } else if (LineBreakUnits units{ucnv_getMinCharSize(converter), unitOf(converter, u'\r'),
                                        unitOf(converter, u'\n')};
                   units.unitBytes > 1 && !units.cr.isEmpty() && !units.lf.isEmpty()) {
            // In UTF-16 and UTF-32 a break's code unit is never part of another character.
            traits->lineBreakUnits = units;
        }
        return traits;
    }
    }
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const CodePageTraits>> scanned;
    UErrorCode status = U_ZERO_ERROR;
    const std::string name = ucnv_getName(converter, &status);
    const std::lock_guard lock(mutex);
    std::shared_ptr<const CodePageTraits>& traits = scanned[name];
    if (!traits)
        traits = std::make_shared<const CodePageTraits>(scannedTraits(name.c_str()));
    return traits;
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

bool isCodePageName(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    ucnv_close(converter);
    return U_SUCCESS(status) && !name.empty();
}

bool isKnownCodePage(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    const bool usable = U_SUCCESS(status) && keepsEveryByte(ucnv_getType(converter));
    ucnv_close(converter);
    return usable;
}

std::vector<std::string> knownCodePageNames() {
    std::vector<std::string> names;
    for (int32_t i = 0, count = ucnv_countAvailable(); i < count; ++i) {
        const char* canonical = ucnv_getAvailableName(i);
        if (!isKnownCodePage(canonical))
            continue;
        names.emplace_back(canonical);
        for (const char* standard : {"IANA", "MIME", "WINDOWS", "JAVA"}) {
            UErrorCode status = U_ZERO_ERROR;
            const char* name = ucnv_getStandardName(canonical, standard, &status);
            if (U_SUCCESS(status) && name)
                names.emplace_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

CodePage::CodePage(const std::string& name)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->decoder = openConverter(name);
    m_impl->encoder = openConverter(name);
    if (!keepsEveryByte(ucnv_getType(m_impl->decoder)))
        throw UserError(QStringLiteral("Code page \"%1\" is not supported: it does not give back the "
                                       "very bytes it reads")
                            .arg(QString::fromStdString(name)));
    setCallbacks(*m_impl);

    m_utf8 = ucnv_getType(m_impl->decoder) == UCNV_UTF8;
    // Decoded while ASCII bytes are still escaped like any other: only those that are valid and
    // stand for themselves come out as themselves.
    char ascii[128];
    for (int i = 0; i < 128; ++i)
        ascii[i] = static_cast<char>(i);
    std::u16string text;
    decodeAppend({ascii, 128}, text, Decoding::ForComparison);
    bool compatible = text.size() == 128;
    for (int i = 0; compatible && i < 128; ++i)
        compatible = text[static_cast<std::size_t>(i)] == i;
    m_asciiCompatible = compatible;
    m_impl->asciiCompatible = compatible;
    m_impl->traits = traitsOf(m_impl->decoder, compatible);
    m_byteLineBreaks = m_impl->traits->byteLineBreaks;
}

CodePage::CodePage(const CodePage& other)
    : m_impl(std::make_unique<Impl>())
    , m_asciiCompatible(other.m_asciiCompatible)
    , m_byteLineBreaks(other.m_byteLineBreaks)
    , m_utf8(other.m_utf8) {
    m_impl->decoder = cloneConverter(other.m_impl->decoder);
    m_impl->encoder = cloneConverter(other.m_impl->encoder);
    m_impl->asciiCompatible = other.m_impl->asciiCompatible;
    m_impl->traits = other.m_impl->traits;
    setCallbacks(*m_impl);
}

CodePage::~CodePage() = default;

std::string CodePage::name() const {
    UErrorCode status = U_ZERO_ERROR;
    const char* n = ucnv_getName(m_impl->decoder, &status);
    return U_SUCCESS(status) ? n : "";
}

int CodePage::codeUnitBytes() const {
    return ucnv_getMinCharSize(m_impl->decoder);
}

const LineBreakUnits* CodePage::lineBreakUnits() const {
    const std::optional<LineBreakUnits>& units = m_impl->traits->lineBreakUnits;
    return units ? &*units : nullptr;
}

void CodePage::decodeAppend(std::string_view bytes, std::u16string& out) const {
    decodeAppend(bytes, out, Decoding::Exact);
}

void CodePage::decodeAppendForComparison(std::string_view bytes, std::u16string& out) const {
    decodeAppend(bytes, out, Decoding::ForComparison);
}

void CodePage::decodeAppend(std::string_view bytes, std::u16string& out, Decoding how) const {
    if (static_cast<qsizetype>(bytes.size()) > kDecodePiece) {
        std::size_t done = 0;
        decodeInPieces(
            [&](char* buffer, qsizetype size) {
                const std::size_t n = std::min(bytes.size() - done, static_cast<std::size_t>(size));
                std::memcpy(buffer, bytes.data() + done, n);
                done += n;
                return static_cast<qsizetype>(n);
            },
            [&](std::u16string_view text) { out.append(text); }, kDecodePiece, how);
        return;
    }
    const std::size_t start = out.size();
    if (m_utf8) {
        // Valid UTF-8, the common case, converts without a converter's per-call cost.
        out.resize(start + bytes.size() + 1);
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8(out.data() + start, static_cast<int32_t>(out.size() - start), &length, bytes.data(),
                      static_cast<int32_t>(bytes.size()), &status);
        out.resize(U_SUCCESS(status) ? start + static_cast<std::size_t>(length) : start);
        if (U_SUCCESS(status))
            return;
    }
    if (how == Decoding::ForComparison && m_impl->traits && m_impl->traits->shortSequences &&
        m_impl->traits->shortSequences->decodeAppend(bytes, out))
        return;
    ucnv_resetToUnicode(m_impl->decoder);
    m_impl->recentBytes.clear();
    decodeWithConverter(bytes, out, true, how);
}

// Continues the decoder's conversion; at most a piece at a time, as ICU takes no more than 2^31 bytes
// of target in one call.
void CodePage::decodeWithConverter(std::string_view bytes, std::u16string& out, bool flush,
                                   Decoding how) const {
    UConverter* decoder = m_impl->decoder;
    // The source of every unit is needed only to find one-way sequences among them.
    const bool findOneWay = how == Decoding::Exact && m_impl->traits && !m_impl->traits->oneWay.empty();
    UErrorCode pendingStatus = U_ZERO_ERROR;
    const int32_t heldBefore = findOneWay ? ucnv_toUCountPending(decoder, &pendingStatus) : 0;
    const char* source = bytes.data();
    // Every byte gives at most two UTF-16 units; what the converter held back of the last piece, a few more.
    const std::size_t start = out.size();
    std::size_t written = start;
    out.resize(written + bytes.size() * 2 + 8);
    std::vector<int32_t>& offsets = m_impl->offsets;
    while (true) {
        if (findOneWay)
            offsets.resize(out.size() - start);
        UChar* target = out.data() + written;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(decoder, &target, out.data() + out.size(), &source, bytes.data() + bytes.size(),
                       findOneWay ? offsets.data() + (written - start) : nullptr, flush, &status);
        written = static_cast<std::size_t>(target - out.data());
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() + bytes.size() + 64);
            continue;
        }
        throwIfFailed(status, "Cannot decode the text");
        break;
    }
    out.resize(written);
    if (!findOneWay)
        return;
    const int32_t heldAfter = flush ? 0 : ucnv_toUCountPending(decoder, &pendingStatus);
    escapeOneWaySequences(bytes, out, start, heldBefore, heldAfter);
    std::string& recent = m_impl->recentBytes;
    recent.append(bytes.size() > 4 ? bytes.substr(bytes.size() - 4) : bytes);
    if (recent.size() > 4)
        recent.erase(0, recent.size() - 4);
}

// Turns the text of each one-way sequence among the units decoded from bytes (those from start in
// out) into the escapes of its bytes, so that it is written back as it was read.
void CodePage::escapeOneWaySequences(std::string_view bytes, std::u16string& out, std::size_t start,
                                     int32_t heldBefore, int32_t heldAfter) const {
    const OneWaySequences& oneWay = m_impl->traits->oneWay;
    const int32_t* offsets = m_impl->offsets.data();
    const std::size_t count = out.size() - start;
    const auto charactersEnd = static_cast<int32_t>(bytes.size()) - heldAfter;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::u16string rebuilt;
    bool changed = false;
    for (std::size_t i = 0; i < count;) {
        // The units of one sequence share its offset; -1 marks one begun in bytes given before.
        std::size_t next = i + 1;
        while (next < count && offsets[next] == offsets[i])
            ++next;
        const int32_t begin = offsets[i];
        const int32_t end = next < count ? offsets[next] : charactersEnd;
        unsigned char sequence[8];
        std::size_t length = 0;
        if (begin < 0 && end >= 0 && heldBefore > 0 && heldBefore + end <= 3 &&
            static_cast<int32_t>(m_impl->recentBytes.size()) >= heldBefore) {
            std::memcpy(sequence, m_impl->recentBytes.data() + m_impl->recentBytes.size() - heldBefore,
                        static_cast<std::size_t>(heldBefore));
            std::memcpy(sequence + heldBefore, data, static_cast<std::size_t>(end));
            length = static_cast<std::size_t>(heldBefore + end);
        } else if (begin >= 0 && end > begin && end - begin <= 3) {
            length = static_cast<std::size_t>(end - begin);
            std::memcpy(sequence, data + begin, length);
        }
        const bool oneWaySequence = oneWay.contains(sequence, length);
        if (oneWaySequence && !changed) {
            rebuilt.assign(out, start, i);
            changed = true;
        }
        if (oneWaySequence) {
            for (std::size_t k = 0; k < length; ++k)
                rebuilt.push_back(escapeOf(sequence[k], m_asciiCompatible));
        } else if (changed) {
            rebuilt.append(out, start + i, next - i);
        }
        i = next;
    }
    if (changed) {
        out.resize(start);
        out += rebuilt;
    }
}

void CodePage::decodeInPieces(const std::function<qsizetype(char*, qsizetype)>& read,
                              const std::function<void(std::u16string_view)>& sink,
                              qsizetype pieceBytes) const {
    decodeInPieces(read, sink, pieceBytes, Decoding::Exact);
}

void CodePage::decodeInPieces(const std::function<qsizetype(char*, qsizetype)>& read,
                              const std::function<void(std::u16string_view)>& sink, qsizetype pieceBytes,
                              Decoding how) const {
    pieceBytes = std::clamp<qsizetype>(pieceBytes, 4, kDecodePiece);
    std::vector<char> buffer(static_cast<std::size_t>(pieceBytes));
    std::u16string text;
    std::size_t held = 0; // bytes of a cut character, carried to the next piece
    bool atEnd = false;
    ucnv_resetToUnicode(m_impl->decoder);
    m_impl->recentBytes.clear();
    while (!atEnd) {
        std::size_t size = held;
        while (size < buffer.size()) {
            const qsizetype n = read(buffer.data() + size, static_cast<qsizetype>(buffer.size() - size));
            if (n <= 0) {
                atEnd = true;
                break;
            }
            size += static_cast<std::size_t>(n);
        }
        text.clear();
        if (m_utf8) {
            // Each piece ends on a character's boundary, so each is decoded on its own, fast where valid.
            const std::size_t end = atEnd ? size : utf8PieceEnd(buffer.data(), size);
            decodeAppend({buffer.data(), end}, text, how);
            held = size - end;
            std::memmove(buffer.data(), buffer.data() + end, held);
        } else {
            decodeWithConverter({buffer.data(), size}, text, atEnd, how);
        }
        if (!text.empty())
            sink(text);
    }
}

QString CodePage::escaped(QByteArrayView bytes) const {
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = QChar(escapeOf(static_cast<unsigned char>(bytes[i]), m_asciiCompatible));
    return text;
}

QString CodePage::decode(QByteArrayView bytes) const {
    std::u16string text;
    decodeAppend({bytes.data(), static_cast<std::size_t>(bytes.size())}, text);
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

namespace {

// Runs the encoder over text, rewrite's character as its text; in Stop mode it ends at the first
// character the code page cannot hold. The rewritten text goes through the same conversion, so a
// character the converter still holds back is written before it, and a shift state stays right.
QByteArray runEncoder(UConverter* encoder, QStringView text, CharacterRewrite rewrite, EncodeContext& context,
                      qsizetype* stopOffset) {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(encoder, unescapeBytes, &context, nullptr, nullptr, &status);
    ucnv_resetFromUnicode(encoder);
    // ICU takes at most 2^31 bytes of target in one call, so the text goes in pieces.
    constexpr qsizetype kPieceUnits = qsizetype(1) << 24;
    const qsizetype maxBytes = ucnv_getMaxCharSize(encoder);
    const UChar* const begin = reinterpret_cast<const UChar*>(text.utf16());
    const UChar* const end = begin + text.size();
    const auto* const rewriteBegin = reinterpret_cast<const char16_t*>(rewrite.to.utf16());
    const auto* const rewriteEnd = rewriteBegin + rewrite.to.size();
    QByteArray out;
    out.resize(
        std::max<qsizetype>(64, std::min(text.size(), kPieceUnits) * std::min<qsizetype>(maxBytes, 3)));
    qsizetype written = 0;

    // Returns false where the Stop mode ended the conversion.
    auto convert = [&](const UChar*& source, const UChar* sourceEnd, bool flush) {
        while (true) {
            const UChar* pieceEnd = sourceEnd - source > kPieceUnits ? source + kPieceUnits : sourceEnd;
            const qsizetype room = (pieceEnd - source) * maxBytes + 64;
            if (out.size() - written < room)
                out.resize(std::max(out.size() * 2, written + room));
            char* target = out.data() + written;
            status = U_ZERO_ERROR;
            ucnv_fromUnicode(encoder, &target, target + room, &source, pieceEnd, nullptr,
                             flush && pieceEnd == sourceEnd, &status);
            written = target - out.data();
            if (status == U_BUFFER_OVERFLOW_ERROR)
                continue;
            if (U_FAILURE(status) && context.stoppedAt >= 0)
                return false;
            throwIfFailed(status, "Cannot encode the text");
            if (source == sourceEnd)
                return true;
        }
    };

    if (rewrite.from == 0) {
        const UChar* source = begin;
        if (!convert(source, end, true))
            *stopOffset = (source - begin) - U16_LENGTH(context.stoppedAt); // source is past it
        out.resize(written);
        return out;
    }
    // The text goes through in chunks with the rewrite done, as a call of the converter for every
    // line costs more than the copy.
    constexpr qsizetype kChunkUnits = qsizetype(1) << 16;
    std::u16string chunk;
    const UChar* source = begin;
    while (true) {
        const UChar* const chunkBegin = source;
        chunk.clear();
        while (source != end && static_cast<qsizetype>(chunk.size()) < kChunkUnits) {
            const UChar* run = source;
            const UChar* const runLimit =
                std::min(end, source + (kChunkUnits - static_cast<qsizetype>(chunk.size())));
            while (run != runLimit && *run != rewrite.from)
                ++run;
            chunk.append(source, static_cast<std::size_t>(run - source));
            source = run;
            if (source != runLimit) {
                chunk.append(rewriteBegin, static_cast<std::size_t>(rewriteEnd - rewriteBegin));
                ++source;
            }
        }
        const bool last = source == end;
        const UChar* converted = chunk.data();
        if (!convert(converted, chunk.data() + chunk.size(), last)) {
            // Found back in the text from where the converter stopped in the chunk, just past it.
            const qsizetype stop = (converted - chunk.data()) - U16_LENGTH(context.stoppedAt);
            // Below 0: a lone high surrogate held back at the end of the last chunk.
            const UChar* at = chunkBegin;
            for (qsizetype k = 0; k < stop; ++at)
                k += *at == rewrite.from ? rewrite.to.size() : 1;
            *stopOffset = stop < 0 ? (chunkBegin - begin) - 1 : at - begin;
            break;
        }
        if (last)
            break;
    }
    out.resize(written);
    return out;
}

} // namespace

std::variant<QByteArray, Unrepresentable> CodePage::encodeExactly(QStringView text,
                                                                  CharacterRewrite rewrite) const {
    EncodeContext context{Unencodable::Stop, m_asciiCompatible};
    qsizetype offset = -1;
    QByteArray bytes = runEncoder(m_impl->encoder, text, rewrite, context, &offset);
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

QByteArray CodePage::encode(QStringView text, CharacterRewrite rewrite) const {
    EncodeContext context{Unencodable::Substitute, m_asciiCompatible};
    qsizetype offset = -1;
    return runEncoder(m_impl->encoder, text, rewrite, context, &offset);
}

} // namespace quorin
