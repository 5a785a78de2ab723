#pragma once

#include <functional>

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

namespace quorin {

/// True when path names an existing entry of the file system that is not a directory.
bool fileExists(const QString& path);

/// The bytes of a file, mapped into memory where the system allows it and read otherwise: a large
/// file costs no copy. Throws UserError "Cannot open file "<path>". <reason>".
class FileBytes {
public:
    explicit FileBytes(const QString& path);
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    QByteArrayView bytes() const {
        return m_mapped ? QByteArrayView(m_mapped, m_size) : QByteArrayView(m_read);
    }

private:
    QFile m_file;
    const char* m_mapped = nullptr;
    qint64 m_size = 0;
    QByteArray m_read;
};

/// Replaces the file at path by bytes, or creates it, so that a failure at any point leaves the old
/// file whole; throws UserError "Cannot create file "<path>". <reason>" or "Stream write error".
void writeFileBytes(const QString& path, QByteArrayView bytes);

/// As writeFileBytes, with the content handed over in pieces by produce through the sink it is given.
void writeFile(const QString& path,
               const std::function<void(const std::function<void(const char*, std::size_t)>&)>& produce);

} // namespace quorin
