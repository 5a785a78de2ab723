#include <csignal>
#include <memory>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "rawfile.h"

#include "quorin/textfile.h"
#include "quorin/usererror.h"

using namespace quorin;

namespace {

QString errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const UserError& error) {
        return error.text();
    }
    return QStringLiteral("<no error>");
}

// A small file system of our own, for faults that permission bits cannot make when running as root.
class ScratchMount {
public:
    ScratchMount(const QString& path, const QString& options)
        : m_path(path) {
        QDir().mkpath(path);
        m_mounted =
            QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", options, "tmpfs", path}) == 0;
    }
    ~ScratchMount() {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_path});
    }
    bool mounted() const { return m_mounted; }
    void remount(const QString& options) {
        QProcess::execute(QStringLiteral("mount"), {"-o", "remount," + options, m_path});
    }

private:
    QString m_path;
    bool m_mounted = false;
};

} // namespace

class TestTextFile : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void writeThenRead_data();
    void writeThenRead();
    void fileExists();
    void openErrors_data();
    void openErrors();
    void createErrorInMissingFolder();
    void readOnlyFileSystem();
    void fullFileSystemKeepsOldFile();
    void killedMidwayKeepsOldFile();
    void keepsPermissions();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QStringList entries() const { return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden); }
};

void TestTextFile::writeThenRead_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no final break") << QByteArray("a\r\nb");
    QTest::newRow("NUL and high bytes") << QByteArray("\0\x81\xFF\r", 4);
}

void TestTextFile::writeThenRead() {
    QFETCH(QByteArray, bytes);
    const QString target = path("new.txt");
    writeRaw(target, "old content that is longer");
    writeFileBytes(target, bytes);
    QCOMPARE(FileBytes(target).bytes().toByteArray(), bytes);
    QCOMPARE(entries(), QStringList{"new.txt"});
}

void TestTextFile::fileExists() {
    writeRaw(path("plain"), "x");
    QVERIFY(quorin::fileExists(path("plain")));
    QVERIFY(!quorin::fileExists(path("missing")));
    QVERIFY(!quorin::fileExists(m_dir->path()));
}

void TestTextFile::openErrors_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing.txt"
                             << "No such file or directory";
    QTest::newRow("under a file") << "plain/sub.txt"
                                  << "Not a directory";
}

void TestTextFile::openErrors() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    writeRaw(path("plain"), "x");
    QCOMPARE(errorOf([&] { FileBytes file(path(name)); }),
             QStringLiteral("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(path(name)), reason));
}

void TestTextFile::createErrorInMissingFolder() {
    const QString target = path("no/such/folder.txt");
    QCOMPARE(errorOf([&] { writeFileBytes(target, "x"); }),
             QStringLiteral("Cannot create file \"%1\". No such file or directory").arg(target));
}

void TestTextFile::readOnlyFileSystem() {
    ScratchMount mount(path("ro"), QStringLiteral("size=64k"));
    if (!mount.mounted())
        QSKIP("mounting a tmpfs needs root");
    const QString target = path("ro/old.txt");
    writeRaw(target, "old");
    mount.remount(QStringLiteral("ro"));
    const QString error = errorOf([&] { writeFileBytes(target, "new"); });
    QVERIFY2(error.startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(target)), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("Read-only file system")), qPrintable(error));
    QCOMPARE(readRaw(target), QByteArray("old"));
}

void TestTextFile::fullFileSystemKeepsOldFile() {
    ScratchMount mount(path("full"), QStringLiteral("size=64k"));
    if (!mount.mounted())
        QSKIP("mounting a tmpfs needs root");
    const QString target = path("full/old.txt");
    writeRaw(target, "old and whole");
    QCOMPARE(errorOf([&] { writeFileBytes(target, QByteArray(256 * 1024, 'x')); }),
             QStringLiteral("Stream write error"));
    QCOMPARE(readRaw(target), QByteArray("old and whole"));
    QCOMPARE(QDir(path("full")).entryList(QDir::Files | QDir::Hidden), QStringList{"old.txt"});
}

// The child is killed by the file size limit in the middle of its write, as a crash would end it.
void TestTextFile::killedMidwayKeepsOldFile() {
    const QString target = path("old.txt");
    writeRaw(target, "old and whole");
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_DFL);
        writeFileBytes(target, QByteArray(1 << 20, 'x'));
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGXFSZ);
    QCOMPARE(readRaw(target), QByteArray("old and whole"));
    QCOMPARE(entries(), QStringList{"old.txt"});
}

void TestTextFile::keepsPermissions() {
    const QString target = path("shared.txt");
    writeRaw(target, "old");
    const auto permissions =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther | QFile::ExeOwner;
    QVERIFY(QFile::setPermissions(target, permissions));
    writeFileBytes(target, "new");
    QCOMPARE(QFile::permissions(target) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             permissions);
}

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_textfile.moc"
