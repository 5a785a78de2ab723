/*
 * Draws a progress line on standard error from a thread of its own. The constructor starts that
 * thread only when progress is wanted and standard error is a terminal. The thread waits out the
 * delay, then redraws every 250 ms until the destructor sets m_stop under the mutex and wakes it.
 * The destructor joins the thread before wiping, so nothing is drawn after the wipe.
 */
#include "progressline.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "options.h"
#include "signals.h"

namespace quorin::cli {

ProgressLine::ProgressLine(const quorin::Progress& progress, bool wanted)
    : m_progress(progress) {
    if (!wanted || !::isatty(STDERR_FILENO))
        return;
    auto delay = std::chrono::milliseconds(1000);
    // Lets the tests see the line without waiting for a long run.
    if (const char* after = std::getenv("QUORIN_PROGRESS_AFTER_MS"))
        delay = std::chrono::milliseconds(std::atoi(after));
    m_thread = std::thread([this, delay] { show(delay); });
}

ProgressLine::~ProgressLine() {
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    if (m_shown) {
        // A carriage return and an erase-to-end-of-line clear what was drawn.
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        setProgressLineShown(false);
    }
}

void ProgressLine::show(std::chrono::milliseconds delay) {
    std::unique_lock lock(m_mutex);
    // True when stopped within the delay; then m_shown stays false and nothing is wiped.
    if (m_wake.wait_for(lock, delay, [this] { return m_stop; }))
        return;
    do {
        static const char* const phases[] = {"reading", "sorting", "merging", "writing"};
        const auto phase = static_cast<std::size_t>(m_progress.phase.load());
        const std::uint64_t total = m_progress.total, done = m_progress.done;
        char percent[16] = "";
        // With no total the percent is left out; done is capped, so 150 of 100 shows 100%.
        if (total > 0)
            std::snprintf(percent, sizeof percent, ", %d%%",
                          int(std::min<std::uint64_t>(done, total) * 100 / total));
        setProgressLineShown(true);
        std::fprintf(stderr, "\r\x1b[K%s: %s, %llu lines%s", kProgram, phases[phase],
                     static_cast<unsigned long long>(m_progress.lines.load()), percent);
        std::fflush(stderr);
        m_shown = true;
    } while (!m_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_stop; }));
}

} // namespace quorin::cli
