#pragma once

#include <exception>
#include <thread>

namespace quorin {

/// How many threads the work of a large input goes to: two where the machine has them.
inline unsigned workerThreads() {
    return std::thread::hardware_concurrency() > 1 ? 2u : 1u;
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
