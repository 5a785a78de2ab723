#include "merge_p.h"

#include "keybytes_p.h"
#include "quorin/dedupe.h"
#include "threads_p.h"

#include <algorithm>
#include <memory>

// Qt's keyword macro emit is a name of oneTBB's own.
#pragma push_macro("emit")
#undef emit
#include <tbb/parallel_pipeline.h>
#pragma pop_macro("emit")

namespace quorin {

namespace {

bool higherCount(const Record& a, const Record& b) {
    return a.count != b.count ? a.count > b.count : a.index < b.index;
}

// Descriptors left for what the engine does not count: a file a library opens on its own.
constexpr std::size_t kSpareDescriptors = 2;

// Below this many marks in all the runs a merge stays on one thread: the ranges would be few and small.
constexpr std::size_t kRangedMarks = 16;
// What a range's reader of a run reads at a time: a range holds a small share of each run.
constexpr std::size_t kRangeReadBuffer = std::size_t(32) << 10;

// The records a range of keys gives, in the order they are delivered, and the records read for them.
struct RangeOut {
    struct Held {
        std::uint64_t index, count;
        std::size_t at;
        std::uint32_t keySize, lineSize;
    };
    std::string bytes;
    std::vector<Held> records;
    std::uint64_t read = 0;

    void add(const Record& record) {
        records.push_back({record.index, record.count, bytes.size(),
                           static_cast<std::uint32_t>(record.key.size()),
                           static_cast<std::uint32_t>(record.line.size())});
        bytes.append(record.key);
        bytes.append(record.line);
    }
    Record at(const Held& held) const {
        const char* key = bytes.data() + held.at;
        return {{key, held.keySize}, held.index, {key + held.keySize, held.lineSize}, held.count};
    }
};

// Merges by key, as mergeRuns does, the records of runs whose keys are at least lower and below upper
// (from the first, or to the last, where null) into out. A run's records before its last mark below
// lower are all below it, and are not read.
void mergeRange(const std::vector<Run>& runs, bool keepLast, const std::string_view* lower,
                const std::string_view* upper, RangeOut& out) {
    std::vector<RunReader> readers;
    readers.reserve(runs.size());
    std::vector<Record> heads(runs.size());
    std::vector<std::size_t> heap;
    auto belowUpper = [&](const Record& record) { return !upper || compareKeys(record.key, *upper) < 0; };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::vector<RunMark>& marks = *runs[r].marks;
        const auto from =
            lower
                ? std::partition_point(marks.begin(), marks.end(),
                                       [&](const RunMark& mark) { return compareKeys(mark.key, *lower) < 0; })
                : marks.begin();
        if (from != marks.begin())
            readers.emplace_back(runs[r], kRangeReadBuffer, *(from - 1));
        else
            readers.emplace_back(runs[r], kRangeReadBuffer);
        bool any = readers.back().next(heads[r]);
        while (any && lower && compareKeys(heads[r].key, *lower) < 0)
            any = readers.back().next(heads[r]);
        if (any && belowUpper(heads[r]))
            heap.push_back(r);
    }
    auto after = [&](std::size_t a, std::size_t b) { return recordBefore(heads[b], heads[a]); };
    std::make_heap(heap.begin(), heap.end(), after);
    std::vector<std::size_t> group;
    std::string lastKey;
    bool any = false;
    auto advance = [&](std::size_t r) {
        ++out.read;
        if (readers[r].next(heads[r]) && belowUpper(heads[r])) {
            heap.push_back(r);
            std::push_heap(heap.begin(), heap.end(), after);
        }
    };
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), after);
        group.assign(1, heap.back());
        heap.pop_back();
        if (any && compareKeys(heads[group[0]].key, lastKey) == 0) {
            advance(group[0]);
            continue;
        }
        Record merged = heads[group[0]];
        while (!heap.empty() && compareKeys(heads[heap.front()].key, merged.key) == 0) {
            std::pop_heap(heap.begin(), heap.end(), after);
            const Record& same = heads[heap.back()];
            merged.count += same.count;
            if (keepLast) {
                merged.index = same.index;
                merged.line = same.line;
            }
            group.push_back(heap.back());
            heap.pop_back();
        }
        lastKey.assign(merged.key);
        any = true;
        out.add(merged);
        for (const std::size_t r : group)
            advance(r);
    }
}

// Merges runs by key as mergeRuns does, split at keys of their marks into ranges that are merged on
// the arena's threads, each on its own, and delivered in order; false, having done nothing, where
// the runs are too few or too small for it. A key's records all fall in one range, so the result is
// the one merge's.
bool mergeRunsInRanges(const std::vector<Run>& runs, std::size_t readBuffer, bool keepLast,
                       Progress* progress, const std::function<void(const Record&)>& deliver) {
    const unsigned threads = workerThreads();
    if (threads < 2 || runs.size() < 2)
        return false;
    std::vector<std::string_view> keys;
    std::uint64_t bytes = 0;
    for (const Run& run : runs) {
        if (!run.marks)
            return false;
        for (const RunMark& mark : *run.marks)
            keys.push_back(mark.key);
        bytes += run.bytes;
    }
    if (keys.size() < kRangedMarks)
        return false;
    std::sort(keys.begin(), keys.end(),
              [](std::string_view a, std::string_view b) { return compareKeys(a, b) < 0; });
    // Enough ranges to keep every thread busy to the end; small enough that the ranges in flight,
    // two a thread, hold a few read buffers' worth each.
    const std::size_t rangeBytes = 8 * readBuffer;
    const std::size_t ranges =
        std::min<std::size_t>(std::max<std::uint64_t>(4 * threads, bytes / rangeBytes), keys.size() / 2);
    std::vector<std::string_view> splitters;
    for (std::size_t i = 1; i < ranges; ++i) {
        const std::string_view key = keys[i * keys.size() / ranges];
        if (splitters.empty() || compareKeys(splitters.back(), key) < 0)
            splitters.push_back(key);
    }
    const std::size_t count = splitters.size() + 1;
    std::size_t next = 0;
    std::uint64_t done = 0;
    const auto ranged = tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                                            [&](tbb::flow_control& control) -> std::size_t {
                                                                const TaskBounds bounds;
                                                                if (next == count)
                                                                    control.stop();
                                                                return next == count ? 0 : next++;
                                                            });
    // The ranges' results stay here and only their numbers pass between the stages: a number is
    // handed over inside the pipeline's token, where an object would be moved into a buffer of the
    // library's after the stage has ended, which the thread sanitizer cannot see ordered.
    std::vector<std::unique_ptr<RangeOut>> outs(count);
    const auto merged =
        tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel, [&](std::size_t range) {
            const TaskBounds bounds;
            outs[range] = std::make_unique<RangeOut>();
            mergeRange(runs, keepLast, range == 0 ? nullptr : &splitters[range - 1],
                       range + 1 == count ? nullptr : &splitters[range], *outs[range]);
            return range;
        });
    const auto delivered =
        tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, [&](std::size_t range) {
            const TaskBounds bounds;
            const std::unique_ptr<RangeOut> out = std::move(outs[range]);
            for (const RangeOut::Held& held : out->records)
                deliver(out->at(held));
            done += out->read;
            if (progress) {
                progress->done = done;
                progress->lines = done;
            }
        });
    { const TaskBounds before; }
    tbb::parallel_pipeline(2 * threads, ranged & merged & delivered);
    const TaskBounds after;
    return true;
}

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
    if (byKey && mergeRunsInRanges(runs, readBuffer, order == MergeOrder::ByKeyLast, progress, deliver))
        return;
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
