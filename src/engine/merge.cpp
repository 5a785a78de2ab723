#include "merge_p.h"

#include "keybytes_p.h"
#include "quorin/dedupe.h"

#include <algorithm>

namespace quorin {

void mergeRuns(const std::vector<Run>& runs, std::size_t readBuffer, MergeOrder order, Progress* progress,
               const std::function<void(const Record&)>& deliver) {
    const bool byIndex = order == MergeOrder::ByIndex;
    std::vector<RunReader> readers;
    readers.reserve(runs.size());
    std::vector<Record> heads(runs.size());
    std::vector<std::size_t> heap;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        readers.emplace_back(runs[r], readBuffer);
        if (readers.back().next(heads[r]))
            heap.push_back(r);
    }
    // The heap's front is the smallest head.
    auto after = [&](std::size_t a, std::size_t b) {
        return byIndex ? heads[b].index < heads[a].index : recordBefore(heads[b], heads[a]);
    };
    std::make_heap(heap.begin(), heap.end(), after);
    std::string lastKey;
    bool any = false;
    std::uint64_t done = 0;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), after);
        const std::size_t r = heap.back();
        const Record& head = heads[r];
        if (byIndex || !any || compareKeys(head.key, lastKey) != 0) {
            if (!byIndex)
                lastKey.assign(head.key);
            any = true;
            deliver(head);
        }
        if (progress && (++done & 0xfff) == 0) {
            progress->done = done;
            progress->lines = done;
        }
        if (readers[r].next(heads[r]))
            std::push_heap(heap.begin(), heap.end(), after);
        else
            heap.pop_back();
    }
}

void reduceRuns(std::vector<Run>& runs, const std::string& directory, std::size_t readBuffer,
                MergeOrder order, Progress* progress) {
    while (runs.size() > kFanIn) {
        const std::vector<Run> group(runs.begin(), runs.begin() + kFanIn);
        RunWriter writer(directory);
        mergeRuns(group, readBuffer, order, progress,
                  [&](const Record& record) { writer.add(record.key, record.index, record.line); });
        runs.erase(runs.begin(), runs.begin() + kFanIn);
        runs.push_back(writer.finish());
    }
}

} // namespace quorin
