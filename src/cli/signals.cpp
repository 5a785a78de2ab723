#include "signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <mutex>

#include <unistd.h>

#include "quorin/signalcleanup.h"

namespace quorin::cli {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> g_progressLineShown{false};

extern "C" void cleanUpAndRaise(int signal) {
    // The signal, raised again below, is blocked until the handler returns to the code it cut into.
    const int interruptedErrno = errno;
    quorin::removeNamedTemporaryFiles();
    if (g_progressLineShown.load()) {
        static const char wipe[] = "\r\x1b[K";
        (void)!::write(STDERR_FILENO, wipe, sizeof wipe - 1);
    }
    // The handler was reset on entry, so the signal now ends the program as it would have.
    ::raise(signal);
    errno = interruptedErrno;
}

} // namespace

void cleanUpOnSignals() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // Every signal whose default ends the program, but those that cannot be caught or stand for a
        // fault of the program itself.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
                                 SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL}) {
            struct sigaction old = {};
            if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
                continue; // ignoring a hang-up, as under nohup, stays as it was
            struct sigaction action = {};
            action.sa_handler = cleanUpAndRaise;
            action.sa_flags = SA_RESETHAND;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
    });
}

void setProgressLineShown(bool shown) {
    g_progressLineShown = shown;
}

} // namespace quorin::cli
