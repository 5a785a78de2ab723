#include "merge_p.h"

#include "keybytes_p.h"
#include "quorin/dedupe.h"

#include <algorithm>

namespace quorin {

namespace {

bool higherCount(const Record& a, const Record& b) {
    return a.count != b.count ? a.count > b.count : a.index < b.index;
}

// Descriptors left for what the engine does not count: a file a library opens on its own.
constexpr std::size_t kSpareDescriptors = 2;

} // namespace

RunFiles RunFiles::within(std::size_t descriptors) {
    const std::size_t room = descriptors > kSpareDescriptors ? descriptors - kSpareDescriptors : 0;
    RunFiles files;
    // Half for the runs merged at once, so that a sorter fed by their merge has the other half.
    files.fanIn = std::clamp<std::size_t>(room / 2, 2, kFanIn);
    files.held = std::clamp<std::size_t>(room > 0 ? room - 1 : 0, files.fanIn, 4 * kFanIn);
    return files;
}

RunFiles RunFiles::beside() const {
    const std::size_t room = held + 1 > fanIn ? held + 1 - fanIn : 0;
    RunFiles files;
    files.held = std::max<std::size_t>(room > 0 ? room - 1 : 0, 2);
    files.fanIn = std::clamp<std::size_t>(files.held, 2, fanIn);
    return files;
}

void mergeRuns(const std::vector<Run>& runs, std::size_t readBuffer, MergeOrder order, Progress* progress,
               const std::function<void(const Record&)>& deliver) {
    const bool byKey = order == MergeOrder::ByKey || order == MergeOrder::ByKeyLast;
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
        switch (order) {
        case MergeOrder::ByIndex:
            return heads[b].index < heads[a].index;
        case MergeOrder::ByCount:
            return higherCount(heads[b], heads[a]);
        default:
            return recordBefore(heads[b], heads[a]);
        }
    };
    std::make_heap(heap.begin(), heap.end(), after);
    // The runs whose heads are the records of one key: a run holds a key once, so they are all heads
    // at the same time, and their bytes stay where they are until their readers move on.
    std::vector<std::size_t> group;
    std::string lastKey;
    bool any = false;
    std::uint64_t done = 0;
    auto advance = [&](std::size_t r) {
        if (progress && (++done & 0xfff) == 0) {
            progress->done = done;
            progress->lines = done;
        }
        if (readers[r].next(heads[r])) {
            heap.push_back(r);
            std::push_heap(heap.begin(), heap.end(), after);
        }
    };
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), after);
        group.assign(1, heap.back());
        heap.pop_back();
        // A key again in the same run goes, as a line again in a chunk does.
        if (byKey && any && compareKeys(heads[group[0]].key, lastKey) == 0) {
            advance(group[0]);
            continue;
        }
        if (byKey) {
            Record merged = heads[group[0]];
            while (!heap.empty() && compareKeys(heads[heap.front()].key, merged.key) == 0) {
                std::pop_heap(heap.begin(), heap.end(), after);
                const Record& same = heads[heap.back()];
                merged.count += same.count;
                if (order == MergeOrder::ByKeyLast) {
                    merged.index = same.index;
                    merged.line = same.line;
                }
                group.push_back(heap.back());
                heap.pop_back();
            }
            lastKey.assign(merged.key);
            any = true;
            deliver(merged);
        } else {
            deliver(heads[group[0]]);
        }
        for (const std::size_t r : group)
            advance(r);
    }
}

void reduceRuns(std::vector<Run>& runs, const std::string& directory, std::size_t readBuffer,
                MergeOrder order, Progress* progress, const RunFiles& files) {
    const std::size_t fanIn = std::max<std::size_t>(files.fanIn, 2);
    while (runs.size() > fanIn) {
        const std::vector<Run> group(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(fanIn));
        RunWriter writer(directory, group.front().counted);
        mergeRuns(group, readBuffer, order, progress, [&](const Record& record) {
            writer.add(record.key, record.index, record.line, record.count);
        });
        runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(fanIn));
        runs.push_back(writer.finish());
    }
}

RecordSorter::RecordSorter(MergeOrder order, const std::string& directory, std::size_t budget, bool counted,
                           RunFiles files)
    : m_order(order)
    , m_directory(directory)
    , m_budget(budget)
    , m_counted(counted)
    , m_files(files) {}

void RecordSorter::add(std::uint64_t index, std::string_view line, std::uint64_t count) {
    m_held.push_back({index, count, std::string(line)});
    m_heldBytes += line.size() + sizeof(Held) + 32;
    if (m_heldBytes > m_budget)
        spillHeld();
}

void RecordSorter::sortHeld() {
    if (m_order == MergeOrder::ByCount) {
        std::sort(m_held.begin(), m_held.end(), [](const Held& a, const Held& b) {
            return a.count != b.count ? a.count > b.count : a.index < b.index;
        });
    } else {
        std::sort(m_held.begin(), m_held.end(),
                  [](const Held& a, const Held& b) { return a.index < b.index; });
    }
}

void RecordSorter::spillHeld() {
    sortHeld();
    RunWriter writer(m_directory, m_counted);
    for (const Held& held : m_held)
        writer.add({}, held.index, held.line, held.count);
    m_runs.push_back(writer.finish());
    m_held.clear();
    m_heldBytes = 0;
    // Each run holds a file open, and a small budget makes one for every few lines: they are
    // merged as the sorted runs are, so that open files stay few whatever the input.
    if (m_runs.size() >= m_files.held)
        reduceRuns(m_runs, m_directory, kMinReadBuffer, m_order, nullptr, m_files);
}

void RecordSorter::deliver(std::size_t readBuffer, Progress* progress,
                           const std::function<void(const Record&)>& deliver) {
    if (m_runs.empty()) {
        sortHeld();
        for (const Held& held : m_held)
            deliver({{}, held.index, held.line, held.count});
        m_held.clear();
        return;
    }
    if (!m_held.empty())
        spillHeld();
    reduceRuns(m_runs, m_directory, readBuffer, m_order, progress, m_files);
    mergeRuns(m_runs, readBuffer, m_order, progress, deliver);
    m_runs.clear();
}

} // namespace quorin
