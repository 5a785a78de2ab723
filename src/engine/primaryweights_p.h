#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <unicode/ucol.h>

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

    /// True when every character of text is in the usable part of the table.
    bool covers(std::u16string_view text) const {
        char16_t any = 0;
        for (char16_t c : text)
            any |= c;
        if (any < 0x80)
            return m_asciiUsable;
        if (!m_asciiUsable || !m_hanUsable)
            return false;
        for (char16_t c : text) {
            if (c >= 0x80 && (!isHan(c) || m_weights[c].length == kLeftToIcu))
                return false;
        }
        return true;
    }

    /// Writes the first count bytes of the primary key of text, which the table must cover, to dest
    /// (zero bytes after a shorter key).
    void prefix(std::u16string_view text, std::uint8_t* dest, std::size_t count) const {
        std::size_t at = 0;
        for (std::size_t i = 0; i < text.size() && at < count; ++i) {
            const Weight& weight = m_weights[text[i]];
            for (std::uint8_t k = 0; k < weight.length && at < count; ++k)
                dest[at++] = weight.bytes[k];
        }
        for (; at < count; ++at)
            dest[at] = 0;
    }

private:
    static bool isHan(char16_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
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
