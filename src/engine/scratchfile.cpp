/*
 * Creates unnamed temporary files for the engine's runs, appends bytes to them and reads them back
 * at any offset. Each system failure becomes a UserError naming the directory and the errno text.
 * The constructor registers the name pattern with RemovedOnSignal before mkostemp fills it in, so
 * a signal arriving between creation and unlink still removes the file. freeDescriptors estimates
 * how many more files the process may open.
 */
#include "scratchfile_p.h"

#include "quorin/usererror.h"

#include "posix.h"
#include "signalcleanup_p.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <algorithm>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QString>

namespace quorin {

namespace {

QString directoryText(const std::string& directory) {
    return QString::fromLocal8Bit(directory.data(), static_cast<qsizetype>(directory.size()));
}

} // namespace

// Returns SIZE_MAX when the limit cannot be read or is unlimited. For example, a soft limit of
// 1024 with 10 descriptors open gives 1014.
std::size_t freeDescriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    // Counted by asking each number, which works without /proc; past the first few thousand, a
    // limit that high leaves room enough whatever is open there.
    const int probed = static_cast<int>(std::min<std::size_t>(soft, 4096));
    std::size_t open = 0;
    for (int fd = 0; fd < probed; ++fd)
        open += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    // open only counts numbers below soft, so this never wraps.
    return soft - open;
}

ScratchFile::ScratchFile(const std::string& directory)
    : m_directory(directory) {
    std::string pattern = directory;
    if (!pattern.empty() && pattern.back() != '/')
        pattern += '/';
    pattern += "quorin-XXXXXX";
    // Such a pattern fails as ENAMETOOLONG before any file is made.
    if (pattern.size() >= 4096)
        throw UserError(QStringLiteral("Cannot create a temporary file in \"%1\". %2")
                            .arg(directoryText(directory), qt_error_string(ENAMETOOLONG)),
                        FailedAction::CreateTemporary, QByteArray::fromStdString(directory), ENAMETOOLONG);
    // The template is filled in where a signal handler finds it, so the name is removed from its creation.
    RemovedOnSignal pending(pattern);
    // mkstemp gives an unpredictable name and mode 0600; the name goes at once, the open file stays.
    m_fd = ::mkostemp(pending.name(), O_CLOEXEC);
    // Saved before unlink, which could overwrite errno.
    const int error = errno;
    if (m_fd >= 0)
        ::unlink(pending.name());
    if (m_fd < 0)
        throw UserError(QStringLiteral("Cannot create a temporary file in \"%1\". %2")
                            .arg(directoryText(directory), qt_error_string(error)),
                        FailedAction::CreateTemporary, QByteArray::fromStdString(directory), error);
}

ScratchFile::~ScratchFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void ScratchFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = retryOnInterrupt([&] { return ::write(m_fd, data, size); });
        // A write of 0 bytes makes no progress; it is reported as ENOSPC rather than looping
        // forever.
        if (written <= 0) {
            const int error = written < 0 ? errno : ENOSPC;
            throw UserError(QStringLiteral("Cannot write a temporary file in \"%1\". %2")
                                .arg(directoryText(m_directory), qt_error_string(error)),
                            FailedAction::WriteTemporary, QByteArray::fromStdString(m_directory), error);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

std::size_t ScratchFile::read(char* data, std::size_t size, std::uint64_t offset) const {
    // pread leaves the file position that write appends at untouched, so reads and appends may
    // interleave.
    const ssize_t got =
        retryOnInterrupt([&] { return ::pread(m_fd, data, size, static_cast<off_t>(offset)); });
    if (got < 0) {
        const int error = errno;
        throw UserError(QStringLiteral("Cannot read a temporary file in \"%1\". %2")
                            .arg(directoryText(m_directory), qt_error_string(error)),
                        FailedAction::ReadTemporary, QByteArray::fromStdString(m_directory), error);
    }
    // A short count is returned as it is; 0 means the offset is at or past the end.
    return static_cast<std::size_t>(got);
}

} // namespace quorin
