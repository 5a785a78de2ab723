#pragma once

#include "quorin/codepage.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

/// What a scan of a code page's sequences tells, the same for every CodePage of one converter.
struct CodePageTraits {
    OneWaySequences oneWay;
    bool byteLineBreaks = false;
    std::optional<LineBreakUnits> lineBreakUnits;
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

} // namespace quorin
