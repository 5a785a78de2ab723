#include "quorin/partition.h"

#include "linekey_p.h"

#include "linekeys_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/usererror.h"

#include <cstring>
#include <optional>
#include <string>

namespace quorin {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325u;
constexpr std::uint64_t kFnvPrime = 0x100000001b3u;

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = kFnvOffset;
    for (const char c : bytes)
        hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
    return hash;
}

// FNV-1a of the bytes with A-Z lowered, which is the equality key of most lines: it is never made.
std::uint64_t fnv1aLowered(std::string_view bytes) {
    std::uint64_t hash = kFnvOffset;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hash = (hash ^ (byte + (static_cast<unsigned char>(byte - 'A') < 26 ? 32u : 0u))) * kFnvPrime;
    }
    return hash;
}

// The finalizer of MurmurHash3: FNV-1a alone leaves the last bytes of a key to few bits, in the top
// as in the bottom, so that short lines that differ in their last letter would share a part.
std::uint64_t mixed(std::uint64_t hash) {
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdu;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53u;
    return hash ^ (hash >> 33);
}

std::uint64_t hashOfKey(std::string_view line, LineKeys& keys, std::string& key) {
    if (keys.equalityKeyIsLoweredLine(line))
        return mixed(fnv1aLowered(line));
    key.clear();
    keys.appendEqualityKey(line, key);
    return mixed(fnv1a(key));
}

// Each partition's lines are gathered before they are handed on: a sink's call a line would cost
// more than the hashing.
constexpr std::size_t kHeld = std::size_t(64) << 10;

} // namespace

std::uint64_t partitionHash(std::string_view line, const CodePage& codePage, const LineCollator& collator) {
    LineKeys keys(codePage, collator);
    std::string key;
    return hashOfKey(line, keys, key);
}

struct PartitionedSink::Impl {
    Impl(const CodePage& codePage, const LineCollator& collator)
        : keys(codePage, collator) {}

    void take(std::string_view line) {
        // By the line's key where lines are compared by one, so that lines of equal keys meet.
        const std::string_view compared = lineKeys ? lineKeys->keyOf(line, joined) : line;
        const std::size_t to = partitionOfHash(hashOfKey(compared, keys, key), sinks.size());
        std::vector<char>& out = held[to];
        out.insert(out.end(), line.begin(), line.end());
        out.insert(out.end(), lineBreak.begin(), lineBreak.end());
        if (out.size() >= kHeld) {
            sinks[to](out.data(), out.size());
            out.clear();
        }
    }

    LineKeys keys;
    std::optional<KeyExtractor> lineKeys;
    std::string key, joined;
    std::string lineBreak;
    std::vector<ByteSink> sinks;
    std::vector<std::vector<char>> held;
    std::string pending; // the start of a line whose break has not come yet
};

PartitionedSink::PartitionedSink(const CodePage& codePage, const LineCollator& collator,
                                 QByteArrayView lineBreak, std::vector<ByteSink> partitions,
                                 const LineKeyRule& lineKey) {
    if (!codePage.isAsciiCompatible())
        throw UserError(QStringLiteral("Partitioning needs a code page that keeps ASCII as it is"));
    if (partitions.empty() || lineBreak.isEmpty() || lineBreak.back() != '\n')
        throw UserError(
            QStringLiteral("Partitioning needs at least one partition and lines that end with LF"));
    m_impl = std::make_unique<Impl>(codePage, collator);
    if (!lineKey.isWholeLine())
        m_impl->lineKeys.emplace(lineKey, codePage);
    m_impl->lineBreak.assign(lineBreak.data(), static_cast<std::size_t>(lineBreak.size()));
    m_impl->sinks = std::move(partitions);
    m_impl->held.resize(m_impl->sinks.size());
}

PartitionedSink::~PartitionedSink() = default;

void PartitionedSink::write(const char* data, std::size_t size) {
    Impl& d = *m_impl;
    const std::size_t breakSize = d.lineBreak.size();
    const char* const end = data + size;
    while (data < end) {
        const auto* feed =
            static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
        if (!feed) {
            d.pending.append(data, end);
            return;
        }
        const char* const next = feed + 1;
        if (d.pending.empty()) {
            const auto length = static_cast<std::size_t>(next - data);
            d.take(std::string_view(data, length >= breakSize ? length - breakSize : 0));
        } else {
            d.pending.append(data, next);
            d.take(std::string_view(d.pending).substr(
                0, d.pending.size() >= breakSize ? d.pending.size() - breakSize : 0));
            d.pending.clear();
        }
        data = next;
    }
}

void PartitionedSink::flush() {
    Impl& d = *m_impl;
    // The engine ends every line with its break; a piece without one is still a line of its own.
    if (!d.pending.empty()) {
        const std::string line = std::move(d.pending);
        d.pending.clear();
        d.take(line);
    }
    for (std::size_t i = 0; i < d.sinks.size(); ++i) {
        if (!d.held[i].empty())
            d.sinks[i](d.held[i].data(), d.held[i].size());
        d.held[i].clear();
    }
}

} // namespace quorin
