#pragma once

#include "chunkkeys_p.h"
#include "dropped_p.h"
#include "hashindex_p.h"
#include "merge_p.h"
#include "output_p.h"
#include "quorin/dedupe.h"
#include "runfile_p.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <QByteArrayView>

namespace quorin {

/// Hands to sink the first spelling of each distinct non-empty line of bytes (equal as distinctLines
/// has them equal) in the order lines first appear, each followed by lineBreak (given as ASCII), and
/// a cut code unit at the end last; codePage must have lines found in its code units.
void writeFirstSeenLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                         QByteArrayView lineBreak, const ByteSink& sink, DedupeCounts* counts = nullptr,
                         const LineKeyRule& key = {}, WrittenLines* written = nullptr);

/// Of the lines of a chunk with equal keys, the first in line order, kept in place; keyed holds
/// equality keys with their hashes, and comes out with sort prefixes. index is room for the table.
void keepFirstOfEqualKeys(std::vector<KeyedLine>& keyed, HashIndex& index);

/// Writes to out the lines of runs (sorted by key, each holding the first line of a key in its chunk)
/// that come first of their key in the whole input, in the order of the input; holds about budget
/// bytes, and spills what it holds in runs in directory. The runs are given back once read.
void writeFirstSeenOfRuns(std::vector<Run>& runs, const std::string& directory, std::size_t readBuffer,
                          std::size_t budget, LineWriter& out, Progress* progress, RunFiles files = {},
                          const std::function<void(std::uint64_t)>& wrote = {});

} // namespace quorin
