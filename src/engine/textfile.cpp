#include "quorin/textfile.h"

#include "quorin/codepage.h"
#include "quorin/usererror.h"

#include "posix.h"
#include "signalcleanup_p.h"
#include "textfile_p.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace quorin {

namespace {

[[noreturn]] void cannotOpen(const FileName& name, int error) {
    throw UserError(QStringLiteral("Cannot open file \"%1\". %2").arg(name.shown(), qt_error_string(error)),
                    FailedAction::ReadFile, name.native(), error);
}

[[noreturn]] void cannotCreate(const FileName& name, int error) {
    throw UserError(QStringLiteral("Cannot create file \"%1\". %2").arg(name.shown(), qt_error_string(error)),
                    FailedAction::CreateFile, name.native(), error);
}

[[noreturn]] void streamWriteError(int error) {
    throw WriteError(error);
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = retryOnInterrupt([&] { return ::write(fd, data, size); });
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool clearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// Saving through a symbolic link writes the file it points to, and the link stays.
QByteArray followLinks(QByteArray path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        QByteArray target(std::max<qsizetype>(st.st_size, 256) + 1, Qt::Uninitialized);
        const ssize_t n =
            ::readlink(path.constData(), target.data(), static_cast<std::size_t>(target.size()));
        if (n < 0 || n >= target.size())
            return path;
        target.truncate(n);
        path = target.startsWith('/') ? target : folderOf(path) + '/' + target;
    }
    return path; // a loop of links: opening it gives the system's reason
}

// Where a process finds its own open files by name; a test points it elsewhere to stand for a system
// without /proc.
const char* g_descriptorFolder = "/proc/self/fd/";

// What a new file's mode would be. umask tells only by being set, which other threads would see, so it
// is read where the system shows it, and set and put back only where it does not.
mode_t newFileMode() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return 0666 & ~static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return 0666 & ~mask;
}

// The new content is written under a name of its own beside the file and renamed over it when
// whole. Where the system has unnamed files, one killed midway leaves nothing behind; while it has a
// name, a signal that ends the command line's run removes it.
class ReplacementFile {
public:
    explicit ReplacementFile(const QByteArray& target)
        : m_target(target)
        , m_folder(folderOf(target)) {}
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile() {
        if (!m_name.isEmpty())
            ::unlink(m_name.constData());
    }

    // False with errno set where it cannot be made. An unnamed file is made as a new file would be
    // (0666 less the umask); one with a name is readable by no one but its owner from its first byte,
    // and never more readable than the file it replaces (targetMode).
    bool open(mode_t targetMode) {
#ifdef O_TMPFILE
        if (const int fd = ::open(m_folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); fd >= 0) {
            m_fd = std::make_unique<Descriptor>(fd);
            // Without /proc an unnamed file could never get its name: better know it before the work.
            if (::access(descriptorName().constData(), F_OK) == 0)
                return true;
            m_fd.reset();
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return false;
        }
#endif
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray name = uniqueName();
            m_removedOnSignal.emplace(name.toStdString());
            if (const int fd =
                    ::open(name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600 & targetMode);
                fd >= 0) {
                m_fd = std::make_unique<Descriptor>(fd);
                m_name = name;
                return true;
            }
            const int error = errno;
            m_removedOnSignal.reset(); // the name is another's, or no file's
            if (error != EEXIST) {
                errno = error;
                return false;
            }
        }
        return false;
    }
    // True while the content is written under a name of its own.
    bool named() const {
        return !m_name.isEmpty();
    }
    int fd() const {
        return m_fd->get();
    }

    // Puts the file in the target's place; false with errno set where it cannot be.
    bool commit() {
        while (m_name.isEmpty()) {
            const QByteArray name = uniqueName();
            m_removedOnSignal.emplace(name.toStdString());
            if (::linkat(AT_FDCWD, descriptorName().constData(), AT_FDCWD, name.constData(),
                         AT_SYMLINK_FOLLOW) == 0) {
                m_name = name;
                continue;
            }
            const int error = errno;
            m_removedOnSignal.reset(); // the name is another's, or no file's
            if (error != EEXIST) {
                errno = error;
                return false;
            }
        }
        if (!m_fd->close() || ::rename(m_name.constData(), m_target.constData()) != 0)
            return false;
        // Once renamed the name is gone, so a signal before this line removes nothing of the target's.
        m_name.clear();
        m_removedOnSignal.reset();
        return true;
    }

private:
    QByteArray descriptorName() const {
        return g_descriptorFolder + QByteArray::number(m_fd->get());
    }

    QByteArray uniqueName() const {
        const qsizetype slash = m_target.lastIndexOf('/');
        return m_folder + "/." + m_target.mid(slash + 1) + '.' +
               QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    }

    QByteArray m_target;
    QByteArray m_folder;
    QByteArray m_name;
    std::unique_ptr<Descriptor> m_fd;
    std::optional<RemovedOnSignal> m_removedOnSignal;
};

// Reserves the blocks of the whole new content before the first old byte is overwritten, so that a
// full disk fails before anything has changed; false with the file as it was.
bool reserveSpace(int fd, qint64 oldSize, qint64 newSize) {
    if (newSize == 0)
        return true;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, newSize) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        const int error = errno;
        ::ftruncate(fd, oldSize); // gives back what was reserved beyond the end
        errno = error;
        return false;
    }
    // No reservation on this file system: the room past the old end is taken by writing it.
    const std::string zeros(64 * 1024, '\0');
    for (qint64 at = oldSize; at < newSize;) {
        const auto n = retryOnInterrupt([&] {
            return ::pwrite(fd, zeros.data(), static_cast<std::size_t>(std::min<qint64>(newSize - at, 65536)),
                            at);
        });
        if (n <= 0) {
            const int error = n == 0 ? EIO : errno;
            ::ftruncate(fd, oldSize);
            errno = error;
            return false;
        }
        at += n;
    }
    return true;
}

// Where no file can be made beside it (the folder is not writable, the file is), and for a file of
// several hard links, which all name the one file that the user means to change. Kept whole in memory
// first: the input may be this very file.
void writeInPlace(const FileName& name, const QByteArray& path, qint64 oldSize,
                  const std::function<void(const FileSink&)>& produce) {
    std::string content;
    produce([&](const char* data, std::size_t size) { content.append(data, size); });
    const Descriptor file(::open(path.constData(), O_WRONLY | O_CLOEXEC));
    if (file.get() < 0)
        cannotCreate(name, errno);
    const auto size = static_cast<qint64>(content.size());
    if (!reserveSpace(file.get(), oldSize, size))
        streamWriteError(errno);
    for (qint64 at = 0; at < size;) {
        const auto n = retryOnInterrupt([&] {
            return ::pwrite(file.get(), content.data() + at, static_cast<std::size_t>(size - at), at);
        });
        if (n <= 0)
            streamWriteError(n == 0 ? EIO : errno);
        at += n;
    }
    if (::ftruncate(file.get(), size) != 0 || ::fsync(file.get()) != 0)
        streamWriteError(errno);
}

// A device or FIFO is written into, never replaced by a file; a FIFO that no one reads is refused
// rather than waited on.
void writeIntoDevice(const FileName& name, const QByteArray& path,
                     const std::function<void(const FileSink&)>& produce) {
    Descriptor device(::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (device.get() < 0 || !clearNonBlocking(device.get()))
        cannotCreate(name, errno);
    int failure = 0;
    produce([&](const char* data, std::size_t size) {
        if (failure == 0 && !writeAll(device.get(), data, size))
            failure = errno;
    });
    if (failure != 0)
        streamWriteError(failure);
    if (!device.close())
        streamWriteError(errno);
}

} // namespace

namespace {

// A file dialog lists names through QFile::decodeName, which makes every byte that is not UTF-8
// U+FFFD: such a name is found again among the entries of its folder.
std::optional<QByteArray> entryShownAs(const QString& name) {
    const QFileInfo info(name);
    const QByteArray folder = QFile::encodeName(info.path());
    const QString wanted = info.fileName();
    DIR* directory = ::opendir(folder.constData());
    if (!directory)
        return std::nullopt;
    std::optional<QByteArray> found;
    int matches = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (QFile::decodeName(entry->d_name) == wanted && ++matches == 1)
            found = folder + '/' + entry->d_name;
    }
    ::closedir(directory);
    return matches == 1 ? found : std::nullopt;
}

} // namespace

WriteError::WriteError(int systemError)
    : UserError(QStringLiteral("Stream write error"), FailedAction::WriteFile, {}, systemError)
    , m_systemError(systemError) {}

QString WriteError::reason() const {
    return qt_error_string(m_systemError);
}

void setDescriptorFolder(const char* folder) {
    g_descriptorFolder = folder;
}

FileName::FileName(const QString& name)
    : m_native(QFile::encodeName(name)) {
    struct stat st {};
    if (name.contains(QChar::ReplacementCharacter) && ::lstat(m_native.constData(), &st) != 0) {
        if (std::optional<QByteArray> entry = entryShownAs(name))
            m_native = std::move(*entry);
    }
}

FileName FileName::fromNative(QByteArray native) {
    FileName name;
    name.m_native = std::move(native);
    return name;
}

QString FileName::shown() const {
    const QString decoded = CodePage("UTF-8").decode(m_native);
    QString text;
    text.reserve(decoded.size());
    for (const QChar c : decoded) {
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF)
            text += QStringLiteral("\\x") + QString::number(c.unicode() - 0xDC00, 16).toUpper();
        else
            text += c;
    }
    return QDir::toNativeSeparators(QFileInfo(text).absoluteFilePath());
}

bool fileExists(const FileName& name) {
    struct stat st {};
    return ::stat(name.native().constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

FileReader::FileReader(const FileName& name, FifoWithoutWriter fifo)
    : m_name(name) {
    // Opened without waiting, a FIFO with no writer reads as empty once it is made blocking again.
    m_fd = ::open(name.native().constData(),
                  O_RDONLY | O_CLOEXEC | (fifo == FifoWithoutWriter::ReadAsEmpty ? O_NONBLOCK : 0));
    if (m_fd < 0)
        cannotOpen(name, errno);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !clearNonBlocking(m_fd)) {
        const int error = errno;
        ::close(m_fd);
        cannotOpen(name, error);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(m_fd);
        cannotOpen(name, EISDIR);
    }
    if (S_ISREG(st.st_mode))
        m_regularSize = st.st_size;
}

FileReader::~FileReader() {
    ::close(m_fd);
}

qsizetype FileReader::read(char* buffer, qsizetype size) {
    const ssize_t n = retryOnInterrupt([&] { return ::read(m_fd, buffer, static_cast<std::size_t>(size)); });
    if (n < 0)
        cannotOpen(m_name, errno);
    return n;
}

void FileBytes::Free::operator()(char* p) const {
    std::free(p);
}

FileBytes::FileBytes(const FileName& name) {
    // Read, not mapped: a mapped file that another program shortens kills the reader with a bus error.
    FileReader reader(name);
    qsizetype capacity = reader.regularSize() >= 0 ? reader.regularSize() + 1 : 64 * 1024;
    m_data.reset(static_cast<char*>(std::malloc(static_cast<std::size_t>(capacity))));
    if (!m_data)
        throw std::bad_alloc();
    while (const qsizetype n = reader.read(m_data.get() + m_size, capacity - m_size)) {
        m_size += n;
        if (m_size == capacity) {
            capacity *= 2;
            char* grown = static_cast<char*>(std::realloc(m_data.get(), static_cast<std::size_t>(capacity)));
            if (!grown)
                throw std::bad_alloc();
            (void)m_data.release();
            m_data.reset(grown);
        }
    }
}

FileBytes::~FileBytes() = default;

void writeFile(const FileName& name, const std::function<void(const FileSink&)>& produce) {
    const QByteArray path = followLinks(name.native());
    struct stat st {};
    const bool exists = ::stat(path.constData(), &st) == 0;
    if (!exists && errno != ENOENT)
        cannotCreate(name, errno);
    if (exists && S_ISDIR(st.st_mode))
        cannotCreate(name, EISDIR);
    if (exists && !S_ISREG(st.st_mode))
        return writeIntoDevice(name, path, produce);
    if (exists && ::access(path.constData(), W_OK) != 0)
        cannotCreate(name, errno);
    if (exists && st.st_nlink > 1)
        return writeInPlace(name, path, st.st_size, produce);

    ReplacementFile replacement(path);
    if (!replacement.open(exists ? st.st_mode : 0600)) {
        if (exists && (errno == EACCES || errno == EPERM))
            return writeInPlace(name, path, st.st_size, produce);
        cannotCreate(name, errno);
    }
    int failure = 0;
    produce([&](const char* data, std::size_t size) {
        if (failure == 0 && !writeAll(replacement.fd(), data, size))
            failure = errno;
    });
    if (failure != 0)
        streamWriteError(failure);
    if (::fsync(replacement.fd()) != 0)
        streamWriteError(errno);
    if (exists) {
        // The replacement is a new file: it takes the old one's owner, group and mode where the system
        // lets it (only root may give a file away), the mode last as a change of owner clears set-id bits.
        (void)::fchown(replacement.fd(), st.st_uid, st.st_gid);
        (void)::fchmod(replacement.fd(), st.st_mode & 07777);
    } else if (replacement.named()) {
        (void)::fchmod(replacement.fd(), newFileMode());
    }
    if (!replacement.commit())
        cannotCreate(name, errno);
}

void writeFileBytes(const FileName& name, QByteArrayView bytes) {
    writeFile(name,
              [&](const FileSink& sink) { sink(bytes.data(), static_cast<std::size_t>(bytes.size())); });
}

} // namespace quorin
