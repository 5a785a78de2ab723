#include "codepagescan_p.h"

#include "icuerror_p.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

namespace quorin {

namespace {

UConverter* openScanned(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    throwIfFailed(status, "Cannot open the converter");
    return converter;
}

enum class Sequence { Invalid, Incomplete, Whole };

// The scan of one converter: what each sequence decodes to, and what that says of its lines.
class Scan {
public:
    explicit Scan(const char* name)
        : m_strictDecoder(openScanned(name))
        , m_substitutingDecoder(openScanned(name))
        , m_strictEncoder(openScanned(name)) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_setToUCallBack(m_strictDecoder, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setFromUCallBack(m_strictEncoder, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        throwIfFailed(status, "Cannot set up the converter");
    }
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;
    ~Scan() {
        ucnv_close(m_strictDecoder);
        ucnv_close(m_substitutingDecoder);
        ucnv_close(m_strictEncoder);
    }

    CodePageTraits traits() {
        scanSequences();
        for (const unsigned char byte : {'\n', '\r'}) {
            m_breaksAlone = m_breaksAlone && decodeSequence(&byte, 1) == Sequence::Whole &&
                            m_text == std::u16string(1, byte);
        }
        m_traits.byteLineBreaks = m_breaksAlone;
        m_traits.shortSequences = std::move(m_shortSequences);
        if (m_breaksAlone)
            m_traits.lineBreakUnits.emplace();
        else
            m_traits.lineBreakUnits = lineBreakUnits();
        return std::move(m_traits);
    }

private:
    // Sequences of one byte, then of two where one is incomplete, then of three where few are.
    void scanSequences() {
        std::vector<std::vector<unsigned char>> incomplete{{}};
        for (std::size_t length = 1; length <= 3 && !incomplete.empty(); ++length) {
            if (length == 3 && incomplete.size() > 256)
                break;
            std::vector<std::vector<unsigned char>> longer;
            for (const std::vector<unsigned char>& prefix : incomplete) {
                std::vector<unsigned char> bytes = prefix;
                bytes.push_back(0);
                for (int last = 0; last < 256; ++last) {
                    bytes.back() = static_cast<unsigned char>(last);
                    const Sequence sequence = decodeSequence(bytes.data(), length);
                    if (sequence == Sequence::Incomplete)
                        longer.push_back(bytes);
                    else if (sequence == Sequence::Whole)
                        take(bytes.data(), length);
                }
            }
            for (const std::vector<unsigned char>& prefix : longer)
                m_breaksAlone = m_breaksAlone && breakSurvives(prefix, '\n') && breakSurvives(prefix, '\r');
            incomplete = std::move(longer);
        }
    }

    // What bytes alone decode to with the strict decoder, which stops at anything not valid.
    Sequence decodeSequence(const unsigned char* bytes, std::size_t length) {
        ucnv_resetToUnicode(m_strictDecoder);
        UChar buffer[16];
        UChar* target = buffer;
        const char* source = reinterpret_cast<const char*>(bytes);
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(m_strictDecoder, &target, buffer + 16, &source, source + length, nullptr, true,
                       &status);
        if (status == U_TRUNCATED_CHAR_FOUND)
            return Sequence::Incomplete;
        if (U_FAILURE(status) || target == buffer)
            return Sequence::Invalid;
        m_text.assign(buffer, target);
        return Sequence::Whole;
    }

    bool encodesBackTo(const unsigned char* bytes, std::size_t length) {
        ucnv_resetFromUnicode(m_strictEncoder);
        char buffer[32];
        char* target = buffer;
        const UChar* source = m_text.data();
        UErrorCode status = U_ZERO_ERROR;
        ucnv_fromUnicode(m_strictEncoder, &target, buffer + sizeof buffer, &source,
                         m_text.data() + m_text.size(), nullptr, true, &status);
        return U_SUCCESS(status) && static_cast<std::size_t>(target - buffer) == length &&
               std::memcmp(buffer, bytes, length) == 0;
    }

    // True when a line break after prefix, the first bytes of a longer sequence, is still a break.
    bool breakSurvives(std::vector<unsigned char> prefix, char breakByte) {
        prefix.push_back(static_cast<unsigned char>(breakByte));
        ucnv_resetToUnicode(m_substitutingDecoder);
        UChar buffer[16];
        UChar* target = buffer;
        const char* source = reinterpret_cast<const char*>(prefix.data());
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(m_substitutingDecoder, &target, buffer + 16, &source, source + prefix.size(), nullptr,
                       true, &status);
        return U_SUCCESS(status) && target != buffer && target[-1] == static_cast<UChar>(breakByte);
    }

    // Notes what a whole sequence, decoded to m_text, says: its character for the table of short
    // sequences, whether it is a second code, whether it is or holds a line break.
    void take(const unsigned char* bytes, std::size_t length) {
        if (length <= 2 && ShortSequences::holdable(m_text)) {
            if (length == 1)
                m_shortSequences->single[bytes[0]] = m_text[0];
            else
                m_shortSequences->pairs[std::size_t(bytes[0]) << 8 | bytes[1]] = m_text[0];
        }
        const bool oneWay = !encodesBackTo(bytes, length);
        if (oneWay) {
            m_traits.oneWay.firstBytes.set(bytes[0]);
            m_traits.oneWay.sequences.insert(OneWaySequences::packed(bytes, length));
        }
        if (m_text.find_first_of(u"\r\n") == std::u16string::npos)
            return;
        m_breaksAlone = m_breaksAlone && length == 1 && m_text.size() == 1 && m_text[0] == bytes[0];
        // A one-way sequence is read as its bytes, so it breaks no line.
        if (oneWay)
            return;
        if (m_text.size() == 1)
            m_breakSequences.emplace_back(
                QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length)), m_text[0]);
        else
            m_breaksInOthers = true;
    }

    // Where breaks are not bytes of their own: every byte of a single-byte code page is a character
    // of its own, as EBCDIC's CR and LF are; a double-byte one may skip a byte where a pair is not
    // valid, so only where none is a break.
    std::optional<LineBreakUnits> lineBreakUnits() const {
        const UConverterType type = ucnv_getType(m_strictDecoder);
        if (m_breaksInOthers || !(type == UCNV_SBCS || (type == UCNV_DBCS && m_breakSequences.empty())))
            return std::nullopt;
        LineBreakUnits units{type == UCNV_SBCS ? 1 : 2, {}, {}};
        for (const auto& [bytes, character] : m_breakSequences) {
            QByteArray& unit = character == u'\r' ? units.cr : units.lf;
            if (!unit.isEmpty())
                return std::nullopt;
            unit = bytes;
        }
        return units;
    }

    UConverter* const m_strictDecoder;
    UConverter* const m_substitutingDecoder;
    UConverter* const m_strictEncoder;
    CodePageTraits m_traits;
    std::shared_ptr<ShortSequences> m_shortSequences = std::make_shared<ShortSequences>();
    std::u16string m_text;
    bool m_breaksAlone = true;
    // The sequences that are a break and nothing else, and whether any other holds one.
    std::vector<std::pair<QByteArray, char16_t>> m_breakSequences;
    bool m_breaksInOthers = false;
};

} // namespace

CodePageTraits scannedTraits(const char* name) {
    return Scan(name).traits();
}

} // namespace quorin
