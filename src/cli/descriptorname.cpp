/*
 * Finds which open descriptor of this process a path names, and writes bytes to a descriptor.
 * ownDescriptorNamed follows symbolic links one at a time with readlink, checks each path in turn
 * against the spellings of a descriptor, and then uses fcntl to confirm that the descriptor is
 * open. writeToDescriptor loops until every byte is written and turns a failed write into a
 * UserError.
 */
#include "descriptorname.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

#include "posix.h"
#include "quorin/usererror.h"

namespace quorin::cli {

namespace {

// The descriptor that a name of the system's own for one spells, without looking at any file: where
// /proc is not mounted these names lead nowhere, yet they still stand for the descriptor.
std::optional<int> descriptorSpelledBy(std::string_view path) {
    if (path == "/dev/stdin")
        return 0;
    if (path == "/dev/stdout")
        return 1;
    if (path == "/dev/stderr")
        return 2;
    // Only this process's own PID counts; another process's numbered descriptor is not one of
    // ours.
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string_view folder :
         {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"), std::string_view(self)}) {
        if (!path.starts_with(folder))
            continue;
        const std::string_view number = path.substr(folder.size());
        int descriptor = -1;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), descriptor);
        // The whole rest of the path must be the number: /dev/fd/3 gives 3, but /dev/fd/3x,
        // /dev/fd/ and /dev/fd/-1 give none.
        if (error == std::errc() && end == number.data() + number.size() && !number.empty() &&
            number.front() != '+' && descriptor >= 0)
            return descriptor;
    }
    return std::nullopt;
}

} // namespace

std::optional<int> ownDescriptorNamed(const std::string& name) {
    std::string path = name;
    // As many links as the system itself follows.
    for (int links = 0; links < 40; ++links) {
        // A spelled name ends the walk before readlink is called, so /dev/stdin counts even where
        // it is not a link.
        if (const std::optional<int> descriptor = descriptorSpelledBy(path))
            return ::fcntl(*descriptor, F_GETFD) != -1 ? descriptor : std::nullopt;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        // A target that fills the whole buffer may be cut short, so it is refused, as is a path
        // that is not a link.
        if (length <= 0 || static_cast<std::size_t>(length) == sizeof target)
            return std::nullopt;
        std::string next(target, static_cast<std::size_t>(length));
        // A relative target resolves against the link's folder: /tmp/a pointing to fd/1 becomes
        // /tmp/fd/1.
        if (next.front() != '/') {
            const std::size_t slash = path.rfind('/');
            next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
        }
        path = std::move(next);
    }
    return std::nullopt;
}

void writeToDescriptor(int descriptor, const std::string& name, const char* data, std::size_t size) {
    while (size > 0) {
        // A short write advances data and shrinks size, and the loop goes on with the bytes that
        // remain.
        const ssize_t written = quorin::retryOnInterrupt([&] { return ::write(descriptor, data, size); });
        if (written < 0) {
            // errno is saved at once, before building the message can change it.
            const int error = errno;
            throw quorin::UserError(QStringLiteral("Cannot write file \"%1\". %2")
                                        .arg(QString::fromLocal8Bit(name.c_str()), qt_error_string(error)),
                                    quorin::FailedAction::WriteFile, QByteArray::fromStdString(name), error);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

} // namespace quorin::cli
