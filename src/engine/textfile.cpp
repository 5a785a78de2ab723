#include "quorin/textfile.h"

#include "quorin/usererror.h"

#include <cerrno>

#include <sys/mman.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace quorin {

namespace {

QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// QSaveFile words some refusals itself; the user is owed the system's own reason where there is one.
QString systemReasonForWriting(const QString& path, const QString& fallback) {
    const QFileInfo info(path);
    const QByteArray probe = QFile::encodeName(info.exists() ? info.absoluteFilePath() : info.absolutePath());
    if (::access(probe.constData(), W_OK) != 0)
        return qt_error_string(errno);
    return fallback;
}

[[noreturn]] void cannotCreate(const QString& path, const QString& reason) {
    throw UserError(QStringLiteral("Cannot create file \"%1\". %2").arg(nativePath(path), reason));
}

} // namespace

bool fileExists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

FileBytes::FileBytes(const QString& path)
    : m_file(path) {
    if (!m_file.open(QIODevice::ReadOnly))
        throw UserError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(nativePath(path), m_file.errorString()));
    m_size = m_file.size();
    // Reading into fresh memory costs more than the rest of the work on big files; a private
    // mapping shares the system's cache. Pipes, devices and empty files are read.
    if (m_size > 0 && !m_file.isSequential())
        m_mapped = reinterpret_cast<const char*>(m_file.map(0, m_size, QFileDevice::MapPrivateOption));
#ifdef MADV_POPULATE_READ
    // Filling the page tables in one call is much cheaper than a fault per page on first reading.
    if (m_mapped)
        madvise(const_cast<char*>(m_mapped), static_cast<std::size_t>(m_size), MADV_POPULATE_READ);
#endif
    if (!m_mapped) {
        m_read = m_file.readAll();
        if (m_file.error() != QFileDevice::NoError)
            throw UserError(
                QStringLiteral("Cannot open file \"%1\". %2").arg(nativePath(path), m_file.errorString()));
    }
}

FileBytes::~FileBytes() = default;

void writeFile(const QString& path,
               const std::function<void(const std::function<void(const char*, std::size_t)>&)>& produce) {
    QSaveFile file(path);
    // Where the folder takes no temporary file but the file itself is writable, write in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        cannotCreate(path, systemReasonForWriting(path, file.errorString()));
    bool complete = true;
    produce([&](const char* data, std::size_t size) {
        if (complete && file.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size))
            complete = false;
    });
    if (!complete) {
        file.cancelWriting();
        throw UserError(QStringLiteral("Stream write error"));
    }
    if (!file.commit()) {
        if (file.error() == QFileDevice::WriteError)
            throw UserError(QStringLiteral("Stream write error"));
        cannotCreate(path, file.errorString());
    }
}

void writeFileBytes(const QString& path, QByteArrayView bytes) {
    writeFile(path, [&](const auto& sink) { sink(bytes.data(), static_cast<std::size_t>(bytes.size())); });
}

} // namespace quorin
