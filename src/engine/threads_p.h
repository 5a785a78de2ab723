#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "largearray.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORIN_THREAD_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define QUORIN_THREAD_SANITIZER 1
#endif

#if defined(QUORIN_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace quorin {

#if defined(QUORIN_THREAD_SANITIZER)
// The system's oneTBB is built without ThreadSanitizer, which therefore sees neither that a task
// starts after it was handed out nor that a wait returns after the tasks end, and takes every hand-over
// for a race. Every piece of work and every wait tells it so here, all through one address: pieces
// that run at the same time stay unordered, so a race between them is still found.
inline char tasksInOrder;
struct TaskBounds {
    TaskBounds() { __tsan_acquire(&tasksInOrder); }
    ~TaskBounds() { __tsan_release(&tasksInOrder); }
    TaskBounds(const TaskBounds&) = delete;
    TaskBounds& operator=(const TaskBounds&) = delete;
};
#else
// Not trivial, so that a bound that does nothing is no unused variable.
struct TaskBounds {
    TaskBounds() {}
    ~TaskBounds() {}
    TaskBounds(const TaskBounds&) = delete;
    TaskBounds& operator=(const TaskBounds&) = delete;
};
#endif

/// How many threads the work may go to: those of the arena it runs in (every core outside one).
inline unsigned workerThreads() {
    return static_cast<unsigned>(std::max(1, tbb::this_task_arena::max_concurrency()));
}

/// The slot of the thread running now, below workerThreads(): which of the per-thread builders,
/// arenas and converters it uses. A piece of work waits on nothing, so no other piece can run on
/// the same thread in the middle of it.
inline unsigned threadSlot() {
    const int slot = tbb::this_task_arena::current_thread_index();
    return slot < 0 ? 0u : static_cast<unsigned>(slot);
}

/// Below this many lines the work stays on one thread: sharing it out costs more than it saves.
inline constexpr std::size_t kThreadedLines = 4096;

/// How many threads the work on count lines goes to.
inline unsigned threadsFor(std::size_t count) {
    return count > kThreadedLines ? workerThreads() : 1u;
}

/// Calls work(from, to) for pieces of [begin, end), on the arena's threads where the range is longer
/// than grain; a failure is rethrown here.
template <class Work> void forRange(std::size_t begin, std::size_t end, std::size_t grain, Work&& work) {
    if (end <= begin + grain || workerThreads() < 2) {
        if (end > begin)
            work(begin, end);
        return;
    }
    { const TaskBounds before; }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, grain),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          const TaskBounds bounds;
                          work(range.begin(), range.end());
                      });
    const TaskBounds after;
}

/// The same for pieces of [0, count).
template <class Work> void forPieces(std::size_t count, std::size_t grain, Work&& work) {
    forRange(0, count, grain, std::forward<Work>(work));
}

/// Calls work(piece) for each of pieces, each on a thread of its own where there are threads.
template <class Work> void forEachPiece(std::size_t pieces, Work&& work) {
    if (pieces < 2 || workerThreads() < 2) {
        for (std::size_t piece = 0; piece < pieces; ++piece)
            work(piece);
        return;
    }
    { const TaskBounds before; }
    tbb::parallel_for(std::size_t(0), pieces, [&](std::size_t piece) {
        const TaskBounds bounds;
        work(piece);
    });
    const TaskBounds after;
}

/// Faults in the pages of size bytes of fresh memory at data on the arena's threads: the kernel
/// zeroes each page on its first touch, and on one thread that took a good part of a large run.
inline void touchPages(char* data, std::size_t size) {
    constexpr std::size_t kPage = 4096;
    forPieces((size + kPage - 1) / kPage, 512, [&](std::size_t from, std::size_t to) {
        for (std::size_t page = from; page < to; ++page)
            data[page * kPage] = 0;
    });
}

/// count value-initialised elements whose pages were first touched on the arena's threads, so that
/// only the filling with zeroes is left to this one.
template <class T> LargeArray<T> touchedLargeArray(std::size_t count) {
    LargeArray<T> array;
    array.reserve(count);
    if (LargeArrayAllocator<T>::isLarge(count))
        touchPages(reinterpret_cast<char*>(array.data()), count * sizeof(T));
    array.resize(count);
    return array;
}

/// The same left uninitialised, for an array the caller writes whole: no pass over it on one thread.
template <class T> LargeArray<T> uninitialisedLargeArray(std::size_t count) {
    static_assert(std::is_trivially_default_constructible_v<T>);
    LargeArray<T> array;
    array.reserve(count);
    if (LargeArrayAllocator<T>::isLarge(count))
        touchPages(reinterpret_cast<char*>(array.data()), count * sizeof(T));
    const LeftUninitialised leftAlone;
    array.resize(count);
    return array;
}

/// The runs of two or more elements in a row among count for which same(first, other) holds between
/// the first of the run and each other, as (begin, end), in order; found in pieces on the arena's
/// threads, each piece leaving a run that began before it to the piece where it began.
template <class Same>
std::vector<std::pair<std::size_t, std::size_t>> runsOfEqual(std::size_t count, Same&& same) {
    constexpr std::size_t kPiece = std::size_t(1) << 16;
    const std::size_t pieces = std::clamp<std::size_t>(count / kPiece, 1, std::size_t(4) * workerThreads());
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> found(pieces);
    forEachPiece(pieces, [&](std::size_t p) {
        const std::size_t from = count / pieces * p, to = p + 1 == pieces ? count : count / pieces * (p + 1);
        std::size_t i = from;
        while (i > 0 && i < to && same(i - 1, i))
            ++i;
        while (i < to) {
            std::size_t end = i + 1;
            while (end < count && same(i, end))
                ++end;
            if (end - i > 1)
                found[p].emplace_back(i, end);
            i = end;
        }
    });
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (auto& piece : found)
        runs.insert(runs.end(), piece.begin(), piece.end());
    return runs;
}

/// value(i) for each i below count where keep(i) holds, in order: each block is counted, then
/// written from where the blocks before it end, on the arena's threads.
template <class T, class Keep, class Value>
LargeArray<T> keptInOrder(std::size_t count, Keep&& keep, Value&& value) {
    constexpr std::size_t kBlock = std::size_t(1) << 16;
    const std::size_t blocks = (count + kBlock - 1) / kBlock;
    std::vector<std::size_t> starts(blocks + 1, 0);
    forEachPiece(blocks, [&](std::size_t b) {
        std::size_t kept = 0;
        for (std::size_t i = b * kBlock, to = std::min(count, i + kBlock); i < to; ++i)
            kept += keep(i) ? 1 : 0;
        starts[b + 1] = kept;
    });
    for (std::size_t b = 0; b < blocks; ++b)
        starts[b + 1] += starts[b];
    LargeArray<T> result = uninitialisedLargeArray<T>(starts[blocks]);
    forEachPiece(blocks, [&](std::size_t b) {
        std::size_t at = starts[b];
        for (std::size_t i = b * kBlock, to = std::min(count, i + kBlock); i < to; ++i) {
            if (keep(i))
                result[at++] = value(i);
        }
    });
    return result;
}

/// Which of shares tables a hash goes to, by its top bits: a table's slots go by the low ones.
inline unsigned shareOfHash(std::uint64_t hash, unsigned shares) {
    return static_cast<unsigned>(((hash >> 56) * shares) >> 8);
}

/// The numbers below count grouped by share(i) (below shares), each group in ascending order and
/// beginning where begins says: shared out by blocks, each block's numbers counted by share, then
/// written from where the blocks and shares before them end.
template <class Share>
LargeArray<std::uint32_t> groupedByShare(std::size_t count, unsigned shares, Share&& share,
                                         std::vector<std::size_t>& begins) {
    constexpr std::size_t kBlock = std::size_t(1) << 16;
    const std::size_t blocks = (count + kBlock - 1) / kBlock;
    std::vector<std::size_t> at(blocks * shares, 0);
    forEachPiece(blocks, [&](std::size_t b) {
        std::size_t* mine = at.data() + b * shares;
        for (std::size_t i = b * kBlock, to = std::min(count, i + kBlock); i < to; ++i)
            ++mine[share(i)];
    });
    begins.assign(shares + 1, 0);
    std::size_t total = 0;
    for (unsigned s = 0; s < shares; ++s) {
        begins[s] = total;
        for (std::size_t b = 0; b < blocks; ++b)
            total += std::exchange(at[b * shares + s], total);
    }
    begins[shares] = total;
    LargeArray<std::uint32_t> grouped = uninitialisedLargeArray<std::uint32_t>(count);
    forEachPiece(blocks, [&](std::size_t b) {
        std::size_t* mine = at.data() + b * shares;
        for (std::size_t i = b * kBlock, to = std::min(count, i + kBlock); i < to; ++i)
            grouped[mine[share(i)]++] = static_cast<std::uint32_t>(i);
    });
    return grouped;
}

/// A piece of work that runs beside the caller's until wait(), which rethrows its failure.
class SideTask {
public:
    template <class Work> explicit SideTask(Work&& work) {
        { const TaskBounds before; }
        m_group.run([work = std::forward<Work>(work)] {
            const TaskBounds bounds;
            work();
        });
    }
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;
    ~SideTask() {
        // Only where wait() was not reached, an exception being on its way already.
        try {
            m_group.wait();
        } catch (...) {
        }
    }
    void wait() {
        m_group.wait();
        const TaskBounds after;
    }

private:
    tbb::task_group m_group;
};

namespace detail {

// Puts the elements of [first, first + size) for which low holds before the others, on the arena's
// threads, and returns how many they are: each block is partitioned on its own, then the high
// elements before the boundary and the low ones after it trade places, shared out by position.
template <class It, class Low> std::size_t partitionInParallel(It first, std::size_t size, Low&& low) {
    const std::size_t blocks = std::clamp<std::size_t>(size / (std::size_t(1) << 14), 2, 4 * workerThreads());
    std::vector<std::size_t> lows(blocks);
    auto blockBegin = [&](std::size_t b) { return size / blocks * b; };
    auto blockEnd = [&](std::size_t b) { return b + 1 == blocks ? size : size / blocks * (b + 1); };
    forEachPiece(blocks, [&](std::size_t b) {
        lows[b] = static_cast<std::size_t>(std::partition(first + blockBegin(b), first + blockEnd(b), low) -
                                           (first + blockBegin(b)));
    });
    std::size_t boundary = 0;
    for (const std::size_t count : lows)
        boundary += count;
    // The stretches out of place, in order: high ones before the boundary, low ones after it.
    struct Stretch {
        std::size_t at, length, before; // before: elements of earlier stretches of its kind
    };
    std::vector<Stretch> highs, lowsAfter;
    std::size_t misplaced = 0, lowsMisplaced = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t begin = blockBegin(b), middle = begin + lows[b], end = blockEnd(b);
        if (const std::size_t to = std::min(end, boundary); to > middle) {
            highs.push_back({middle, to - middle, misplaced});
            misplaced += to - middle;
        }
        if (const std::size_t from = std::max(begin, boundary); middle > from) {
            lowsAfter.push_back({from, middle - from, lowsMisplaced});
            lowsMisplaced += middle - from;
        }
    }
    auto stretchOf = [](const std::vector<Stretch>& stretches, std::size_t k) {
        return std::upper_bound(stretches.begin(), stretches.end(), k,
                                [](std::size_t x, const Stretch& s) { return x < s.before; }) -
               1;
    };
    forPieces(misplaced, std::size_t(1) << 14, [&](std::size_t from, std::size_t to) {
        auto high = stretchOf(highs, from), lowOne = stretchOf(lowsAfter, from);
        std::size_t h = from - high->before, l = from - lowOne->before;
        for (std::size_t k = from; k < to; ++k) {
            if (h == high->length) {
                ++high;
                h = 0;
            }
            if (l == lowOne->length) {
                ++lowOne;
                l = 0;
            }
            std::iter_swap(first + (high->at + h++), first + (lowOne->at + l++));
        }
    });
    return boundary;
}

} // namespace detail

/// Tasks that run beside the caller's work until wait(), which rethrows the first failure.
class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() {
        try {
            m_group.wait();
        } catch (...) {
        }
    }
    template <class Work> void run(Work&& work) {
        { const TaskBounds before; }
        m_group.run([work = std::forward<Work>(work)] {
            const TaskBounds bounds;
            work();
        });
    }
    void wait() {
        m_group.wait();
        const TaskBounds after;
    }

private:
    tbb::task_group m_group;
};

/// Sorts [first, last) by less on the arena's threads, in place: quicksort whose partitions are
/// themselves shared out, so that no step of it is left to one thread. less must order every two
/// elements that differ, as then every sort gives the same order.
template <class It, class Less = std::less<>> void parallelSort(It first, It last, Less less = {}) {
    const auto size = static_cast<std::size_t>(last - first);
    constexpr std::size_t kAlone = std::size_t(1) << 15;
    if (size <= kAlone || workerThreads() < 2) {
        std::sort(first, last, less);
        return;
    }
    // The median of a sample, which is never the least element of a large range of distinct ones.
    using Value = typename std::iterator_traits<It>::value_type;
    std::vector<Value> sample;
    for (std::size_t i = 0; i < 255; ++i)
        sample.push_back(first[static_cast<std::ptrdiff_t>(size / 255 * i)]);
    std::nth_element(sample.begin(), sample.begin() + 127, sample.end(), less);
    const Value pivot = sample[127];
    const std::size_t boundary =
        detail::partitionInParallel(first, size, [&](const Value& value) { return less(value, pivot); });
    if (boundary == 0 || boundary == size) {
        std::sort(first, last, less);
        return;
    }
    const It middle = first + static_cast<std::ptrdiff_t>(boundary);
    forEachPiece(2, [&](std::size_t side) {
        if (side == 0)
            parallelSort(first, middle, less);
        else
            parallelSort(middle, last, less);
    });
}

/// Runs work on an arena of threads threads (0: every core) and gives back what it returns.
template <class Work> decltype(auto) withThreads(unsigned threads, Work&& work) {
    tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : static_cast<int>(threads));
    return arena.execute(std::forward<Work>(work));
}

} // namespace quorin
