#include "scratchfile_p.h"

#include "quorin/usererror.h"

#include "posix_p.h"
#include "signalcleanup_p.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QString>

namespace quorin {

namespace {

QString directoryText(const std::string& directory) {
    return QString::fromLocal8Bit(directory.data(), static_cast<qsizetype>(directory.size()));
}

} // namespace

ScratchFile::ScratchFile(const std::string& directory)
    : m_directory(directory) {
    std::string pattern = directory;
    if (!pattern.empty() && pattern.back() != '/')
        pattern += '/';
    pattern += "quorin-XXXXXX";
    if (pattern.size() >= 4096)
        throw UserError(QStringLiteral("Cannot create a temporary file in \"%1\". %2")
                            .arg(directoryText(directory), qt_error_string(ENAMETOOLONG)));
    // The template is filled in where a signal handler finds it, so the name is removed from its creation.
    RemovedOnSignal pending(pattern);
    // mkstemp gives an unpredictable name and mode 0600; the name goes at once, the open file stays.
    m_fd = ::mkostemp(pending.name(), O_CLOEXEC);
    const int error = errno;
    if (m_fd >= 0)
        ::unlink(pending.name());
    if (m_fd < 0)
        throw UserError(QStringLiteral("Cannot create a temporary file in \"%1\". %2")
                            .arg(directoryText(directory), qt_error_string(error)));
}

ScratchFile::~ScratchFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void ScratchFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = retryOnInterrupt([&] { return ::write(m_fd, data, size); });
        if (written <= 0)
            throw UserError(
                QStringLiteral("Cannot write a temporary file in \"%1\". %2")
                    .arg(directoryText(m_directory), qt_error_string(written < 0 ? errno : ENOSPC)));
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

std::size_t ScratchFile::read(char* data, std::size_t size, std::uint64_t offset) const {
    const ssize_t got =
        retryOnInterrupt([&] { return ::pread(m_fd, data, size, static_cast<off_t>(offset)); });
    if (got < 0)
        throw UserError(QStringLiteral("Cannot read a temporary file in \"%1\". %2")
                            .arg(directoryText(m_directory), qt_error_string(errno)));
    return static_cast<std::size_t>(got);
}

} // namespace quorin
