#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "quorin/usererror.h"

namespace quorin {

/// A write that failed once its file was open, "Stream write error" as the window tells it; the
/// system's reason goes with it for a front end that names it.
class WriteError : public UserError {
public:
    explicit WriteError(int systemError);
    /// The system's text for the failure ("No space left on device").
    QString reason() const;

private:
    int m_systemError;
};

/// A file's name as the system spells it: bytes, which need not be valid in any code page.
class FileName {
public:
    /// The name of a file chosen as text, in the system's encoding of file names; where that names
    /// nothing and the text holds U+FFFD (how Qt shows a byte it cannot decode), the one entry of its
    /// folder whose name Qt shows as that text.
    FileName(const QString& name); // implicit: the window's names are text
    /// The name exactly as the system's bytes, as a command line hands it over.
    static FileName fromNative(QByteArray native);

    const QByteArray& native() const { return m_native; }
    /// The full name as a message shows it, each byte that is not valid UTF-8 as \xHH, as file
    /// managers show such a name.
    QString shown() const;

private:
    FileName() = default;
    QByteArray m_native;
};

/// True when name is an existing entry of the file system that is not a directory.
bool fileExists(const FileName& name);

/// What opening a FIFO that no program writes to does.
enum class FifoWithoutWriter {
    Wait,       ///< until one opens it, as programs of the command line do
    ReadAsEmpty ///< at once: a window must not hang on it
};

/// An open file read from start to end, whatever it is (a file, a pipe, a device). Throws UserError
/// "Cannot open file "<path>". <reason>".
class FileReader {
public:
    explicit FileReader(const FileName& name, FifoWithoutWriter fifo = FifoWithoutWriter::Wait);
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    /// Reads up to size bytes into buffer; 0 at the end.
    qsizetype read(char* buffer, qsizetype size);

    /// The size the file had when opened where it is a regular file, else -1.
    qint64 regularSize() const { return m_regularSize; }

private:
    FileName m_name;
    int m_fd = -1;
    qint64 m_regularSize = -1;
};

/// The bytes of a file, read whole into memory: a file that changes while it is read gives the bytes
/// it had, never a fault. Throws UserError "Cannot open file "<path>". <reason>", std::bad_alloc.
class FileBytes {
public:
    explicit FileBytes(const FileName& name);
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    QByteArrayView bytes() const { return QByteArrayView(m_data.get(), m_size); }

private:
    struct Free {
        void operator()(char* p) const;
    };
    std::unique_ptr<char, Free> m_data;
    qsizetype m_size = 0;
};

/// Receives the content of a file being written, in pieces.
using FileSink = std::function<void(const char* data, std::size_t size)>;

/// Replaces the file at name by bytes, or creates it, so that a failure at any point leaves the old
/// bytes whole; writes into a device or FIFO, and through a symbolic link into its target; throws
/// UserError "Cannot create file "<path>". <reason>" or WriteError.
void writeFileBytes(const FileName& name, QByteArrayView bytes);

/// As writeFileBytes, with the content handed over in pieces by produce through the sink it is given.
void writeFile(const FileName& name, const std::function<void(const FileSink&)>& produce);

} // namespace quorin
