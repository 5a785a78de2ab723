#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/ucol.h>

#include "codepage_p.h"

namespace quorin {

/// The primary-level key bytes of each ASCII character and each common Han ideograph (U+4E00 to
/// U+9FFF) under one collator: where the key of a line of such characters is the concatenation of
/// its characters' bytes (no contraction, no compression between neighbours), the table gives
/// exactly ICU's bytes at a fraction of the cost.
class PrimaryWeightTable {
public:
    /// Builds the table for primary, a collator at primary strength, and checks it against ICU on
    /// every pair of ASCII characters, on Han ideographs of every lead byte and on longer lines;
    /// ASCII or Han is left out wherever anything differs.
    explicit PrimaryWeightTable(const UCollator* primary);

    bool asciiUsable() const { return m_asciiUsable; }
    bool hanUsable() const { return m_hanUsable; }

    /// Writes the first count bytes of the primary key of text to dest (zero bytes after a shorter
    /// key) and returns true when the table holds every character that decides them; false, and
    /// dest unspecified, when ICU must build them.
    bool tryPrefix(std::u16string_view text, std::uint8_t* dest, std::size_t count) const {
        if (!m_asciiUsable)
            return false;
        std::size_t at = 0, i = 0;
        for (; i < text.size() && at < count; ++i) {
            if (!holds(text[i]))
                return false;
            const Weight& weight = m_weights[text[i]];
            for (std::uint8_t k = 0; k < weight.length && at < count; ++k)
                dest[at++] = weight.bytes[k];
        }
        // What follows could join the last character taken (a combining mark, a contraction), unless
        // the table holds it too: the characters it holds are in no contraction with each other.
        if (i < text.size() && !holds(text[i]))
            return false;
        for (; at < count; ++at)
            dest[at] = 0;
        return true;
    }

    /// As tryPrefix for a line of UTF-8 bytes not yet folded: ASCII and the ideographs are decoded and
    /// folded on the way, so that a line need not be decoded whole for its first key bytes. False for
    /// any other character before the count bytes are written and right after them.
    bool tryUtf8Prefix(std::string_view bytes, std::uint8_t* dest, std::size_t count) const {
        return tryPrefixOf(bytes, dest, count, [this](std::string_view b, std::size_t& i, char16_t& c) {
            return nextOfUtf8(b, i, c);
        });
    }

    /// As tryUtf8Prefix for a line in a code page of sequences, looked up in its table.
    bool tryCodePagePrefix(std::string_view bytes, const ShortSequences& sequences, std::uint8_t* dest,
                           std::size_t count) const {
        return tryPrefixOf(bytes, dest, count, [&](std::string_view b, std::size_t& i, char16_t& c) {
            return nextOfSequences(b, sequences, i, c);
        });
    }

    /// The room that writeWhole and writeUtf8Whole need for a line of units code units or bytes.
    static constexpr std::size_t wholeKeyRoom(std::size_t units) { return units * sizeof(Weight::bytes); }

    /// Writes the whole primary key of text at dest, which has wholeKeyRoom(text.size()) bytes, and
    /// returns its length when the table holds every character of it; kLeftToIcuKey when ICU must
    /// build it.
    std::size_t writeWhole(std::u16string_view text, char* dest) const {
        if (!m_asciiUsable)
            return kLeftToIcuKey;
        std::size_t at = 0;
        for (const char16_t c : text) {
            if (!holds(c))
                return kLeftToIcuKey;
            at += put(c, dest + at);
        }
        return at;
    }

    /// As writeWhole for a line of UTF-8 bytes not yet folded.
    std::size_t writeUtf8Whole(std::string_view bytes, char* dest) const {
        return writeWholeOf(bytes, dest, [this](std::string_view b, std::size_t& i, char16_t& c) {
            return nextOfUtf8(b, i, c);
        });
    }

    /// As writeUtf8Whole for a line in a code page of sequences, looked up in its table.
    std::size_t writeCodePageWhole(std::string_view bytes, const ShortSequences& sequences,
                                   char* dest) const {
        return writeWholeOf(bytes, dest, [&](std::string_view b, std::size_t& i, char16_t& c) {
            return nextOfSequences(b, sequences, i, c);
        });
    }
    static constexpr std::size_t kLeftToIcuKey = SIZE_MAX;

private:
    static bool isHan(char16_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
    bool holds(char16_t c) const {
        return c < 0x80 || (m_hanUsable && isHan(c) && m_weights[c].length != kLeftToIcu);
    }
    // Writes all the bytes of c's weight to dest, the room of a longest weight, and gives their number.
    std::size_t put(char16_t c, char* dest) const {
        const Weight& weight = m_weights[c];
        std::memcpy(dest, weight.bytes, sizeof weight.bytes);
        return weight.length;
    }
    // Reads the character of bytes at i into c, folded, and moves i past it; false where the table does
    // not hold it. UTF-8 lead bytes E4 to E9 with two continuation bytes are always valid, U+4000 to
    // U+9FFF, and free of case.
    bool nextOfUtf8(std::string_view bytes, std::size_t& i, char16_t& c) const {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i;
        if (p[0] < 0x80) {
            c = static_cast<char16_t>(p[0] + (static_cast<unsigned char>(p[0] - 'A') < 26 ? 32 : 0));
            ++i;
            return true;
        }
        if (p[0] < 0xE4 || p[0] > 0xE9 || bytes.size() - i < 3 || (p[1] & 0xC0) != 0x80 ||
            (p[2] & 0xC0) != 0x80)
            return false;
        c = static_cast<char16_t>((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
        i += 3;
        return holds(c);
    }
    // As nextOfUtf8 for a code page's sequences: ASCII, lowered, and the ideographs.
    bool nextOfSequences(std::string_view bytes, const ShortSequences& sequences, std::size_t& i,
                         char16_t& c) const {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i;
        if (p[0] < 0x80 && sequences.single[p[0]] == p[0]) {
            c = static_cast<char16_t>(p[0] + (static_cast<unsigned char>(p[0] - 'A') < 26 ? 32 : 0));
            ++i;
            return true;
        }
        if (bytes.size() - i < 2)
            return false;
        c = sequences.pairs[std::size_t(p[0]) << 8 | p[1]];
        i += 2;
        return isHan(c) && holds(c);
    }
    template <class Next>
    bool tryPrefixOf(std::string_view bytes, std::uint8_t* dest, std::size_t count, Next next) const {
        if (!m_asciiUsable)
            return false;
        std::size_t at = 0, i = 0;
        char16_t c = 0;
        while (i < bytes.size() && at < count) {
            if (!next(bytes, i, c))
                return false;
            const Weight& weight = m_weights[c];
            for (std::uint8_t k = 0; k < weight.length && at < count; ++k)
                dest[at++] = weight.bytes[k];
        }
        if (i < bytes.size() && !next(bytes, i, c))
            return false;
        for (; at < count; ++at)
            dest[at] = 0;
        return true;
    }
    template <class Next> std::size_t writeWholeOf(std::string_view bytes, char* dest, Next next) const {
        if (!m_asciiUsable)
            return kLeftToIcuKey;
        std::size_t at = 0;
        char16_t c = 0;
        for (std::size_t i = 0; i < bytes.size();) {
            if (!next(bytes, i, c))
                return kLeftToIcuKey;
            at += put(c, dest + at);
        }
        return at;
    }
    void writePrefix(std::u16string_view text, std::uint8_t* dest, std::size_t count) const;
    bool agrees(std::u16string_view text, int32_t count) const;

    static constexpr std::uint8_t kLeftToIcu = 0xff;
    struct Weight {
        std::uint8_t bytes[7];
        std::uint8_t length;
    };
    const UCollator* m_primary;
    std::vector<Weight> m_weights;
    bool m_asciiUsable = false;
    bool m_hanUsable = false;
};

} // namespace quorin
