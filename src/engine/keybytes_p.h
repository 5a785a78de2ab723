#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorin {

/// The eight bytes at p as one number that orders as the bytes do.
inline std::uint64_t bigEndian64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

/// The four bytes at p as one number that orders as the bytes do.
inline std::uint32_t bigEndian32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}

/// Eight bytes of a key from at, as bigEndian64 has them; past the end of the key come zero bytes,
/// which sort below every byte of a key (a key holds no zero byte).
inline std::uint64_t keyChunk(std::string_view key, std::size_t at = 0) {
    std::uint8_t bytes[8] = {};
    if (at < key.size())
        std::memcpy(bytes, key.data() + at, std::min<std::size_t>(8, key.size() - at));
    return bigEndian64(bytes);
}

/// Negative, zero or positive as key a sorts before, equal to or after b, byte by byte.
inline int compareKeys(std::string_view a, std::string_view b) {
    const int c = a.empty() || b.empty() ? 0 : std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return c != 0 ? c : (a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0);
}

} // namespace quorin
