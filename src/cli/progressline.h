#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quorin/dedupe.h"

namespace quorin::cli {

// The phase, the lines so far and the share done, rewritten in place on standard error from a
// thread of its own once the work has gone on for a while, and wiped at the end.
class ProgressLine {
public:
    /// Starts showing progress when wanted and standard error is a terminal.
    explicit ProgressLine(const quorin::Progress& progress, bool wanted);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

private:
    void show(std::chrono::milliseconds delay);

    const quorin::Progress& m_progress;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_shown = false;
};

} // namespace quorin::cli
