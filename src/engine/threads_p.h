#pragma once

#include <cstddef>
#include <exception>
#include <thread>

namespace quorin {

/// How many threads the work of a large input goes to: two where the machine has them.
inline unsigned workerThreads() {
    return std::thread::hardware_concurrency() > 1 ? 2u : 1u;
}

/// Below this many lines the work stays on one thread: starting a second costs more than it saves.
inline constexpr std::size_t kThreadedLines = 20000;

/// How many threads the work on count lines goes to.
inline unsigned threadsFor(std::size_t count) {
    return count > kThreadedLines ? workerThreads() : 1u;
}

// Runs work(thread) on up to two threads; the first failure is rethrown here.
template <class Work> void onThreads(unsigned threads, Work&& work) {
    if (threads < 2) {
        work(0u);
        return;
    }
    std::exception_ptr failure;
    std::thread second([&] {
        try {
            work(1u);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    work(0u);
    second.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace quorin
