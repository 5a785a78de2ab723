#pragma once

#include "runfile_p.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

struct Progress;

/// Runs merged at once: enough that a few passes cover any input, few enough that their read
/// buffers stay a small part of the memory allowed.
inline constexpr std::size_t kFanIn = 64;
/// The smallest read buffer of a run in a merge.
inline constexpr std::size_t kMinReadBuffer = std::size_t(1) << 16;

/// How many runs may be open at once: merged at once, and held before some are merged into one.
struct RunFiles {
    std::size_t fanIn = kFanIn;
    std::size_t held = 4 * kFanIn;

    /// What descriptors free files allow, a merge's file for its result included; never less than
    /// two runs merged at once, which a merge needs.
    static RunFiles within(std::size_t descriptors);
    /// What is left for a sorter's runs while fanIn of these are merged into it.
    RunFiles beside() const;
};

/// How the records of the runs come out of a merge.
enum class MergeOrder {
    ByKey,     ///< in recordBefore order, one record for each key: its first, with the counts of all summed
    ByKeyLast, ///< the same, each key's last record standing for it
    ByIndex,   ///< in the order of their indexes, every one
    ByCount,   ///< the highest counts first, equal counts in the order of their indexes, every one
};

/// Hands the records of runs to deliver in order, reading each run readBuffer bytes at a time;
/// counts them in progress (done and lines) where there is one. By key, each run holds a key once.
void mergeRuns(const std::vector<Run>& runs, std::size_t readBuffer, MergeOrder order, Progress* progress,
               const std::function<void(const Record&)>& deliver);

/// Merges the first runs into one, again and again, until at most files.fanIn are left, keeping their
/// order.
void reduceRuns(std::vector<Run>& runs, const std::string& directory, std::size_t readBuffer,
                MergeOrder order, Progress* progress, const RunFiles& files = {});

/// Records taken in any order and handed back by index or by count (MergeOrder::ByIndex or ByCount):
/// held in memory up to about budget bytes, and spilled in sorted runs to directory beyond it.
class RecordSorter {
public:
    RecordSorter(MergeOrder order, const std::string& directory, std::size_t budget, bool counted,
                 RunFiles files = {});

    void add(std::uint64_t index, std::string_view line, std::uint64_t count = 1);
    /// Hands every record taken to deliver in order; the sorter takes no more records.
    void deliver(std::size_t readBuffer, Progress* progress,
                 const std::function<void(const Record&)>& deliver);

private:
    struct Held {
        std::uint64_t index;
        std::uint64_t count;
        std::string line;
    };
    void sortHeld();
    void spillHeld();

    MergeOrder m_order;
    const std::string& m_directory;
    std::size_t m_budget;
    bool m_counted;
    RunFiles m_files;
    std::vector<Held> m_held;
    std::size_t m_heldBytes = 0;
    std::vector<Run> m_runs;
};

} // namespace quorin
