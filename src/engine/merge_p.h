#pragma once

#include "runfile_p.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quorin {

struct Progress;

/// Runs merged at once: enough that a few passes cover any input, few enough that their read
/// buffers stay a small part of the memory allowed.
inline constexpr std::size_t kFanIn = 64;
/// The smallest read buffer of a run in a merge.
inline constexpr std::size_t kMinReadBuffer = std::size_t(1) << 16;

/// How the records of the runs come out of a merge.
enum class MergeOrder {
    ByKey,   ///< in recordBefore order, only the first record of each key
    ByIndex, ///< in the order of their indexes, every one
};

/// Hands the records of runs to deliver in order, reading each run readBuffer bytes at a time;
/// counts them in progress (done and lines) where there is one.
void mergeRuns(const std::vector<Run>& runs, std::size_t readBuffer, MergeOrder order, Progress* progress,
               const std::function<void(const Record&)>& deliver);

/// Merges the first runs into one, again and again, until at most kFanIn are left, keeping their order.
void reduceRuns(std::vector<Run>& runs, const std::string& directory, std::size_t readBuffer,
                MergeOrder order, Progress* progress);

} // namespace quorin
