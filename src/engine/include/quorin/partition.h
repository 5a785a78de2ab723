#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <QByteArrayView>

#include "quorin/dedupe.h"

namespace quorin {

class CodePage;
class LineCollator;

/// The hash by which a line finds its partition: FNV-1a (64 bits) of the line's equality key (the
/// bytes that are equal for two lines exactly when the collator counts them as one line), put through
/// MurmurHash3's 64-bit finalizer. The same on every machine for the same build and ICU (and byte
/// order: the key of a line beyond ASCII and the common ideographs holds UTF-16 code units).
std::uint64_t partitionHash(std::string_view line, const CodePage& codePage, const LineCollator& collator);

/// The partition, from 0 to partitions - 1 (at most 2^32), of a line of that hash: the top 32 bits
/// of the hash times partitions, shifted down by 32.
inline std::size_t partitionOfHash(std::uint64_t hash, std::size_t partitions) {
    return static_cast<std::size_t>(((hash >> 32) * static_cast<std::uint64_t>(partitions)) >> 32);
}

/// The lines the engine writes, each followed by lineBreak, handed on each to the sink of the
/// partition its hash gives: equal lines from any input meet in the same partition, and each
/// partition of a sorted, distinct output is itself sorted and distinct; with a key, by the hash of
/// each line's key.
class PartitionedSink {
public:
    /// Throws UserError unless codePage is ASCII-compatible, lineBreak ends with a line feed and there
    /// is at least one partition.
    PartitionedSink(const CodePage& codePage, const LineCollator& collator, QByteArrayView lineBreak,
                    std::vector<ByteSink> partitions, const LineKeyRule& lineKey = {});
    PartitionedSink(const PartitionedSink&) = delete;
    PartitionedSink& operator=(const PartitionedSink&) = delete;
    ~PartitionedSink();

    /// Takes the next size bytes of the output, cut anywhere.
    void write(const char* data, std::size_t size);
    /// Hands what is held to the partitions; the last call, after the output's last byte.
    void flush();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quorin
