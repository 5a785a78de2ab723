#pragma once

#include <algorithm>
#include <utility>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorin {

/// How far encodeCompactUtf8 got: the UTF-16 units it took and the bytes it wrote for them.
struct CompactEncoding {
    qsizetype units = 0;
    qsizetype bytes = 0;
};

/// True for a UTF-16 unit that the compact form holds: anything but a surrogate, which would make
/// units and characters differ, and U+2029, which the engine breaks lines at in UTF-16 only.
inline bool isCompactUnit(char16_t unit) {
    return (unit < 0xD800 || unit > 0xDFFF) && unit != 0x2029;
}

/// Writes the UTF-8 of text's units to out, which has room for three bytes a unit, up to the first
/// unit that the compact form does not hold.
inline CompactEncoding encodeCompactUtf8(const char16_t* text, qsizetype size, char* out) {
    qsizetype i = 0;
    char* const begin = out;
#ifdef __SSE2__
    const __m128i high = _mm_set1_epi16(short(0xFF80));
#endif
    while (i < size) {
#ifdef __SSE2__
        // Latin text is mostly ASCII: sixteen units at a time narrowed to their bytes.
        while (i + 16 <= size) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 8));
            const __m128i wide = _mm_and_si128(_mm_or_si128(a, b), high);
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) != 0xFFFF)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
            out += 16;
            i += 16;
        }
#endif
        // Else eight at a time, the rest of a group of them one by one.
        const qsizetype stop = std::min(size, i + 8);
#ifdef __SSE2__
        if (stop == i + 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, high), _mm_setzero_si128())) == 0xFFFF) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, a));
                out += 8;
                i += 8;
                continue;
            }
        }
#endif
        for (; i < stop; ++i) {
            const char16_t c = text[i];
            if (c < 0x80) {
                *out++ = char(c);
            } else if (c < 0x800) {
                *out++ = char(0xC0 | (c >> 6));
                *out++ = char(0x80 | (c & 0x3F));
            } else if (isCompactUnit(c)) {
                *out++ = char(0xE0 | (c >> 12));
                *out++ = char(0x80 | ((c >> 6) & 0x3F));
                *out++ = char(0x80 | (c & 0x3F));
            } else {
                return {i, out - begin};
            }
        }
    }
    return {i, out - begin};
}

/// The bytes of one unit's UTF-8 sequence in the compact form, from its first byte.
inline int compactSequenceLength(unsigned char first) {
    return first < 0x80 ? 1 : first < 0xE0 ? 2 : 3;
}

/// The bytes past count units of compact UTF-8 from p.
inline const char* skipCompactUnits(const char* p, qsizetype count) {
    for (; count > 0; --count)
        p += compactSequenceLength(static_cast<unsigned char>(*p));
    return p;
}

/// Writes count units of the compact UTF-8 at p to out; returns the bytes past them.
inline const char* decodeCompactUtf8(const char* p, qsizetype count, char16_t* out) {
    while (count > 0) {
#ifdef __SSE2__
        while (count >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(bytes) != 0)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8),
                             _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
            p += 16;
            out += 16;
            count -= 16;
        }
#endif
        for (qsizetype stop = std::max<qsizetype>(0, count - 16); count > stop; --count) {
            const auto b = static_cast<unsigned char>(*p);
            if (b < 0x80) {
                *out++ = b;
                p += 1;
            } else if (b < 0xE0) {
                *out++ = char16_t((b & 0x1F) << 6 | (static_cast<unsigned char>(p[1]) & 0x3F));
                p += 2;
            } else {
                *out++ = char16_t((b & 0x0F) << 12 | (static_cast<unsigned char>(p[1]) & 0x3F) << 6 |
                                  (static_cast<unsigned char>(p[2]) & 0x3F));
                p += 3;
            }
        }
    }
    return p;
}

/// The UTF-16 of compact bytes, every U+FEFF kept: QString::fromUtf8 drops a byte-order mark at the
/// start, which in the pane is a character of the text, and the first bytes of a file.
inline QString stringOfCompactUtf8(QByteArrayView utf8) {
    if (!utf8.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(utf8);
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return decoder.decode(utf8);
}

/// A whole text of the pane in one of two forms. Compact UTF-8 holds Latin script in a byte a
/// character (mixed text such as logs in about 60 % of UTF-16) where every character is one UTF-16
/// unit and none is U+2029, so that offsets in units stay cheap to find and the engine's byte path
/// splits the same lines; anything else is UTF-16.
class CompactText {
public:
    CompactText() = default;
    explicit CompactText(QString utf16)
        : m_utf16(std::move(utf16)) {}
    /// Takes bytes in the compact form, as encodeCompactUtf8 writes them and the engine's byte path
    /// gives back the lines of such bytes.
    static CompactText fromCompactUtf8(QByteArray utf8) {
        CompactText text;
        text.m_utf8 = std::move(utf8);
        text.m_isUtf8 = true;
        return text;
    }

    /// The compact form of text where it holds every unit of it, whatever the room, else UTF-16.
    static CompactText encode(const QString& text) {
        QByteArray utf8(3 * text.size(), Qt::Uninitialized);
        const CompactEncoding done =
            encodeCompactUtf8(reinterpret_cast<const char16_t*>(text.utf16()), text.size(), utf8.data());
        if (done.units != text.size())
            return CompactText(text);
        utf8.resize(done.bytes);
        return fromCompactUtf8(std::move(utf8));
    }

    bool isUtf8() const { return m_isUtf8; }
    bool isEmpty() const { return m_isUtf8 ? m_utf8.isEmpty() : m_utf16.isEmpty(); }
    const QByteArray& utf8() const { return m_utf8; }
    const QString& utf16() const { return m_utf16; }
    /// The text as UTF-16: shared in that form, decoded from the other.
    QString toString() const { return m_isUtf8 ? stringOfCompactUtf8(m_utf8) : m_utf16; }

    friend bool operator==(const CompactText& a, const CompactText& b) {
        if (a.m_isUtf8 == b.m_isUtf8)
            return a.m_isUtf8 ? a.m_utf8 == b.m_utf8 : a.m_utf16 == b.m_utf16;
        return a.m_isUtf8 ? sameText(a.m_utf8, b.m_utf16) : sameText(b.m_utf8, a.m_utf16);
    }

private:
    // Compared unit by unit: decoding the whole would hold the text twice over.
    static bool sameText(const QByteArray& utf8, const QString& utf16) {
        const qsizetype units = utf16.size();
        if (units > utf8.size() || 3 * units < utf8.size())
            return false;
        const char* p = utf8.constData();
        const char* const end = p + utf8.size();
        for (qsizetype i = 0; i < units; ++i) {
            if (p == end || end - p < compactSequenceLength(static_cast<unsigned char>(*p)))
                return false;
            char16_t unit;
            p = decodeCompactUtf8(p, 1, &unit);
            if (unit != utf16[i].unicode())
                return false;
        }
        return p == end;
    }

    QString m_utf16;
    QByteArray m_utf8;
    bool m_isUtf8 = false;
};

} // namespace quorin
