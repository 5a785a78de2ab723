#include "merge_p.h"

#include "keybytes_p.h"
#include "quorin/dedupe.h"
#include "threads_p.h"

#include <algorithm>
#include <memory>
#include <optional>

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

// A run's record at the head of a merge, with its line's folded text and full key once a tie of
// prefixes needed them.
struct Head {
    Record record;
    std::uint64_t lead = 0; // the key's first bytes, which decide most comparisons
    std::u16string folded;
    std::string fullKey;
    bool hasFolded = false, keyed = false;

    void moved() { hasFolded = keyed = false; }
};

// The order of a merge's heads: by key, then place; by place; or by count. Where keys are prefixes,
// lines whose prefixes tie are ordered as the ties of a chunk are in memory: one text once folded is
// one key, else their full keys decide.
class HeadOrder {
public:
    HeadOrder(MergeOrder order, const std::vector<Run>& runs)
        : m_order(order)
        , m_prefixed(runs.empty() ? nullptr : runs.front().prefixed.get()) {}

    bool byKey() const { return m_order == MergeOrder::ByKey || m_order == MergeOrder::ByKeyLast; }
    bool prefixed() const { return m_prefixed; }

    int compareKeys(Head& a, Head& b) {
        if (a.lead != b.lead)
            return a.lead < b.lead ? -1 : 1;
        const int c = quorin::compareKeys(a.record.key, b.record.key);
        if (c != 0 || !m_prefixed || a.record.line == b.record.line)
            return c;
        fold(a);
        fold(b);
        if (a.folded == b.folded)
            return 0;
        keyOf(a);
        keyOf(b);
        return quorin::compareKeys(a.fullKey, b.fullKey);
    }

    bool before(Head& a, Head& b) {
        switch (m_order) {
        case MergeOrder::ByIndex:
            return a.record.index < b.record.index;
        case MergeOrder::ByCount:
            return higherCount(a.record, b.record);
        default:
            break;
        }
        const int c = compareKeys(a, b);
        return c != 0 ? c < 0 : a.record.index < b.record.index;
    }

private:
    LineFullKeys& keys() {
        if (!m_keys)
            m_keys.emplace(*m_prefixed);
        return *m_keys;
    }
    void fold(Head& head) {
        if (!head.hasFolded)
            keys().fold(head.record.line, head.folded);
        head.hasFolded = true;
    }
    void keyOf(Head& head) {
        if (!head.keyed)
            keys().keyOf(head.folded, head.fullKey);
        head.keyed = true;
    }

    MergeOrder m_order;
    const PrefixOrder* m_prefixed;
    std::optional<LineFullKeys> m_keys;
};

// Merges the runs whose first records stand in heads (live: those that have one) into take, in order's
// order; by key, one record for each key: its first (its last for ByKeyLast) with the counts of all
// summed. next(r) reads run r's next record into heads[r] and says whether the merge takes it; read()
// is called for every record taken from a run.
template <class Next, class Read, class Take>
void mergeHeads(std::vector<Head>& heads, std::vector<std::size_t> live, MergeOrder mergeOrder,
                const std::vector<Run>& runs, Next next, Read read, Take take) {
    HeadOrder order(mergeOrder, runs);
    std::vector<std::size_t>& heap = live;
    // The heap's front is the smallest head.
    auto after = [&](std::size_t a, std::size_t b) { return order.before(heads[b], heads[a]); };
    for (const std::size_t r : heap)
        heads[r].lead = keyChunk(heads[r].record.key);
    std::make_heap(heap.begin(), heap.end(), after);
    auto advance = [&](std::size_t r) {
        read();
        heads[r].moved();
        if (next(r)) {
            heads[r].lead = keyChunk(heads[r].record.key);
            heap.push_back(r);
            std::push_heap(heap.begin(), heap.end(), after);
        }
    };
    // The runs whose heads are the records of one key: a run holds a key once, so they are all heads
    // at the same time, and their bytes stay where they are until their readers move on.
    std::vector<std::size_t> group;
    Head last;
    std::string lastKey, lastLine;
    bool any = false;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), after);
        const std::size_t first = heap.back();
        heap.pop_back();
        if (!order.byKey()) {
            take(heads[first].record);
            advance(first);
            continue;
        }
        // A key again in the same run goes, as a line again in a chunk does.
        if (any && order.compareKeys(heads[first], last) == 0) {
            advance(first);
            continue;
        }
        group.assign(1, first);
        Record merged = heads[first].record;
        while (!heap.empty() && order.compareKeys(heads[heap.front()], heads[first]) == 0) {
            std::pop_heap(heap.begin(), heap.end(), after);
            const Record& same = heads[heap.back()].record;
            merged.count += same.count;
            if (mergeOrder == MergeOrder::ByKeyLast) {
                merged.index = same.index;
                merged.line = same.line;
            }
            group.push_back(heap.back());
            heap.pop_back();
        }
        lastKey.assign(merged.key);
        last.record.key = lastKey;
        last.lead = heads[first].lead;
        if (order.prefixed()) {
            lastLine.assign(heads[first].record.line);
            last.record.line = lastLine;
            last.moved();
            if (heads[first].hasFolded) {
                last.folded = heads[first].folded;
                last.hasFolded = true;
            }
            if (heads[first].keyed) {
                last.fullKey = heads[first].fullKey;
                last.keyed = true;
            }
        }
        any = true;
        take(merged);
        for (const std::size_t r : group)
            advance(r);
    }
}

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
// lower are all below it, and are not read. Where keys are prefixes, the bounds are too: records of
// one prefix fall in one range.
void mergeRange(const std::vector<Run>& runs, bool keepLast, const std::string_view* lower,
                const std::string_view* upper, RangeOut& out) {
    std::vector<RunReader> readers;
    readers.reserve(runs.size());
    std::vector<Head> heads(runs.size());
    std::vector<std::size_t> live;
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
        Record& head = heads[r].record;
        bool any = readers.back().next(head);
        while (any && lower && compareKeys(head.key, *lower) < 0)
            any = readers.back().next(head);
        if (any && belowUpper(head))
            live.push_back(r);
    }
    mergeHeads(
        heads, std::move(live), keepLast ? MergeOrder::ByKeyLast : MergeOrder::ByKey, runs,
        [&](std::size_t r) { return readers[r].next(heads[r].record) && belowUpper(heads[r].record); },
        [&] { ++out.read; }, [&](const Record& record) { out.add(record); });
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
    std::vector<Head> heads(runs.size());
    std::vector<std::size_t> live;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        readers.emplace_back(runs[r], readBuffer);
        if (readers.back().next(heads[r].record))
            live.push_back(r);
    }
    std::uint64_t done = 0;
    mergeHeads(
        heads, std::move(live), order, runs, [&](std::size_t r) { return readers[r].next(heads[r].record); },
        [&] {
            if (progress && (++done & 0xfff) == 0) {
                progress->done = done;
                progress->lines = done;
            }
        },
        deliver);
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
        runs.back().prefixed = group.front().prefixed;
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
