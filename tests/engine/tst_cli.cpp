/*
 * Runs the dedupe program as a child process and checks its standard output, standard error and
 * exit code across options, code pages, file names, failures and resource limits. runCli starts
 * the program with LC_ALL=zh_CN.GBK, writes the whole input to its standard input, closes that
 * channel and waits for the program to end. An optional function runs in the child between fork
 * and exec, and the tests use it to drop root rights or cap the address space. Each _data slot
 * fills the rows that the slot of the same name fetches.
 */
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "rawfile.h"

namespace {

// exitCode is -1 when the program did not exit normally, for example when a signal killed it.
struct Run {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

// Closing the write channel after the input gives the program end of file. waitForFinished uses
// Qt's default 30-second timeout.
Run runCli(const QStringList& arguments, const QByteArray& input = {},
           const std::function<void()>& inChild = {}, const QString& program = QStringLiteral(QUORIN_CLI)) {
    QProcess process;
    if (inChild)
        process.setChildProcessModifier(inChild);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL outranks LC_CTYPE and LANG, as the code-page fromEnvironment rows check, so the
    // caller's own locale settings cannot change the results.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.GBK"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished();
    // Both channels are read only after the process has ended, so they hold everything it wrote.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void deduplicates_data();
    void deduplicates();
    void filesJoinLineToLine();
    void failures_data();
    void failures();
    void outputReplacedOnlyOnSuccess();
    void countAndVersion();
    void namesAreTheSystemsBytes();
    void outputOverItsInputWhereNoTemporaryCanBeMade();
    void outOfMemoryReported();
    void fifoWaitsForItsWriter();
};

void TestCli::deduplicates_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    // The code page and the collation come from LC_ALL=zh_CN.GBK.
    QTest::newRow("GBK by pinyin, case folded")
        << QStringList{} << QByteArray("\xD6\xD0\r\nB\n\xB0\xA1\nb\n\n\xD6\xD0")
        << QByteArray("\xB0\xA1\r\n\xD6\xD0\r\nB\r\n");
    QTest::newRow("invalid bytes kept")
        << QStringList{} << QByteArray("\xFF\xFE\n\x81") << QByteArray("\x81\r\n\xFF\xFE\r\n");
    // A bare CR counts as a line break. The input "b\ra" is two lines, and --lf ends each kept
    // line with LF alone.
    QTest::newRow("LF endings") << QStringList{"--lf"} << QByteArray("b\ra") << QByteArray("a\nb\n");
    QTest::newRow("UTF-8 chosen") << QStringList{"--encoding", "UTF-8"}
                                  << QByteArray("\xE4\xB8\xAD\n\xE5\x95\x8A")
                                  << QByteArray("\xE5\x95\x8A\r\n\xE4\xB8\xAD\r\n");
    // The 12 input bytes are b, LF, a, CR LF and a lone high surrogate (00 D8). The output gives
    // those two bytes back unchanged before their own CR LF, which makes 18 bytes.
    QTest::newRow("UTF-16LE breaks in its own bytes")
        << QStringList{"--encoding=UTF-16LE"} << QByteArray("b\0\n\0a\0\r\0\n\0\x00\xD8", 12)
        << QByteArray("a\0\r\0\n\0b\0\r\0\n\0\x00\xD8\r\0\n\0", 18);
    // In ibm-037, 0x25 is the line feed, as the lineBreakUnits row for IBM037 expects. So the
    // input is two lines, and --lf writes 0x25 after each one.
    QTest::newRow("EBCDIC breaks in its own bytes")
        << QStringList{"--encoding=ibm-037", "--lf"} << QByteArray("\xC2\x25\xC1")
        << QByteArray("\xC1\x25\xC2\x25");
    // In the first row, the two-byte lines sort ahead of B. Under root, z comes before the
    // two-byte line.
    QTest::newRow("root collation chosen")
        << QStringList{"--locale=root"} << QByteArray("\xB0\xA1\nz") << QByteArray("z\r\n\xB0\xA1\r\n");
}

void TestCli::deduplicates() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    const Run run = runCli(arguments, input);
    // Standard error is compared first, so a message from the program shows before a bare
    // exit-code mismatch.
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.toHex(' '), output.toHex(' '));
}

void TestCli::filesJoinLineToLine() {
    QTemporaryDir dir;
    writeRaw(dir.filePath("a"), "x\ny");
    writeRaw(dir.filePath("b"), "a\nY");
    // Sources are read in argument order, and "-" is standard input. File a lacks a final newline,
    // yet its "y" does not run into the "x" from standard input, so each source ends its own last
    // line. The "Y" from b folds onto the earlier "y", whose first spelling is kept.
    const Run run = runCli({dir.filePath("a"), "-", dir.filePath("b")}, "x");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("a\r\nx\r\ny\r\n"));
}

// Exit code 1 is a failure while running, such as a file that cannot be opened. Exit code 2 is a
// usage error, unknown code pages included, followed by the --help hint line.
void TestCli::failures_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("missing input")
        << QStringList{"/nonexistent/in.txt"} << 1
        << QByteArray("quorin-dedupe: Cannot open file \"/nonexistent/in.txt\". No such file or directory\n");
    QTest::newRow("unknown option") << QStringList{"--sideways"} << 2
                                    << QByteArray("quorin-dedupe: unrecognized option '--sideways'\n"
                                                  "Try 'quorin-dedupe --help' for more information.\n");
    QTest::newRow("missing argument") << QStringList{"-o"} << 2
                                      << QByteArray("quorin-dedupe: option '-o' requires an argument\n"
                                                    "Try 'quorin-dedupe --help' for more information.\n");
    QTest::newRow("unknown code page") << QStringList{"--encoding=klingon"} << 2
                                       << QByteArray("quorin-dedupe: Unknown code page \"klingon\"\n"
                                                     "Try 'quorin-dedupe --help' for more information.\n");
    QTest::newRow("code page that cannot keep bytes")
        << QStringList{"--encoding=UTF-7"} << 2
        << QByteArray("quorin-dedupe: Code page \"UTF-7\" is not supported: it does not give back the very "
                      "bytes it reads\nTry 'quorin-dedupe --help' for more information.\n");
}

void TestCli::failures() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);
    const Run run = runCli(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.err, error);
    // A failed run writes nothing to standard output.
    QCOMPARE(run.out, QByteArray());
}

void TestCli::outputReplacedOnlyOnSuccess() {
    QTemporaryDir dir;
    const QString out = dir.filePath("out.txt");
    writeRaw(out, "old");
    // The run fails on a missing input file, and the existing output file must keep its old bytes.
    // So the output may only be replaced once the run succeeds.
    QCOMPARE(runCli({"-o", out, dir.filePath("missing")}).exitCode, 1);
    QCOMPARE(readRaw(out), QByteArray("old"));
    // The same option is given here in its --output= form.
    QCOMPARE(runCli({"--output=" + out}, "b\na\n").exitCode, 0);
    QCOMPARE(readRaw(out), QByteArray("a\r\nb\r\n"));
}

void TestCli::countAndVersion() {
    // The empty line is not counted, giving 3 lines read. "A" folds onto "a", so 2 are kept and 1
    // is dropped. The report goes to standard error.
    const Run counted = runCli({"--count"}, "a\nA\n\nb\n");
    QCOMPARE(counted.err, QByteArray("quorin-dedupe: 3 lines read, 2 kept, 1 dropped\n"));
    const Run version = runCli({"--version"});
    QCOMPARE(version.out, QByteArray("quorin-dedupe (Quorin) 1.0.0.3\n"));
    const Run help = runCli({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("Usage: quorin-dedupe [OPTION]... [FILE]..."));
}

// The shell hands over names that no text could spell.
void TestCli::namesAreTheSystemsBytes() {
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray input = folder + "/a\xFF";
    const QByteArray output = folder + "/o\xFE";
    // The raw open is needed because the name holds byte 0xFF.
    const int fd = ::open(input.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "b\na\n", 4), ssize_t(4));
    ::close(fd);
    // The printf escapes \376 and \377 make bytes 0xFE and 0xFF, which are not UTF-8, so no
    // QString argument could carry these names. sh hands them to the program as raw bytes. The
    // shell sees "$0" as the program path, given after the script.
    const QString script =
        QStringLiteral("exec \"$0\" -o \"$(printf '%1/o\\376')\" \"$(printf '%2/a\\377')\"")
            .arg(dir.path(), dir.path());
    const Run run = runCli({"-c", script, QStringLiteral(QUORIN_CLI)}, {}, {}, QStringLiteral("/bin/sh"));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    struct stat st {};
    QCOMPARE(::stat(output.constData(), &st), 0);
    // Six bytes is "a\r\nb\r\n", the sorted "b\na\n" with CR LF endings.
    QCOMPARE(st.st_size, 6);
    ::unlink(input.constData());
    ::unlink(output.constData());
}

// The output is its own input, in a folder that takes no new file: read whole first, then written where
// it lies.
void TestCli::outputOverItsInputWhereNoTemporaryCanBeMade() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("locked");
    QVERIFY(QDir().mkdir(folder));
    const QString target = folder + "/kw.txt";
    writeRaw(target, "b\na\nb\n");
    const auto everyone = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    // Owner write on the outer folder lets QTemporaryDir delete everything afterwards. The target
    // itself stays writable by all.
    QVERIFY(QFile::setPermissions(dir.path(), everyone | QFile::WriteOwner));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                              QFile::WriteOther));
    // Removing write on the inner folder means no new file can be made beside the target, so no
    // temporary file is possible there.
    QVERIFY(QFile::setPermissions(folder, everyone));
    const Run run = runCli({"-o", target, target}, {}, [] {
        // Root would make its file beside it in any folder.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            _exit(99);
    });
    // Write permission is put back before the checks. A failing QCOMPARE returns early, and the
    // folder must still be removable.
    QVERIFY(QFile::setPermissions(folder, everyone | QFile::WriteOwner));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(readRaw(target), QByteArray("a\r\nb\r\n"));
}

void TestCli::outOfMemoryReported() {
    const Run run = runCli({"/dev/zero"}, {}, [] {
        // 512 << 20 bytes is 512 MiB of address space. /dev/zero yields zero bytes without end and
        // no line break, so the single line grows until an allocation fails.
        const rlimit limit{512 << 20, 512 << 20};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    QCOMPARE(run.err, QByteArray("quorin-dedupe: out of memory\n"));
    // Running out of memory is a run-time failure, exit code 1, with a one-line message.
    QCOMPARE(run.exitCode, 1);
}

void TestCli::fifoWaitsForItsWriter() {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess process;
    process.start(QStringLiteral(QUORIN_CLI), {fifo});
    QVERIFY(process.waitForStarted());
    QTest::qWait(200); // the program is at the FIFO first
    QFile writer(fifo);
    // Opening a FIFO for writing blocks until a reader holds it open. Closing the writer gives the
    // program end of file.
    QVERIFY(writer.open(QIODevice::WriteOnly));
    writer.write("b\na\n");
    writer.close();
    // The program must have waited at its open, not treated the FIFO as empty, for both lines to
    // come out sorted.
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.readAllStandardOutput(), QByteArray("a\r\nb\r\n"));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, which the QProcess calls above run under.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
