#pragma once

#include "largearray.h"
#include "linekeys_p.h"
#include "linesplit_p.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quorin {

class CodePage;
class LineCollator;

enum class KeyKind {
    Sort,    ///< collation keys, which order lines
    Equality ///< cheaper keys that are equal exactly when the collation keys are
};

/// A key made for one line of a chunk in memory: a sort key's first eight bytes (which decide most
/// comparisons), or an equality key's hash, beside the key and the line's number in the chunk.
struct KeyedLine {
    std::uint64_t prefix;
    const char* key;
    std::uint32_t keyLength;
    std::uint32_t line;

    std::string_view keyView() const { return {key, keyLength}; }
    bool operator<(const KeyedLine& o) const;
};

/// Keys packed into blocks that are kept for the next chunk: a growing string would move its keys,
/// and would hold up to twice their size while it grows.
class KeyArena {
public:
    /// A copy of key that stays where it is until clear().
    const char* add(std::string_view key);
    /// The same for a key that may be taken from its string: a large one is, not copied.
    const char* take(std::string& key);
    void clear();
    /// The bytes of the keys held.
    std::size_t bytes() const { return m_bytes; }

private:
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<std::string> m_large;
    std::size_t m_used = 0, m_blockUsed = 0, m_bytes = 0;
};

/// The keys of a chunk's lines, built on the arena's threads into arenas of their own; an equality key
/// gets its hash in place of the prefix, taken on the same threads.
class ChunkKeys {
public:
    ChunkKeys(const CodePage& codePage, const LineCollator& collator);

    /// Replaces keyed by the keys of the chosen lines of text (all of them when chosen is null), in
    /// the order of chosen.
    void build(const char* text, const LargeArray<LineSpan>& lines, const LargeArray<std::uint32_t>* chosen,
               KeyKind kind, std::vector<KeyedLine>& keyed);

    /// The bytes of the keys of the last build.
    std::size_t arenaBytes() const;

private:
    std::vector<LineKeys> m_builders;
    std::vector<KeyArena> m_arenas;
};

/// Sorts keyed by key, then line, on the arena's threads.
void sortKeyed(std::vector<KeyedLine>& keyed);

} // namespace quorin
