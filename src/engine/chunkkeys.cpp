/*
 * Builds, for the chosen lines of a chunk, a sort or equality key each, with the key bytes packed
 * into per-thread arenas, then orders those keyed lines. KeyArena copies keys into reusable 1 MiB
 * blocks and gives any key larger than a block a string of its own. ChunkKeys holds one builder
 * and one arena for each worker thread. Because build clears every arena first, key pointers from
 * an earlier build must not be used once the next build starts.
 */
#include "chunkkeys_p.h"

#include "hashindex_p.h"
#include "keybytes_p.h"
#include "quorin/usererror.h"
#include "threads_p.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorin {

namespace {

constexpr std::size_t kBlock = std::size_t(1) << 20;

} // namespace

bool KeyedLine::operator<(const KeyedLine& o) const {
    if (prefix != o.prefix)
        return prefix < o.prefix;
    const int c = compareKeys(keyView(), o.keyView());
    return c != 0 ? c < 0 : line < o.line;
}

const char* KeyArena::add(std::string_view key) {
    if (m_used == m_blocks.size() || m_blockUsed + key.size() > kBlock) {
        // A key longer than a block could never fit in one, so it is copied into its own string.
        if (key.size() > kBlock) {
            m_large.emplace_back(key);
            m_bytes += key.size();
            return m_large.back().data();
        }
        // After clear() the blocks stay allocated and are reused in order; a new block is
        // allocated only once every kept block is full.
        if (m_used < m_blocks.size())
            ++m_used;
        if (m_used == m_blocks.size())
            m_blocks.emplace_back(new char[kBlock]);
        m_blockUsed = 0;
    }
    char* at = m_blocks[m_used].get() + m_blockUsed;
    // An empty key copies nothing, yet still gets a pointer into the current block.
    if (!key.empty())
        std::memcpy(at, key.data(), key.size());
    m_blockUsed += key.size();
    m_bytes += key.size();
    return at;
}

const char* KeyArena::take(std::string& key) {
    if (key.size() <= kBlock)
        return add(key);
    m_bytes += key.size();
    m_large.push_back(std::move(key));
    key = std::string();
    return m_large.back().data();
}

void KeyArena::clear() {
    m_used = 0;
    m_blockUsed = 0;
    m_large.clear();
    m_bytes = 0;
}

ChunkKeys::ChunkKeys(const CodePage& codePage, const LineCollator& collator) {
    const unsigned threads = workerThreads();
    for (unsigned t = 0; t < threads; ++t)
        m_builders.emplace_back(codePage, collator);
    m_arenas.resize(threads);
}

void ChunkKeys::build(const char* text, const LargeArray<LineSpan>& lines,
                      const LargeArray<std::uint32_t>* chosen, KeyKind kind, std::vector<KeyedLine>& keyed) {
    const std::size_t count = chosen ? chosen->size() : lines.size();
    keyed.resize(count);
    for (KeyArena& arena : m_arenas)
        arena.clear();
    // Unthreaded, one piece covers every line and slot 0's builder and arena serve it all.
    const bool threaded = threadsFor(count) > 1 && m_builders.size() > 1;
    constexpr std::size_t kGrain = 2048;
    forPieces(count, threaded ? kGrain : count, [&](std::size_t from, std::size_t to) {
        const unsigned slot = threaded ? threadSlot() : 0;
        KeyArena& arena = m_arenas[slot];
        LineKeys& builder = m_builders[slot];
        std::string key;
        for (std::size_t i = from; i < to; ++i) {
            const std::uint32_t lineNumber = chosen ? (*chosen)[i] : static_cast<std::uint32_t>(i);
            const LineSpan line = lines[lineNumber];
            const std::string_view bytes(text + line.begin, line.length);
            key.clear();
            if (kind == KeyKind::Sort)
                builder.appendSortKey(bytes, key);
            else
                builder.appendEqualityKey(bytes, key);
            // KeyedLine holds a key's length as 32 bits.
            if (key.size() > UINT32_MAX)
                throw UserError(QStringLiteral("Cannot sort a line of %1 bytes past memory: its key is "
                                               "longer than 4 GiB")
                                    .arg(line.length));
            const auto keyLength = static_cast<std::uint32_t>(key.size());
            // Equality keys are ordered by their hash first, which is enough to bring equal keys
            // next to each other.
            const std::uint64_t prefix =
                kind == KeyKind::Sort ? keyChunk(key) : bytesHash(key.data(), key.size());
            keyed[i] = {prefix, arena.take(key), keyLength, lineNumber};
        }
    });
}

std::size_t ChunkKeys::arenaBytes() const {
    std::size_t bytes = 0;
    for (const KeyArena& arena : m_arenas)
        bytes += arena.bytes();
    return bytes;
}

void sortKeyed(std::vector<KeyedLine>& keyed) {
    // Keys tie only for the same line, so any sort gives the one order.
    if (threadsFor(keyed.size()) > 1)
        parallelSort(keyed.begin(), keyed.end());
    else
        std::sort(keyed.begin(), keyed.end());
}

} // namespace quorin
