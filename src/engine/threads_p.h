#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace quorin {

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

/// Calls work(from, to) for pieces of [0, count), on the arena's threads where count is above grain;
/// a failure is rethrown here.
template <class Work> void forPieces(std::size_t count, std::size_t grain, Work&& work) {
    if (count <= grain || workerThreads() < 2) {
        if (count > 0)
            work(std::size_t(0), count);
        return;
    }
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, grain),
        [&](const tbb::blocked_range<std::size_t>& range) { work(range.begin(), range.end()); });
}

/// Calls work(piece) for each of pieces, each on a thread of its own where there are threads.
template <class Work> void forEachPiece(std::size_t pieces, Work&& work) {
    if (pieces < 2 || workerThreads() < 2) {
        for (std::size_t piece = 0; piece < pieces; ++piece)
            work(piece);
        return;
    }
    tbb::parallel_for(std::size_t(0), pieces, [&](std::size_t piece) { work(piece); });
}

/// Runs work on an arena of threads threads (0: every core) and gives back what it returns.
template <class Work> decltype(auto) withThreads(unsigned threads, Work&& work) {
    tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : static_cast<int>(threads));
    return arena.execute(std::forward<Work>(work));
}

} // namespace quorin
