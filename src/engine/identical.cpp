#include "identical_p.h"

#include <algorithm>
#include <cstring>

#include <QHashFunctions>

namespace quorin {

namespace {

template <class Unit> bool sameLine(const Unit* text, LineSpan a, LineSpan b) {
    return a.length == b.length && std::memcmp(text + a.begin, text + b.begin, a.length * sizeof(Unit)) == 0;
}

} // namespace

// Identical lines are duplicates whatever the collation says, and are far cheaper to find by hash
// than by collation keys; only the first of each goes on to the keys.
template <class Unit>
LargeArray<std::uint32_t> firstOfIdentical(const Unit* text, const LargeArray<LineSpan>& lines) {
    std::size_t capacity = 16;
    while (capacity * 5 < lines.size() * 8)
        capacity *= 2;
    const std::size_t mask = capacity - 1;
    LargeArray<std::uint64_t> table(capacity, 0); // hash tag << 32 | (line + 1); 0 is empty
    LargeArray<std::uint32_t> firsts;
    firsts.reserve(lines.size());
    // The table is far larger than the caches: hashes are taken a batch ahead and their slots
    // fetched while the batch before is probed.
    constexpr std::size_t kBatch = 16;
    std::uint64_t hashes[kBatch];
    const std::size_t count = lines.size();
    for (std::size_t batch = 0; batch < count; batch += kBatch) {
        const std::size_t size = std::min(kBatch, count - batch);
        for (std::size_t k = 0; k < size; ++k) {
            const LineSpan line = lines[batch + k];
            hashes[k] = qHashBits(text + line.begin, line.length * sizeof(Unit), 0x51ed27);
            __builtin_prefetch(&table[hashes[k] & mask]);
        }
        for (std::size_t k = 0; k < size; ++k) {
            const auto i = static_cast<std::uint32_t>(batch + k);
            const LineSpan line = lines[i];
            const std::uint64_t tag = hashes[k] >> 32;
            std::size_t pos = hashes[k] & mask;
            bool seen = false;
            while (const std::uint64_t slot = table[pos]) {
                if ((slot >> 32) == tag && sameLine(text, lines[(slot & 0xffffffffu) - 1], line)) {
                    seen = true;
                    break;
                }
                pos = (pos + 1) & mask;
            }
            if (!seen) {
                table[pos] = tag << 32 | (i + 1);
                firsts.push_back(i);
            }
        }
    }
    return firsts;
}

template LargeArray<std::uint32_t> firstOfIdentical(const char*, const LargeArray<LineSpan>&);
template LargeArray<std::uint32_t> firstOfIdentical(const char16_t*, const LargeArray<LineSpan>&);

} // namespace quorin
