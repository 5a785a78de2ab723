/*
 * Creates scratch files that live only as open descriptors: mkostemp makes a unique file in the
 * given directory and its name is unlinked at once, so the data vanishes when the descriptor is
 * closed. While the name exists it sits in a global buffer with a flag, so that a SIGINT, SIGTERM
 * or SIGHUP handler can unlink it before the signal ends the process. A mutex serialises creation
 * because there is only one such buffer. Writes loop over partial writes and EINTR; reads use
 * pread at an explicit offset, leaving the file position untouched.
 */
#include "tempfile_p.h"

#include "quorin/usererror.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <QString>

namespace quorin {

namespace {

// The one name that exists between its creation and its removal, for the signal handler.
char g_pendingName[4096];
// Set only after g_pendingName holds a complete name and cleared once that name is gone; volatile
// sig_atomic_t because the handler reads it.
volatile std::sig_atomic_t g_pending = 0;
// Held across the whole creation so two constructors never overwrite each other's pending name.
std::mutex g_creating;

extern "C" void removePendingAndRaise(int signal) {
    if (g_pending)
        ::unlink(g_pendingName);
    // The handler was reset on entry, so the signal now ends the program as it would have.
    ::raise(signal);
}

void installSignalHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old = {};
            if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
                continue; // ignoring a hang-up, as under nohup, stays as it was
            struct sigaction action = {};
            action.sa_handler = removePendingAndRaise;
            action.sa_flags = SA_RESETHAND;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
    });
}

QString directoryText(const std::string& directory) {
    return QString::fromLocal8Bit(directory.data(), static_cast<qsizetype>(directory.size()));
}

} // namespace

TemporaryFile::TemporaryFile(const std::string& directory)
    : m_directory(directory) {
    installSignalHandlers();
    std::string pattern = directory;
    if (!pattern.empty() && pattern.back() != '/')
        pattern += '/';
    pattern += "quorin-XXXXXX";
    const std::lock_guard lock(g_creating);
    // The pattern plus its terminating NUL must fit the buffer, so a pattern of 4096 bytes or more
    // is refused as ENAMETOOLONG.
    if (pattern.size() >= sizeof g_pendingName)
        throw UserError(QStringLiteral("Cannot create a temporary file in \"%1\". %2")
                            .arg(directoryText(directory), qt_error_string(ENAMETOOLONG)));
    std::memcpy(g_pendingName, pattern.c_str(), pattern.size() + 1);
    // Raised only after the copy, so the handler never sees a half-written name.
    g_pending = 1;
    // mkstemp gives an unpredictable name and mode 0600; the name goes at once, the open file stays.
    m_fd = ::mkostemp(g_pendingName, O_CLOEXEC);
    // Saved before unlink, which could overwrite errno.
    const int error = errno;
    if (m_fd >= 0)
        ::unlink(g_pendingName);
    g_pending = 0;
    if (m_fd < 0)
        throw UserError(QStringLiteral("Cannot create a temporary file in \"%1\". %2")
                            .arg(directoryText(directory), qt_error_string(error)));
}

TemporaryFile::~TemporaryFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void TemporaryFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes makes no progress and is reported as ENOSPC.
        if (written <= 0)
            throw UserError(
                QStringLiteral("Cannot write a temporary file in \"%1\". %2")
                    .arg(directoryText(m_directory), qt_error_string(written < 0 ? errno : ENOSPC)));
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

std::size_t TemporaryFile::read(char* data, std::size_t size, std::uint64_t offset) const {
    for (;;) {
        const ssize_t got = ::pread(m_fd, data, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw UserError(QStringLiteral("Cannot read a temporary file in \"%1\". %2")
                                .arg(directoryText(m_directory), qt_error_string(errno)));
        // May return fewer bytes than asked, and 0 at or past the end; callers loop.
        return static_cast<std::size_t>(got);
    }
}

} // namespace quorin
