/*
 * Exercises the text file layer against real file system conditions: reading through FileBytes,
 * writing whole buffers through writeFileBytes or pieces through writeFile's sink, and fileExists.
 * init gives each test a fresh QTemporaryDir. Helpers in the anonymous namespace turn a thrown
 * UserError into its text, mount small tmpfs file systems, run an action in a forked child that
 * drops root, and hide open files' names while changing the umask. The tests check that a failed
 * or interrupted write leaves the old file whole with nothing beside it, and that mode, owner,
 * links, FIFOs and devices survive a write. Tests that need root skip themselves when mount or
 * mknod fails.
 */
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
#include "textfile_p.h"

using namespace quorin;

namespace {

// Runs action and returns the text of the UserError it throws, or "<no error>" when it returns
// normally; an exception of any other type passes through to the caller.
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
    // The mount point is made first because mount needs an existing folder; mounted() stays false
    // whenever mount exits with a nonzero status, and the calling test then skips.
    ScratchMount(const QString& path, const QString& options)
        : m_path(path) {
        QDir().mkpath(path);
        m_mounted =
            QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", options, "tmpfs", path}) == 0;
    }
    // Only a mount this object made is undone, so the tmpfs is gone before QTemporaryDir removes
    // the folder under it.
    ~ScratchMount() {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_path});
    }
    bool mounted() const { return m_mounted; }
    // Changes the options of the live mount, e.g. "ro" after the old file was written, so the file
    // exists but nothing new can be made; the exit status is not checked.
    void remount(const QString& options) {
        QProcess::execute(QStringLiteral("mount"), {"-o", "remount," + options, m_path});
    }

private:
    QString m_path;
    bool m_mounted = false;
};

// When stat fails the zero-filled struct is returned, so a missing path reads as inode 0 and mode
// 0.
struct stat statOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Runs action in a child process as a user who cannot write to folders of others (root can write
// anywhere), and hands back the error it ended with.
QString errorAsUser(const std::function<void()>& action) {
    // The pipe carries the child's error text back, since the child's memory is its own after
    // fork.
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("<no pipe>");
    // The child is a copy of the whole test process, so action can use the test's captured locals
    // as they were at the fork.
    const pid_t child = fork();
    if (child == 0) {
        ::close(channel[0]);
        // Privileges are dropped only when running as root; the group goes first because after
        // setuid the process could no longer change it, and either failure exits 1, which the
        // parent reports as "<child failed>".
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            _exit(1);
        // _exit skips the destructors and atexit handlers of the copied process; the child exits 0
        // only when the whole text went into the pipe.
        const QByteArray error = errorOf(action).toUtf8();
        _exit(::write(channel[1], error.constData(), static_cast<std::size_t>(error.size())) == error.size()
                  ? 0
                  : 1);
    }
    ::close(channel[1]);
    QByteArray error;
    char buffer[512];
    // Reads until end of file, which comes when the child's write end closes at its exit; the
    // parent closed its own write end first, or this loop would never end.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        error.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A signal, a failed privilege drop or a short write all give "<child failed>", whatever text
    // arrived before.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString::fromUtf8(error)
                                                         : QStringLiteral("<child failed>");
}

// For as long as it lives, the replacement of a file finds no open file by name, as where /proc is not
// mounted, and new files get the mode that umask leaves.
class WithoutDescriptorNames {
public:
    // ::umask returns the previous mask, so setting the new one and saving the old one is a single
    // call; the descriptor folder is pointed at a path that does not exist.
    explicit WithoutDescriptorNames(mode_t umask)
        : m_umask(::umask(umask)) {
        setDescriptorFolder("/nonexistent/fd/");
    }
    // Restores both so tests after this object's scope see /proc and the old umask again, also
    // when the scope is left by an exception.
    ~WithoutDescriptorNames() {
        setDescriptorFolder("/proc/self/fd/");
        ::umask(m_umask);
    }

private:
    mode_t m_umask;
};

} // namespace

class TestTextFile : public QObject {
    Q_OBJECT

private slots:
    // Replacing m_dir destroys the previous test's QTemporaryDir, which removes its folder and
    // everything left in it.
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
    void readsWhatWasThereWhenFileChanges();
    void inPlaceWhereNoTemporaryCanBeMade_data();
    void inPlaceWhereNoTemporaryCanBeMade();
    void fullFileSystemInPlaceKeepsOldFile();
    void writesIntoFifo();
    void keepsOwnerModeAndLinks_data();
    void keepsOwnerModeAndLinks();
    void namesAreTheSystemsBytes();
    void replacedWhereOpenFilesHaveNoNames_data();
    void replacedWhereOpenFilesHaveNoNames();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Hidden files are listed too, so a temporary left with a leading dot beside the target shows
    // up; folders are not.
    QStringList entries() const { return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden); }
};

void TestTextFile::writeThenRead_data() {
    QTest::addColumn<QByteArray>("bytes");
    // An empty buffer must truncate the longer old content to zero bytes.
    QTest::newRow("empty") << QByteArray();
    // The CR LF and the missing final break must come back as written: no line break conversion at
    // this level.
    QTest::newRow("no final break") << QByteArray("a\r\nb");
    // The explicit length 4 keeps the leading NUL in the array.
    QTest::newRow("NUL and high bytes") << QByteArray("\0\x81\xFF\r", 4);
}

void TestTextFile::writeThenRead() {
    QFETCH(QByteArray, bytes);
    const QString target = path("new.txt");
    // The old content is longer than any row, so a write that did not truncate would leave its
    // tail behind.
    writeRaw(target, "old content that is longer");
    writeFileBytes(target, bytes);
    QCOMPARE(FileBytes(target).bytes().toByteArray(), bytes);
    // Only the target is left, so no temporary stays beside it after a successful write.
    QCOMPARE(entries(), QStringList{"new.txt"});
}

void TestTextFile::fileExists() {
    writeRaw(path("plain"), "x");
    QVERIFY(quorin::fileExists(path("plain")));
    QVERIFY(!quorin::fileExists(path("missing")));
    // A folder counts as not existing, though the path is there.
    QVERIFY(!quorin::fileExists(m_dir->path()));
}

void TestTextFile::openErrors_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    // The reasons are the system's texts for ENOENT and ENOTDIR; "plain/sub.txt" passes through a
    // regular file, which gives the second.
    QTest::newRow("missing") << "missing.txt"
                             << "No such file or directory";
    QTest::newRow("under a file") << "plain/sub.txt"
                                  << "Not a directory";
}

void TestTextFile::openErrors() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    writeRaw(path("plain"), "x");
    // The path in the message is written with native separators.
    QCOMPARE(errorOf([&] { FileBytes file(path(name)); }),
             QStringLiteral("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(path(name)), reason));
}

void TestTextFile::createErrorInMissingFolder() {
    // Two missing folder levels; the error is about creating, since nothing can be made in them.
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
    // Remounted read-only only after the old file exists, so the write fails at making a new file
    // while the old one is still there to check.
    mount.remount(QStringLiteral("ro"));
    const QString error = errorOf([&] { writeFileBytes(target, "new"); });
    QVERIFY2(error.startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(target)), qPrintable(error));
    // Checked apart from the prefix, since the reason may carry more text than the system's
    // phrase.
    QVERIFY2(error.contains(QStringLiteral("Read-only file system")), qPrintable(error));
    QCOMPARE(readRaw(target), QByteArray("old"));
}

void TestTextFile::fullFileSystemKeepsOldFile() {
    // 64 KiB of space cannot hold the 256 KiB written below, so the write fails partway.
    ScratchMount mount(path("full"), QStringLiteral("size=64k"));
    if (!mount.mounted())
        QSKIP("mounting a tmpfs needs root");
    const QString target = path("full/old.txt");
    writeRaw(target, "old and whole");
    QCOMPARE(errorOf([&] { writeFileBytes(target, QByteArray(256 * 1024, 'x')); }),
             QStringLiteral("Stream write error"));
    QCOMPARE(readRaw(target), QByteArray("old and whole"));
    // The listing holds only the old file, so whatever was written before the space ran out was
    // removed.
    QCOMPARE(QDir(path("full")).entryList(QDir::Files | QDir::Hidden), QStringList{"old.txt"});
}

// The child is killed by the file size limit in the middle of its write, as a crash would end it.
void TestTextFile::killedMidwayKeepsOldFile() {
    const QString target = path("old.txt");
    writeRaw(target, "old and whole");
    const pid_t child = fork();
    if (child == 0) {
        // 8192 bytes is far below the 1 MiB written, so the limit is hit in the middle of the
        // write.
        const rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Restores the default action, which ends the process, in case the runner set SIGXFSZ to
        // be ignored; the parent's handler is unaffected after the fork.
        std::signal(SIGXFSZ, SIG_DFL);
        // Should the child survive the write, it exits 0 and the WIFSIGNALED check below fails.
        writeFileBytes(target, QByteArray(1 << 20, 'x'));
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGXFSZ);
    QCOMPARE(readRaw(target), QByteArray("old and whole"));
    // The child died without any cleanup, yet only old.txt remains, so nothing written had a name
    // in the folder yet.
    QCOMPARE(entries(), QStringList{"old.txt"});
}

void TestTextFile::keepsPermissions() {
    const QString target = path("shared.txt");
    writeRaw(target, "old");
    const auto permissions =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther | QFile::ExeOwner;
    QVERIFY(QFile::setPermissions(target, permissions));
    writeFileBytes(target, "new");
    // The ReadUser, WriteUser and ExeUser flags describe the current user's own access and depend
    // on who runs the test, so they are masked out before comparing.
    QCOMPARE(QFile::permissions(target) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             permissions);
}

// Changed after it was read, the file's bytes are the ones it had; a mapping would fault instead.
void TestTextFile::readsWhatWasThereWhenFileChanges() {
    const QString target = path("changing.txt");
    // 500000 bytes of content: 100000 lines of 5 bytes.
    const QByteArray original = QByteArray("line\n").repeated(100000);
    writeRaw(target, original);
    const FileBytes bytes(target);
    // Truncating the file under a held FileBytes must leave its bytes readable and unchanged.
    QVERIFY(QFile::resize(target, 0));
    QCOMPARE(qChecksum(bytes.bytes()), qChecksum(original));
    writeRaw(target, original + original);
    // After the file grows to twice its size the held bytes stay at the original 500000.
    QCOMPARE(bytes.bytes().size(), original.size());
    QCOMPARE(bytes.bytes().toByteArray(), original);
}

void TestTextFile::inPlaceWhereNoTemporaryCanBeMade_data() {
    QTest::addColumn<QByteArray>("content");
    // Shorter content must truncate the old file in place, longer content must extend it, and
    // empty content must leave zero bytes.
    QTest::newRow("shorter") << QByteArray("new");
    QTest::newRow("longer") << QByteArray("new and much longer than the old text");
    QTest::newRow("empty") << QByteArray();
}

// The folder takes no new file but the file is writable: it is written where it lies.
void TestTextFile::inPlaceWhereNoTemporaryCanBeMade() {
    QFETCH(QByteArray, content);
    // The test folder becomes 0705 so that the unprivileged child can reach files under it.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::ExeOther));
    const QString folder = path("locked");
    QVERIFY(QDir().mkdir(folder));
    const QString target = folder + "/kw.txt";
    writeRaw(target, "old and whole");
    // 0606: the child, as another user, may write the file itself.
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                              QFile::WriteOther));
    // 0505: nobody but root can add an entry to this folder, so no temporary can be made beside
    // the file.
    QVERIFY(QFile::setPermissions(folder,
                                  QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    const ino_t inode = statOf(target).st_ino;
    // Runs as another user, because root could create the temporary despite the folder's mode.
    QCOMPARE(errorAsUser([&] { writeFileBytes(target, content); }), QStringLiteral("<no error>"));
    QCOMPARE(readRaw(target), content);
    // The same inode shows the file was written where it lies rather than replaced.
    QCOMPARE(statOf(target).st_ino, inode);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"kw.txt"});
    // Gives the folder its write bit back so that QTemporaryDir can remove it.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestTextFile::fullFileSystemInPlaceKeepsOldFile() {
    // The tmpfs root has mode 0555, so the unprivileged child cannot make a temporary in it and is
    // left with writing in place, while 64 KiB cannot take 256 KiB.
    ScratchMount mount(path("full"), QStringLiteral("size=64k,mode=0555"));
    if (!mount.mounted())
        QSKIP("mounting a tmpfs needs root");
    // 0705 lets the child reach the mount inside the test folder.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::ExeOther));
    const QString target = path("full/old.txt");
    writeRaw(target, "old and whole");
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                              QFile::WriteOther));
    QCOMPARE(errorAsUser([&] { writeFileBytes(target, QByteArray(256 * 1024, 'x')); }),
             QStringLiteral("Stream write error"));
    QCOMPARE(readRaw(target), QByteArray("old and whole"));
    // 13 is the length of "old and whole": the failed in-place write must not have truncated or
    // grown the file.
    QCOMPARE(QFileInfo(target).size(), 13);
}

// A FIFO or device is written into, never replaced by a file.
void TestTextFile::writesIntoFifo() {
    const QString fifo = path("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // No reader has the FIFO open yet; the expected text is the ENXIO reason, which POSIX gives
    // when a FIFO is opened for writing without blocking and has no reader, so the write fails
    // rather than waits.
    QCOMPARE(errorOf([&] { writeFileBytes(fifo, "x"); }),
             QStringLiteral("Cannot create file \"%1\". No such device or address").arg(fifo));
    // O_NONBLOCK keeps this open from waiting for a writer.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    writeFileBytes(fifo, "through the pipe");
    char buffer[64] = {};
    // 16 is the length of "through the pipe"; one read takes all of it.
    QCOMPARE(::read(reader, buffer, sizeof buffer), ssize_t(16));
    ::close(reader);
    QCOMPARE(QByteArray(buffer), QByteArray("through the pipe"));
    // The FIFO is still a FIFO, not a regular file put in its place.
    QVERIFY(S_ISFIFO(statOf(fifo).st_mode));
    // A null device of our own, so that a fault here could never replace the system's.
    const QString device = path("null");
    if (::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        QSKIP("making a device needs root");
    writeFileBytes(device, "nothing");
    // Still a character device after the write.
    QVERIFY(S_ISCHR(statOf(device).st_mode));
}

void TestTextFile::keepsOwnerModeAndLinks_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only mode") << "mode 0444";
    // chown below gives the file to uid 1234 and gid 5678, ids that a replaced file would not get
    // back.
    QTest::newRow("owner and group of another user") << "owner";
    QTest::newRow("hard link") << "hard link";
    QTest::newRow("symbolic link") << "symbolic link";
}

// Each row writes over a file that a new file in its place would change: a read-only mode, a
// foreign owner, a second hard link sharing the inode, or a symbolic link through which it is
// saved.
void TestTextFile::keepsOwnerModeAndLinks() {
    QFETCH(QString, kind);
    const QString target = path("file.txt");
    const QString other = path("other.txt");
    writeRaw(target, "old");
    const QByteArray native = QFile::encodeName(target);
    // saved is the name written to; only the symbolic link row writes through the link.
    QString saved = target;
    if (kind == QLatin1String("mode 0444")) {
        if (::geteuid() != 0)
            QSKIP("only root may write over a read-only file");
        QCOMPARE(::chmod(native.constData(), 0444), 0);
    } else if (kind == QLatin1String("owner")) {
        if (::geteuid() != 0)
            QSKIP("only root may give a file away");
        QCOMPARE(::chown(native.constData(), 1234, 5678), 0);
    } else if (kind == QLatin1String("hard link")) {
        QCOMPARE(::link(native.constData(), QFile::encodeName(other).constData()), 0);
    } else {
        QVERIFY(QFile::link(target, other));
        saved = other;
    }
    const struct stat before = statOf(target);
    writeFileBytes(saved, "new");
    const struct stat after = statOf(target);
    QCOMPARE(readRaw(target), QByteArray("new"));
    // For the mode and owner rows other.txt is never made and readRaw gives "<missing>"; for both
    // link rows it must show the new bytes, which only happens when the shared inode itself was
    // written.
    QCOMPARE(readRaw(other), kind == QLatin1String("owner") || kind == QLatin1String("mode 0444")
                                 ? QByteArray("<missing>")
                                 : QByteArray("new"));
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    // An equal link count shows the hard link still shares the target's inode.
    QCOMPARE(after.st_nlink, before.st_nlink);
    if (kind == QLatin1String("symbolic link"))
        QVERIFY(QFileInfo(other).isSymLink());
}

// Names that are valid in no encoding are opened and created as the very bytes they are.
void TestTextFile::namesAreTheSystemsBytes() {
    const QByteArray folder = QFile::encodeName(m_dir->path());
    // FileName carries the raw bytes, so nothing converts them to or from a string on the way to
    // the system.
    const FileName input = FileName::fromNative(folder + "/a\xFF");
    const FileName output = FileName::fromNative(folder + "/o\xFE");
    // Made with POSIX open so that Qt's name conversion plays no part in creating it.
    const int fd = ::open(input.native().constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "bytes", 5), ssize_t(5));
    ::close(fd);
    QVERIFY(quorin::fileExists(input));
    QCOMPARE(FileBytes(input).bytes().toByteArray(), QByteArray("bytes"));
    writeFileBytes(output, "out");
    struct stat st {};
    QCOMPARE(::stat(output.native().constData(), &st), 0);
    // 3 is the length of "out".
    QCOMPARE(st.st_size, 3);
    // Qt's own removal of the folder cannot spell them.
    QCOMPARE(::unlink(input.native().constData()), 0);
    QCOMPARE(::unlink(output.native().constData()), 0);
}

// An unnamed file can get a name only through /proc; without it the content goes under a hidden name
// beside the target from the start, where others must not read it while it is written.
void TestTextFile::replacedWhereOpenFilesHaveNoNames_data() {
    QTest::addColumn<int>("targetMode"); // -1: no file yet
    // The mode the hidden file has while the callback runs.
    QTest::addColumn<int>("modeWhileWritten");
    QTest::addColumn<int>("modeAfter");
    // umask 0: a new file is then 0666, which the hidden one must not be.
    QTest::newRow("new file") << -1 << 0600 << 0666;
    QTest::newRow("mode 0644") << 0644 << 0600 << 0644;
    QTest::newRow("mode 0640") << 0640 << 0600 << 0640;
    QTest::newRow("mode 0600") << 0600 << 0600 << 0600;
    // 0200 is stricter than 0600, so the hidden file takes the target's own mode rather than
    // widening it.
    QTest::newRow("mode 0200, stricter") << 0200 << 0200 << 0200;
}

void TestTextFile::replacedWhereOpenFilesHaveNoNames() {
    QFETCH(int, targetMode);
    QFETCH(int, modeWhileWritten);
    QFETCH(int, modeAfter);
    const QString target = path("file.txt");
    if (targetMode >= 0) {
        // Rows with a mode first make an old file and give it that mode.
        writeRaw(target, "old");
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), static_cast<mode_t>(targetMode)), 0);
    }
    QStringList besides;
    int seenMode = -1;
    const QString error = errorOf([&] {
        // Lives only within the lambda, so /proc and the old umask are back before the checks run,
        // and also if writeFile throws.
        const WithoutDescriptorNames noProc(0);
        writeFile(target, [&](const FileSink& sink) {
            sink("ne", 2);
            // Between the two pieces the folder is listed, so the hidden file is seen while
            // content is being written.
            besides = entries();
            besides.removeAll(QStringLiteral("file.txt"));
            if (besides.size() == 1)
                seenMode = int(statOf(path(besides[0])).st_mode & 07777);
            // The second piece makes the content "new" in all.
            sink("w", 1);
        });
    });
    QCOMPARE(error, QStringLiteral("<no error>"));
    QCOMPARE(besides.size(), 1);
    QVERIFY2(besides[0].startsWith(QLatin1String(".file.txt.")), qPrintable(besides[0]));
    QCOMPARE(seenMode, modeWhileWritten);
    QCOMPARE(int(statOf(target).st_mode & 07777), modeAfter);
    // Makes the file readable again, which the 0200 row needs for readRaw below.
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(readRaw(target), QByteArray("new"));
    // After the write the hidden file is gone and only the target remains.
    QCOMPARE(entries(), QStringList{QStringLiteral("file.txt")});
}

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_textfile.moc"
