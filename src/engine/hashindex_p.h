#pragma once

#include "largearray.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <QHashFunctions>

namespace quorin {

/// The hash of size bytes at data by which lines and keys are found in a HashIndex.
inline std::uint64_t bytesHash(const void* data, std::size_t size) {
    return qHashBits(data, size, 0x51ed27);
}

/// Eight bytes with A-Z lowered, every other byte as it is.
inline std::uint64_t lowerAsciiLetters(std::uint64_t word) {
    constexpr std::uint64_t high = 0x8080808080808080u, ones = 0x0101010101010101u;
    const std::uint64_t low7 = word & ~high;
    const std::uint64_t atLeastA = low7 + ones * (0x80 - 'A'), aboveZ = low7 + ones * (0x7f - 'Z');
    return word | ((~word & (atLeastA ^ aboveZ) & high) >> 2);
}

/// A hash of size bytes at data with A-Z lowered, the same for bytes that differ only there: a key
/// that is a line's bytes with A-Z lowered is hashed from the line, never made. Eight bytes at a time.
inline std::uint64_t loweredBytesHash(const char* data, std::size_t size) {
    std::uint64_t hash = size * 0x9E3779B97F4A7C15u;
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + i, size - i < 8 ? size - i : 8);
        hash = (hash ^ lowerAsciiLetters(word)) * 0xff51afd7ed558ccdu;
        hash ^= hash >> 32;
    }
    hash *= 0xc4ceb9fe1a85ec53u;
    return hash ^ (hash >> 29);
}

/// True when a and b, of size bytes each, are equal once A-Z are lowered in both.
inline bool sameLoweredBytes(const char* a, const char* b, std::size_t size) {
    for (std::size_t i = 0; i < size; i += 8) {
        const std::size_t n = size - i < 8 ? size - i : 8;
        std::uint64_t x = 0, y = 0;
        std::memcpy(&x, a + i, n);
        std::memcpy(&y, b + i, n);
        if (x != y && lowerAsciiLetters(x) != lowerAsciiLetters(y))
            return false;
    }
    return true;
}

/// An open-addressing table of entries that the caller keeps, numbered from 0, each placed by its
/// 64-bit hash. A slot holds a tag of the hash beside the entry's number, so that a probe touches an
/// entry only where the tags agree. Finds identical lines and lines of equal keys alike.
class HashIndex {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    /// An empty table with room for entries.
    explicit HashIndex(std::size_t entries = 0) { reset(entries); }

    /// Empties the table and gives it room for entries.
    void reset(std::size_t entries) {
        std::size_t capacity = 16;
        while (capacity * 5 < entries * 8)
            capacity *= 2;
        m_slots.assign(capacity, 0);
        m_mask = capacity - 1;
        m_entries = 0;
    }

    /// Gives the table room for entries in all, rebuilt now from hashOf(each entry added so far)
    /// where it has less: one rebuild in place of the many of a table that grows by itself.
    template <class HashOf> void reserve(std::size_t entries, HashOf&& hashOf) {
        if (entries * 8 > m_slots.size() * 5)
            rebuild(entries, hashOf);
    }

    /// Fetches the first slot of hash into the cache, for a probe a few entries later.
    void prefetch(std::uint64_t hash) const { __builtin_prefetch(&m_slots[hash & m_mask]); }

    /// The entry in the first slot of hash, or kNone: what a later probe will most likely compare.
    std::uint32_t firstEntry(std::uint64_t hash) const {
        const std::uint64_t slot = m_slots[hash & m_mask];
        return slot ? static_cast<std::uint32_t>(slot & 0xffffffffu) - 1 : kNone;
    }

    /// The entry of hash for which same(entry) holds, or kNone once entry is added under hash; where
    /// the table would grow too full, it is rebuilt first from hashOf(each entry added so far).
    template <class Same, class HashOf>
    std::uint32_t findOrAdd(std::uint64_t hash, std::uint32_t entry, Same&& same, HashOf&& hashOf) {
        if ((m_entries + 1) * 8 > m_slots.size() * 5)
            grow(hashOf);
        const std::uint64_t tag = tagOf(hash);
        std::size_t pos = hash & m_mask;
        while (const std::uint64_t slot = m_slots[pos]) {
            const auto other = static_cast<std::uint32_t>(slot & 0xffffffffu) - 1;
            if ((slot >> 32) == tag && same(other))
                return other;
            pos = (pos + 1) & m_mask;
        }
        m_slots[pos] = tag << 32 | (std::uint64_t(entry) + 1);
        ++m_entries;
        return kNone;
    }

private:
    // The top bit is left out: a caller may have used it to share the entries between two tables.
    static std::uint64_t tagOf(std::uint64_t hash) { return (hash >> 32) & 0x7fffffffu; }

    template <class HashOf> void grow(HashOf& hashOf) { rebuild(m_entries * 2 + 1, hashOf); }

    template <class HashOf> void rebuild(std::size_t room, HashOf& hashOf) {
        LargeArray<std::uint64_t> old;
        old.swap(m_slots);
        const std::size_t entries = m_entries;
        reset(room);
        for (const std::uint64_t slot : old) {
            if (!slot)
                continue;
            const auto entry = static_cast<std::uint32_t>(slot & 0xffffffffu) - 1;
            std::size_t pos = hashOf(entry) & m_mask;
            while (m_slots[pos])
                pos = (pos + 1) & m_mask;
            m_slots[pos] = slot;
        }
        m_entries = entries;
    }

    LargeArray<std::uint64_t> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_entries = 0;
};

} // namespace quorin
