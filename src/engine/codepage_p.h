#pragma once

#include "quorin/codepage.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <unicode/ucnv.h>

namespace quorin {

/// Byte sequences of a code page that decode to text whose own encoding is other bytes: a second
/// code for a character (Shift_JIS's NEC and IBM rows, Big5's two codes for 十), or one with no way back.
struct OneWaySequences {
    std::bitset<256> firstBytes;
    std::unordered_set<std::uint32_t> sequences; // length << 24 | the bytes, at most three

    static std::uint32_t packed(const unsigned char* bytes, std::size_t length) {
        std::uint32_t key = static_cast<std::uint32_t>(length) << 24;
        for (std::size_t i = 0; i < length; ++i)
            key |= static_cast<std::uint32_t>(bytes[i]) << (8 * (2 - i));
        return key;
    }
    bool contains(const unsigned char* bytes, std::size_t length) const {
        return length >= 1 && length <= 3 && firstBytes[bytes[0]] && sequences.count(packed(bytes, length));
    }
    bool empty() const { return sequences.empty(); }
};

/// The character of each sequence of one or two bytes that decodes alone, from the converter's
/// first state, to one character of the BMP (kNotHeld for every other): where a line is made of
/// such sequences alone, looking them up gives what the converter gives, without its cost per call.
struct ShortSequences {
    static constexpr char16_t kNotHeld = 0xFFFF;
    char16_t single[256];
    std::vector<char16_t> pairs; // by lead byte << 8 | trail byte

    ShortSequences()
        : pairs(std::size_t(1) << 16, kNotHeld) {
        std::fill(std::begin(single), std::end(single), kNotHeld);
    }
    static bool holdable(const std::u16string& text) {
        return text.size() == 1 && text[0] != kNotHeld && (text[0] & 0xF800) != 0xD800;
    }
    /// Appends the text of bytes to out and returns true where every sequence of them is held; false,
    /// and out as it was, where the converter must decode them.
    bool decodeAppend(std::string_view bytes, std::u16string& out) const {
        const std::size_t start = out.size();
        out.resize(start + bytes.size());
        char16_t* dest = out.data() + start;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const unsigned char* const end = p + bytes.size();
        while (p != end) {
            char16_t c = single[*p];
            if (c != kNotHeld) {
                *dest++ = c;
                ++p;
                continue;
            }
            // A byte that decodes alone never begins a longer sequence.
            if (end - p < 2 || (c = pairs[std::size_t(p[0]) << 8 | p[1]]) == kNotHeld) {
                out.resize(start);
                return false;
            }
            *dest++ = c;
            p += 2;
        }
        out.resize(static_cast<std::size_t>(dest - out.data()));
        return true;
    }

    /// Appends to out the UTF-8 of the text of bytes with A-Z lowered and returns true where bytes
    /// are held sequences of ASCII and the common ideographs (U+4E00 to U+9FFF) alone: their text is
    /// then its own case folding and canonical decomposition. False, and out as it was, elsewhere.
    bool appendLoweredUtf8(std::string_view bytes, std::string& out) const {
        const std::size_t start = out.size();
        // Two bytes give at most three.
        out.resize(start + bytes.size() * 2);
        char* dest = out.data() + start;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const unsigned char* const end = p + bytes.size();
        while (p != end) {
            if (*p < 0x80 && single[*p] == *p) {
                *dest++ = static_cast<char>(*p + (static_cast<unsigned char>(*p - 'A') < 26 ? 32 : 0));
                ++p;
                continue;
            }
            const char16_t c = end - p < 2 ? kNotHeld : pairs[std::size_t(p[0]) << 8 | p[1]];
            if (c < 0x4E00 || c > 0x9FFF) {
                out.resize(start);
                return false;
            }
            *dest++ = static_cast<char>(0xE0 | c >> 12);
            *dest++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *dest++ = static_cast<char>(0x80 | (c & 0x3F));
            p += 2;
        }
        out.resize(static_cast<std::size_t>(dest - out.data()));
        return true;
    }
};

/// What a scan of a code page's sequences tells, the same for every CodePage of one converter.
struct CodePageTraits {
    OneWaySequences oneWay;
    bool byteLineBreaks = false;
    std::shared_ptr<const ShortSequences> shortSequences; // where the converter's sequences were scanned
    std::optional<LineBreakUnits> lineBreakUnits;
};

/// What the engine reads of a code page beyond its public face.
struct CodePageAccess {
    /// The table of its short sequences, or null where every line goes to the converter.
    static const ShortSequences* shortSequences(const CodePage& codePage);
};

struct CodePage::Impl {
    UConverter* decoder = nullptr;
    UConverter* encoder = nullptr;
    // Read by the converters' callbacks, which are given this object as their context.
    bool asciiCompatible = false;
    std::shared_ptr<const CodePageTraits> traits;
    // The last bytes given to the decoder, of which it may hold a character's first part.
    std::string recentBytes;
    std::vector<int32_t> offsets;
    ~Impl() {
        ucnv_close(decoder);
        ucnv_close(encoder);
    }
};

inline const ShortSequences* CodePageAccess::shortSequences(const CodePage& codePage) {
    return codePage.m_impl->traits ? codePage.m_impl->traits->shortSequences.get() : nullptr;
}

} // namespace quorin
