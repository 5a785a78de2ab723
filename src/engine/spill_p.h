#pragma once

#include "quorin/dedupe.h"

namespace quorin {

class ScratchFile;

class ChunkReader;

/// The share of a chunk's bytes that its keys are taken to need until one chunk has measured it.
inline constexpr double kFirstKeyFactor = 2.5;

/// What a line of a chunk costs beyond its bytes and its key, as options have the chunk worked on.
std::size_t spilledMemoryPerLine(const DedupeOptions& options);

/// Works past memory on the input that reader has begun to read (its first chunk read with
/// kFirstKeyFactor, and not the whole input): sorted, de-duplicated runs of each chunk go to scratch
/// files, merged into sink as options ask. The code page must have lines found in its code units
/// (CodePage::lineBreakUnits). Where options ask for the dropped lines, copy holds the whole input.
DedupeCounts dedupeSpilled(ChunkReader& reader, const ByteSink& sink, const DedupeOptions& options,
                           Progress& progress, const ScratchFile* copy = nullptr);

} // namespace quorin
