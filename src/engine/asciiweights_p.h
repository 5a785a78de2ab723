#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <unicode/ucol.h>

namespace quorin {

/// The primary-level key bytes of each ASCII character under one collator, for lines of ASCII alone:
/// where the key of such a line is the concatenation of its characters' bytes (no contraction, no
/// compression between neighbours), the table gives exactly ICU's bytes at a fraction of the cost.
class AsciiPrimaryWeights {
public:
    /// Builds the table for primary, a collator at primary strength, and checks it against ICU on
    /// every pair of characters and on longer lines; unusable when anything differs.
    explicit AsciiPrimaryWeights(const UCollator* primary);

    bool usable() const { return m_usable; }

    /// Writes the first count bytes of the primary key of text, which must be ASCII, to dest (zero
    /// bytes after a shorter key).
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
    struct Weight {
        std::uint8_t bytes[7];
        std::uint8_t length;
    };
    std::array<Weight, 128> m_weights{};
    bool m_usable = false;
};

} // namespace quorin
