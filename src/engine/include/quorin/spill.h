#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <QByteArrayView>

#include "quorin/dedupe.h"

namespace quorin {

/// What a long piece of work is doing, for a progress display.
enum class Phase { Reading, Sorting, Merging, Writing };

/// Counters the work updates as it goes and a progress display reads from another thread.
struct Progress {
    std::atomic<Phase> phase = Phase::Reading;
    std::atomic<std::uint64_t> lines = 0; ///< lines handled so far in this phase
    std::atomic<std::uint64_t> done = 0;  ///< of total, where total is known
    std::atomic<std::uint64_t> total = 0; ///< 0 when the size of the work is not known
};

/// Where and how far the work may go past memory.
struct SpillSettings {
    std::size_t bufferSize = std::size_t(1) << 30; ///< bytes of working memory to stay under
    std::string temporaryDirectory = "/tmp"; ///< where the runs that do not fit go, as the system's bytes
    bool keepOrder = false;                  ///< first-seen order instead of collation order
    std::uint64_t inputSize = 0;             ///< bytes the source will give, 0 when unknown
};

/// Fills buffer with up to size bytes of the input and returns how many; 0 at its end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

/// Writes to sink what writeDistinctLines (or, with keepOrder, writeFirstSeenLines) gives for all the
/// bytes source gives, holding about settings.bufferSize bytes at most: input that does not fit is
/// turned into sorted, de-duplicated runs in unnamed temporary files that are merged. Throws
/// UserError when a temporary file cannot be made or written, or when the source throws.
void writeDistinctLinesFrom(const ByteSource& source, const CodePage& codePage, const LineCollator& collator,
                            QByteArrayView lineBreak, const ByteSink& sink, const SpillSettings& settings,
                            DedupeCounts* counts = nullptr, Progress* progress = nullptr);

/// Hands to sink the first spelling of each distinct non-empty line of bytes (equal as
/// distinctLines has them equal) in the order lines first appear, each followed by lineBreak;
/// codePage must be ASCII-compatible.
void writeFirstSeenLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                         QByteArrayView lineBreak, const ByteSink& sink, DedupeCounts* counts = nullptr);

} // namespace quorin
