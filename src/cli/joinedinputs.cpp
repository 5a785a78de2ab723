/*
 * Reads several named inputs as one stream of bytes and adds a line break between an input that
 * does not end in one and the next. It records where each input begins in that stream, so that
 * originOf can trace a byte offset back to its input. read opens the inputs in turn: a file
 * through FileReader, or standard input for "-". readerAt instead offers positioned reads of a
 * single regular file.
 */
#include "joinedinputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include "posix.h"
#include "quorin/usererror.h"

namespace quorin::cli {

// Names are the system's bytes, which need be valid in no encoding.
quorin::FileName nativeName(const std::string& name) {
    return quorin::FileName::fromNative(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

// Under zeroTerminated the added break and both recognized breaks are one NUL byte, so m_cr equals
// m_lf.
JoinedInputs::JoinedInputs(const std::vector<std::string>& names, const quorin::CodePage& codePage,
                           bool zeroTerminated)
    : m_names(names)
    , m_lf(zeroTerminated ? QByteArray(1, '\0') : codePage.encode(u"\n"))
    , m_cr(zeroTerminated ? m_lf : codePage.encode(u"\r")) {}

JoinedInputs::~JoinedInputs() {
    if (m_positioned >= 0)
        ::close(m_positioned);
}

std::function<std::size_t(char*, std::size_t, std::uint64_t)> JoinedInputs::readerAt() {
    // A reader is offered only once and only before read has begun; "-" or several inputs give
    // none.
    if (m_names.size() != 1 || m_names.front() == "-" || m_positioned >= 0 || m_next > 0 || m_open)
        return {};
    const std::string& name = m_names.front();
    // Only a regular file is opened here: a FIFO would wait for its writer, or let one in before its
    // reader is there.
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    // The open descriptor is checked again because the name may have changed between stat and
    // open.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return {};
    }
    m_positioned = fd;
    // name refers into the caller's list, which this object also holds by reference, so that list
    // must outlive every call of the reader.
    return [fd, &name](char* buffer, std::size_t size, std::uint64_t offset) {
        const ssize_t got =
            quorin::retryOnInterrupt([&] { return ::pread(fd, buffer, size, static_cast<off_t>(offset)); });
        if (got < 0) {
            // As FileReader tells a failed read.
            const int error = errno;
            throw quorin::UserError(QStringLiteral("Cannot open file \"%1\". %2")
                                        .arg(nativeName(name).shown(), qt_error_string(error)),
                                    quorin::FailedAction::ReadFile, nativeName(name).native(), error);
        }
        return static_cast<std::size_t>(got);
    };
}

std::size_t JoinedInputs::read(char* buffer, std::size_t size) {
    while (m_next < m_names.size()) {
        if (!m_open) {
            open(m_names[m_next]);
            // The break that ends the last line of the input before belongs to that input.
            if (!m_tail.isEmpty() && !m_tail.endsWith(m_lf) && !m_tail.endsWith(m_cr) &&
                size >= static_cast<std::size_t>(m_lf.size())) {
                m_tail.clear();
                std::memcpy(buffer, m_lf.constData(), static_cast<std::size_t>(m_lf.size()));
                m_given += static_cast<std::uint64_t>(m_lf.size());
                m_begins.emplace_back(m_given, m_next);
                return static_cast<std::size_t>(m_lf.size());
            }
            m_begins.emplace_back(m_given, m_next);
        }
        const std::size_t got =
            m_file ? static_cast<std::size_t>(m_file->read(buffer, static_cast<qsizetype>(size)))
                   : readStandardInput(buffer, size);
        if (got > 0) {
            // Enough of the end is kept to tell whether it is a line break of the code page.
            m_tail.append(buffer + (got > 8 ? got - 8 : 0),
                          static_cast<qsizetype>(std::min<std::size_t>(got, 8)));
            m_tail = m_tail.right(8);
            m_given += got;
            return got;
        }
        // A read of 0 ends this input. m_tail is kept so that the next open can see how this input
        // ended.
        m_file.reset();
        m_open = false;
        ++m_next;
    }
    return 0;
}

JoinedInputs::Origin JoinedInputs::originOf(std::uint64_t offset) const {
    // upper_bound finds the first input that begins after offset, and the one before it holds the
    // byte. Example: with inputs beginning at 0 and 10, offset 9 gives the first input with end
    // 10, and offset 10 gives the second with end UINT64_MAX.
    const auto after = std::upper_bound(m_begins.begin(), m_begins.end(), offset,
                                        [](std::uint64_t at, const auto& begin) { return at < begin.first; });
    // While nothing has begun, or for an offset before the first begin, the origin has no name.
    if (after == m_begins.begin())
        return {};
    const auto& [begin, index] = *(after - 1);
    return {&m_names[index], begin, after == m_begins.end() ? UINT64_MAX : after->first};
}

void JoinedInputs::open(const std::string& name) {
    if (name != "-")
        m_file = std::make_unique<quorin::FileReader>(nativeName(name));
    m_open = true;
}

std::size_t JoinedInputs::readStandardInput(char* buffer, std::size_t size) {
    const ssize_t got = quorin::retryOnInterrupt([&] { return ::read(STDIN_FILENO, buffer, size); });
    if (got < 0) {
        const int error = errno;
        throw quorin::UserError(QStringLiteral("-: %1").arg(qt_error_string(error)),
                                quorin::FailedAction::ReadFile, "-", error);
    }
    return static_cast<std::size_t>(got);
}

} // namespace quorin::cli
