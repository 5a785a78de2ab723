#include <algorithm>
#include <csignal>
#include <cstddef>
#include <functional>
#include <random>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include "rawfile.h"

namespace {

struct Run {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

void setUp(QProcess& process, const std::function<void()>& inChild = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.GBK"));
    environment.remove(QStringLiteral("TMPDIR"));
    // Progress would otherwise wait a second before it shows.
    environment.insert(QStringLiteral("QUORIN_PROGRESS_AFTER_MS"), QStringLiteral("0"));
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([inChild] {
        // A SIGQUIT would otherwise leave a core dump behind.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (inChild)
            inChild();
    });
}

Run runCli(const QStringList& arguments, const QByteArray& input = {},
           const std::function<void()>& inChild = {}, const QString& program = QStringLiteral(QUORIN_CLI)) {
    QProcess process;
    setUp(process, inChild);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// Lines that are equal in many ways (case, full case folding, canonical equivalence), distinct
// in others (accents, invalid bytes), with every kind of break and empty lines, in a fixed order.
QByteArray mixedLines(int count) {
    static const QByteArray spellings[] = {"apple",
                                           "Apple",
                                           "APPLE",
                                           "stra\xc3\x9f"
                                           "e",
                                           "STRASSE",
                                           "Strasse",
                                           "caf\xc3\xa9",
                                           "cafe\xcc\x81",
                                           "CAF\xc3\x89",
                                           "cafe",
                                           "\xe4\xb8\xad\xe6\x96\x87",
                                           "\xe5\x8c\x97\xe4\xba\xac",
                                           "ok\xff",
                                           "OK\xff",
                                           "ok\xfe",
                                           "z",
                                           "Z",
                                           "\xc3\x85ngstr\xc3\xb6m",
                                           "\xe2\x84\xabngstr\xc3\xb6m",
                                           "http://example.com/A"};
    static const QByteArray breaks[] = {"\n", "\r\n", "\r", "\n\n"};
    std::mt19937 random(20261216);
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        const QByteArray& spelling = spellings[random() % std::size(spellings)];
        // A number makes most lines distinct, and the shared ones meet again across many runs.
        text += spelling + QByteArray::number(int(random() % 150));
        text += breaks[random() % std::size(breaks)];
    }
    return text;
}

QByteArray encoded(QStringConverter::Encoding encoding, const QString& text) {
    return QStringEncoder(encoding).encode(text);
}

QList<QByteArray> sortedLines(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool isEmptyDirectory(const QString& path) {
    return QDir(path)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .isEmpty();
}

// True once the process holds an open file made in directory, which is how a run looks from outside.
bool holdsFileIn(qint64 pid, const QString& directory) {
    for (int fd = 0; fd < 1024; ++fd) {
        char target[4096];
        const QByteArray link =
            QByteArray("/proc/") + QByteArray::number(pid) + "/fd/" + QByteArray::number(fd);
        const ssize_t size = ::readlink(link.constData(), target, sizeof target);
        if (size > 0 && QByteArray(target, size).startsWith(QFile::encodeName(directory) + '/'))
            return true;
    }
    return false;
}

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kAuditArch = 0;
#endif

// In the child: opening an unnamed file fails as on a file system that has none, so the output's
// temporary file keeps a name in its folder for as long as it is written.
void withoutUnnamedFiles() {
    constexpr unsigned unnamed = O_TMPFILE & ~O_DIRECTORY;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        // The flags' low half, on a little-endian machine.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(98);
}

// The entries of directory that are not what was put there, hidden ones too.
QStringList entriesBesides(const QString& directory, const QStringList& expected) {
    QStringList entries =
        QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : expected)
        entries.removeAll(name);
    return entries;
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
    void standardOutputOnAFullDevice();
    void pastMemoryAsInMemory_data();
    void pastMemoryAsInMemory();
    void firstSeenKeepsWhatSortingKeeps();
    void temporaryFilesRemoved_data();
    void temporaryFilesRemoved();
    void fullTemporaryDisk();
    void progressOnTerminal_data();
    void progressOnTerminal();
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
    QTest::newRow("LF endings") << QStringList{"--lf"} << QByteArray("b\ra") << QByteArray("a\nb\n");
    QTest::newRow("UTF-8 chosen") << QStringList{"--encoding", "UTF-8"}
                                  << QByteArray("\xE4\xB8\xAD\n\xE5\x95\x8A")
                                  << QByteArray("\xE5\x95\x8A\r\n\xE4\xB8\xAD\r\n");
    QTest::newRow("UTF-16LE breaks in its own bytes")
        << QStringList{"--encoding=UTF-16LE"} << QByteArray("b\0\n\0a\0\r\0\n\0\x00\xD8", 12)
        << QByteArray("a\0\r\0\n\0b\0\r\0\n\0\x00\xD8\r\0\n\0", 18);
    QTest::newRow("EBCDIC breaks in its own bytes")
        << QStringList{"--encoding=ibm-037", "--lf"} << QByteArray("\xC2\x25\xC1")
        << QByteArray("\xC1\x25\xC2\x25");
    QTest::newRow("known locale whose rules are root's")
        << QStringList{"--locale=en_US"} << QByteArray("b\nA\na") << QByteArray("A\r\nb\r\n");
    QTest::newRow("root collation chosen")
        << QStringList{"--locale=root"} << QByteArray("\xB0\xA1\nz") << QByteArray("z\r\n\xB0\xA1\r\n");
    QTest::newRow("first-seen order") << QStringList{"--keep-order", "--encoding=UTF-8"}
                                      << QByteArray("b\nA\n\na\r\nB\ncafe\xcc\x81\rCAF\xc3\x89\nc")
                                      << QByteArray("b\r\nA\r\ncafe\xcc\x81\r\nc\r\n");
    QTest::newRow("first-seen order, invalid bytes")
        << QStringList{"--keep-order"} << QByteArray("\xFF\xFE\n\x81\n\xff\xfe")
        << QByteArray("\xFF\xFE\r\n\x81\r\n");
    // A second code of a character is the same line as its first, and the first spelling is written.
    QTest::newRow("Shift_JIS second codes")
        << QStringList{"--encoding=Shift_JIS"} << QByteArray("\x87\x90\n\x81\xE0\n\xED\x40\n\xFA\x5C\n")
        << QByteArray("\x87\x90\r\n\xED\x40\r\n");
    QTest::newRow("Shift_JIS first-seen order, its yen sign at 0x5C")
        << QStringList{"--keep-order", "--encoding=Shift_JIS"} << QByteArray("\x5C\nb\n\xED\x40\n\xFA\x5C\nB")
        << QByteArray("\x5C\r\nb\r\n\xED\x40\r\n");
    QTest::newRow("Big5 second ten") << QStringList{"--encoding=Big5"}
                                     << QByteArray("\xA2\xCC\r\n\xA4\x51\r\n") << QByteArray("\xA2\xCC\r\n");
    QTest::newRow("EUC-JP second code, three bytes")
        << QStringList{"--encoding=EUC-JP"} << QByteArray("\x8F\xA2\xB7\n\xA1\xC1\n")
        << QByteArray("\x8F\xA2\xB7\r\n");
    const struct {
        const char* name;
        QStringConverter::Encoding encoding;
    } wide[] = {{"UTF-16LE", QStringConverter::Utf16LE},
                {"UTF-16BE", QStringConverter::Utf16BE},
                {"UTF-32LE", QStringConverter::Utf32LE},
                {"UTF-32BE", QStringConverter::Utf32BE}};
    for (const auto& [name, encoding] : wide) {
        const QStringList arguments{QStringLiteral("--encoding=") + name};
        // A truncated file: the bytes of its cut last unit go to the very end, where they shift no line.
        QTest::addRow("%s stray byte at the end", name) << arguments << encoded(encoding, "b\nc\na") + "\xFF"
                                                        << encoded(encoding, "a\r\nb\r\nc\r\n") + "\xFF";
        QTest::addRow("%s stray bytes after a break", name)
            << arguments
            << encoded(encoding, "b\na\n") + QByteArray("\x01\x02\x03").left(name[4] == '3' ? 3 : 1)
            << encoded(encoding, "a\r\nb\r\n") + QByteArray("\x01\x02\x03").left(name[4] == '3' ? 3 : 1);
        QTest::addRow("%s paragraph separator inside a line", name)
            << arguments << encoded(encoding, QString::fromUtf8("b\nB\u2029X\na\u2029b\n"))
            << encoded(encoding, QString::fromUtf8("a\u2029b\r\nb\r\nB\u2029X\r\n"));
    }
    const QByteArray istanbul("\xC4\xB0stanbul\nistanbul\nISTANBUL\n\xC4\xB1stanbul\n");
    QTest::newRow("Turkish case in tr") << QStringList{"--locale=tr_TR", "--encoding=UTF-8"} << istanbul
                                        << QByteArray("ISTANBUL\r\n\xC4\xB0stanbul\r\n");
    QTest::newRow("Turkish case in tr, first-seen order")
        << QStringList{"--locale=tr_TR", "--encoding=UTF-8", "--keep-order"} << istanbul
        << QByteArray("\xC4\xB0stanbul\r\nISTANBUL\r\n");
    QTest::newRow("Turkish case in az past memory")
        << QStringList{"--locale=az_AZ", "--encoding=UTF-8", "-S1b"} << istanbul
        << QByteArray("ISTANBUL\r\n\xC4\xB0stanbul\r\n");
    QTest::newRow("sizes and directory given, all fits")
        << QStringList{"-S", "1M", "-T.", "--buffer-size=50%", "--temporary-directory", ".", "-S2G"}
        << QByteArray("b\na") << QByteArray("a\r\nb\r\n");
    QTest::newRow("quiet") << QStringList{"--quiet"} << QByteArray("b\na") << QByteArray("a\r\nb\r\n");
    QTest::newRow("options ended") << QStringList{"--", "-"} << QByteArray("b\na")
                                   << QByteArray("a\r\nb\r\n");
}

void TestCli::deduplicates() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    const Run run = runCli(arguments, input);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.toHex(' '), output.toHex(' '));
}

void TestCli::filesJoinLineToLine() {
    QTemporaryDir dir;
    writeRaw(dir.filePath("a"), "x\ny");
    writeRaw(dir.filePath("b"), "a\nY");
    const Run run = runCli({dir.filePath("a"), "-", dir.filePath("b")}, "x");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("a\r\nx\r\ny\r\n"));
}

void TestCli::failures_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QByteArray>("input");
    const QByteArray spills = mixedLines(200);
    QTest::newRow("missing input")
        << QStringList{"/nonexistent/in.txt"} << 1
        << QByteArray("quorin-dedupe: Cannot open file \"/nonexistent/in.txt\". No such file or directory\n")
        << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--sideways"} << 2
                                    << QByteArray("quorin-dedupe: unrecognized option '--sideways'\n"
                                                  "Try 'quorin-dedupe --help' for more information.\n")
                                    << QByteArray();
    QTest::newRow("missing argument") << QStringList{"-o"} << 2
                                      << QByteArray("quorin-dedupe: option '-o' requires an argument\n"
                                                    "Try 'quorin-dedupe --help' for more information.\n")
                                      << QByteArray();
    QTest::newRow("unknown code page") << QStringList{"--encoding=klingon"} << 2
                                       << QByteArray("quorin-dedupe: Unknown code page \"klingon\"\n"
                                                     "Try 'quorin-dedupe --help' for more information.\n")
                                       << QByteArray();
    for (const char* size : {"12Q", "", "K", "-1", "1KK", "101%", "0", "0b", "99999999999999999999999"})
        QTest::addRow("buffer size '%s'", size) << QStringList{"-S", size} << 2
                                                << QByteArray("quorin-dedupe: invalid buffer size '") + size +
                                                       "'\nTry 'quorin-dedupe --help' for more information.\n"
                                                << QByteArray();
    QTest::newRow("buffer size too large")
        << QStringList{"--buffer-size=9000000000000000000K"} << 2
        << QByteArray("quorin-dedupe: invalid buffer size '9000000000000000000K'\n"
                      "Try 'quorin-dedupe --help' for more information.\n")
        << QByteArray();
    QTest::newRow("flag with a value")
        << QStringList{"--keep-order=yes"} << 2
        << QByteArray("quorin-dedupe: option '--keep-order' doesn't allow an argument\n"
                      "Try 'quorin-dedupe --help' for more information.\n")
        << QByteArray();
    QTest::newRow("missing long argument")
        << QStringList{"--temporary-directory"} << 2
        << QByteArray("quorin-dedupe: option '--temporary-directory' requires an argument\n"
                      "Try 'quorin-dedupe --help' for more information.\n")
        << QByteArray();
    QTest::newRow("no temporary directory")
        << QStringList{"-S1b", "-T", "/nonexistent/tmp"} << 1
        << QByteArray("quorin-dedupe: Cannot create a temporary file in \"/nonexistent/tmp\". "
                      "No such file or directory\n")
        << spills;
    for (const char* locale : {"xx_YY", "chinese"})
        QTest::addRow("unknown locale %s", locale)
            << QStringList{QStringLiteral("--locale=") + locale} << 2
            << QByteArray("quorin-dedupe: Unknown locale \"") + locale +
                   "\"\nTry 'quorin-dedupe --help' for more information.\n"
            << QByteArray("b\na\n");
    QTest::newRow("output on a full device") << QStringList{"-o", "/dev/full"} << 1
                                             << QByteArray("quorin-dedupe: Cannot write file \"/dev/full\". "
                                                           "No space left on device\n")
                                             << QByteArray("b\na\n");
    QTest::newRow("first-seen order in a code page without ASCII")
        << QStringList{"--keep-order", "--encoding=UTF-16LE"} << 1
        << QByteArray("quorin-dedupe: First-seen order needs a code page that keeps ASCII as it is\n")
        << QByteArray();
    QTest::newRow("code page that cannot keep bytes")
        << QStringList{"--encoding=UTF-7"} << 2
        << QByteArray("quorin-dedupe: Code page \"UTF-7\" is not supported: it does not give back the very "
                      "bytes it reads\nTry 'quorin-dedupe --help' for more information.\n")
        << QByteArray();
}

void TestCli::failures() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);
    QFETCH(QByteArray, input);
    const Run run = runCli(arguments, input);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.err, error);
    QCOMPARE(run.out, QByteArray());
}

void TestCli::outputReplacedOnlyOnSuccess() {
    QTemporaryDir dir;
    const QString out = dir.filePath("out.txt");
    writeRaw(out, "old");
    QCOMPARE(runCli({"-o", out, dir.filePath("missing")}).exitCode, 1);
    QCOMPARE(readRaw(out), QByteArray("old"));
    QCOMPARE(runCli({"--output=" + out}, "b\na\n").exitCode, 0);
    QCOMPARE(readRaw(out), QByteArray("a\r\nb\r\n"));
}

void TestCli::standardOutputOnAFullDevice() {
    QProcess process;
    setUp(process);
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    process.start(QStringLiteral(QUORIN_CLI), {});
    process.write("b\na\n");
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.readAllStandardError(),
             QByteArray("quorin-dedupe: Cannot write the standard output. No space left on device\n"));
    QCOMPARE(process.exitCode(), 1);
}

void TestCli::countAndVersion() {
    const Run counted = runCli({"--count"}, "a\nA\n\nb\n");
    QCOMPARE(counted.err, QByteArray("quorin-dedupe: 3 lines read, 2 kept, 1 dropped\n"));
    const Run paragraphs = runCli({"--count", "--encoding=UTF-16LE"},
                                  encoded(QStringConverter::Utf16LE, QString::fromUtf8("a\u2029b\nc\n")));
    QCOMPARE(paragraphs.err, QByteArray("quorin-dedupe: 2 lines read, 2 kept, 0 dropped\n"));
    const Run version = runCli({"--version"});
    QCOMPARE(version.out, QByteArray("quorin-dedupe (Quorin) 1.0.0.3\n"));
    const Run help = runCli({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("Usage: quorin-dedupe [OPTION]... [FILE]..."));
}

void TestCli::pastMemoryAsInMemory_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("fromFile");
    const QStringList utf8{"--encoding=UTF-8", "--locale=root"};
    // 4 KiB of memory makes runs of a few dozen lines; 1 byte, runs of a few lines, so many that
    // they are merged in several passes.
    QTest::newRow("sorted, a few runs, from a file") << utf8 + QStringList{"-S", "4K"} << true;
    QTest::newRow("sorted, a few runs, from a pipe") << utf8 + QStringList{"--buffer-size=4K"} << false;
    QTest::newRow("sorted, merged in passes") << utf8 + QStringList{"-S1b"} << true;
    QTest::newRow("sorted, GBK with invalid bytes") << QStringList{"-S", "2K"} << false;
    QTest::newRow("first seen, a few runs") << utf8 + QStringList{"--keep-order", "-S", "4K"} << true;
    QTest::newRow("first seen, merged in passes") << utf8 + QStringList{"--keep-order", "-S1b"} << false;
    QTest::newRow("first seen, GBK with invalid bytes") << QStringList{"--keep-order", "-S", "2K"} << true;
}

void TestCli::pastMemoryAsInMemory() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, fromFile);
    QTemporaryDir dir;
    const QString temporary = dir.filePath("tmp");
    QVERIFY(QDir().mkdir(temporary));
    const QByteArray input = mixedLines(3000);
    QStringList inMemory = arguments.filter(QRegularExpression("^--(encoding|locale|keep-order)"));
    const Run expected = runCli(inMemory, input);
    QCOMPARE(expected.exitCode, 0);
    QStringList spilled = arguments + QStringList{"-T", temporary, "--count"};
    if (fromFile) {
        writeRaw(dir.filePath("in.txt"), input);
        spilled << dir.filePath("in.txt");
    }
    const Run run = runCli(spilled, fromFile ? QByteArray() : input);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected.out);
    QVERIFY(run.err.startsWith("quorin-dedupe: 3000 lines read, "));
    QVERIFY(isEmptyDirectory(temporary));
}

void TestCli::firstSeenKeepsWhatSortingKeeps() {
    const QByteArray input = mixedLines(3000);
    for (const QStringList& locale : {QStringList{"--encoding=UTF-8", "--locale=de"}, QStringList{}}) {
        const Run sorted = runCli(locale, input);
        const Run firstSeen = runCli(locale + QStringList{"--keep-order"}, input);
        QCOMPARE(firstSeen.exitCode, 0);
        QVERIFY(firstSeen.out != sorted.out);
        QCOMPARE(sortedLines(firstSeen.out), sortedLines(sorted.out));
    }
}

void TestCli::temporaryFilesRemoved_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("inputMissing");
    QTest::addColumn<bool>("outputNamed");
    QTest::newRow("success") << 0 << false << false;
    QTest::newRow("an input missing") << 0 << true << false;
    QTest::newRow("terminated") << int(SIGTERM) << false << false;
    QTest::newRow("interrupted") << int(SIGINT) << false << false;
    QTest::newRow("hung up") << int(SIGHUP) << false << false;
    QTest::newRow("quit") << int(SIGQUIT) << false << false;
    QTest::newRow("success, output named while written") << 0 << false << true;
    QTest::newRow("an input missing, output named while written") << 0 << true << true;
    QTest::newRow("terminated, output named while written") << int(SIGTERM) << false << true;
    QTest::newRow("interrupted, output named while written") << int(SIGINT) << false << true;
    QTest::newRow("hung up, output named while written") << int(SIGHUP) << false << true;
    QTest::newRow("quit, output named while written") << int(SIGQUIT) << false << true;
}

void TestCli::temporaryFilesRemoved() {
    QFETCH(int, signal);
    QFETCH(bool, inputMissing);
    QFETCH(bool, outputNamed);
    if (outputNamed && kAuditArch == 0)
        QSKIP("unnamed files are refused by a filter written for x86-64 and AArch64 only");
    QTemporaryDir dir;
    const QString temporary = dir.filePath("tmp");
    QVERIFY(QDir().mkdir(temporary));
    const QString out = dir.filePath("out.txt");
    writeRaw(out, "old");
    writeRaw(dir.filePath("in.txt"), mixedLines(3000));
    QStringList arguments{"-S", "4K", "-T", temporary, "-o", out, dir.filePath("in.txt"), "-"};
    if (inputMissing)
        arguments << dir.filePath("missing.txt");

    QProcess process;
    setUp(process, outputNamed ? withoutUnnamedFiles : std::function<void()>());
    process.start(QStringLiteral(QUORIN_CLI), arguments);
    QVERIFY(process.waitForStarted());
    if (signal != 0) {
        // Standard input stays open, so the program waits there with the runs of the file made.
        QTRY_VERIFY_WITH_TIMEOUT(holdsFileIn(process.processId(), temporary), 20000);
        if (outputNamed)
            QTRY_COMPARE_WITH_TIMEOUT(entriesBesides(dir.path(), {"tmp", "in.txt", "out.txt"}).size(), 1,
                                      20000);
        ::kill(static_cast<pid_t>(process.processId()), signal);
    } else {
        process.write("last\n");
        process.closeWriteChannel();
    }
    QVERIFY(process.waitForFinished(60000));
    if (signal != 0) {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), signal);
        QCOMPARE(readRaw(out), QByteArray("old"));
    } else if (inputMissing) {
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardError(),
                 "quorin-dedupe: Cannot open file \"" +
                     QDir::toNativeSeparators(dir.filePath("missing.txt")).toLocal8Bit() +
                     "\". No such file or directory\n");
        QCOMPARE(readRaw(out), QByteArray("old"));
    } else {
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(readRaw(out).contains("last\r\n"));
    }
    QVERIFY(isEmptyDirectory(temporary));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"in.txt", "out.txt"}));
    QCOMPARE(entriesBesides(dir.path(), {"tmp", "in.txt", "out.txt"}), QStringList());
}

void TestCli::fullTemporaryDisk() {
    QTemporaryDir dir;
    const QString temporary = dir.filePath("tmp");
    QVERIFY(QDir().mkdir(temporary));
    const QString out = dir.filePath("out.txt");
    writeRaw(out, "old");
    // A limit on file size fails writes as a full disk does, with a reason of its own.
    const Run run = runCli({"-S", "64K", "-T", temporary, "-o", out}, mixedLines(20000), [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, "quorin-dedupe: Cannot write a temporary file in \"" + temporary.toLocal8Bit() +
                          "\". File too large\n");
    QCOMPARE(readRaw(out), QByteArray("old"));
    QVERIFY(isEmptyDirectory(temporary));
}

void TestCli::progressOnTerminal_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("signal");
    QTest::newRow("in memory") << QStringList{} << true << 0;
    QTest::newRow("past memory") << QStringList{"-S", "4K"} << true << 0;
    QTest::newRow("quiet") << QStringList{"--quiet"} << false << 0;
    QTest::newRow("interrupted") << QStringList{} << true << int(SIGINT);
    QTest::newRow("terminated past memory") << QStringList{"-S", "4K"} << true << int(SIGTERM);
    QTest::newRow("hung up") << QStringList{} << true << int(SIGHUP);
    QTest::newRow("quit past memory") << QStringList{"-S", "4K"} << true << int(SIGQUIT);
}

void TestCli::progressOnTerminal() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, shown);
    QFETCH(int, signal);
    int terminal = -1, child = -1;
    QVERIFY(::openpty(&terminal, &child, nullptr, nullptr, nullptr) == 0);
    const QByteArray input = mixedLines(3000);
    const QByteArray expected = runCli({}, input).out;
    QProcess process;
    setUp(process, [child] { ::dup2(child, 2); });
    process.start(QStringLiteral(QUORIN_CLI), arguments);
    process.write(input);
    QByteArray seen;
    char buffer[4096];
    auto readTerminal = [&](int timeout, bool untilShown) {
        pollfd ready{terminal, POLLIN, 0};
        while (::poll(&ready, 1, timeout) > 0) {
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            if (got <= 0)
                break;
            seen.append(buffer, got);
            if (untilShown && seen.contains(" lines"))
                break;
        }
    };
    if (signal != 0) {
        // Input still open keeps the program reading while its line is shown.
        QTRY_VERIFY_WITH_TIMEOUT((readTerminal(100, true), seen.contains(" lines")), 20000);
        ::kill(static_cast<pid_t>(process.processId()), signal);
    } else {
        // Input still open keeps the work going for as long as the line takes to show.
        QTest::qWait(300);
        process.closeWriteChannel();
    }
    QVERIFY(process.waitForFinished(60000));
    const Run run{process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    ::close(child);
    readTerminal(1000, false);
    ::close(terminal);
    if (signal != 0) {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(run.exitCode, signal);
    } else {
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, expected);
    }
    if (!shown) {
        QCOMPARE(seen, QByteArray());
        return;
    }
    QVERIFY2(QRegularExpression("^(\\r\\x1b\\[Kquorin-dedupe: (reading|sorting|merging|writing), \\d+ "
                                "lines(, \\d+%)?)+\\r\\x1b\\[K$")
                 .match(QString::fromLatin1(seen))
                 .hasMatch(),
             seen.toHex(' ').constData());
}

// The shell hands over names that no text could spell.
void TestCli::namesAreTheSystemsBytes() {
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray input = folder + "/a\xFF";
    const QByteArray output = folder + "/o\xFE";
    const int fd = ::open(input.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "b\na\n", 4), ssize_t(4));
    ::close(fd);
    const QString script =
        QStringLiteral("exec \"$0\" -o \"$(printf '%1/o\\376')\" \"$(printf '%2/a\\377')\"")
            .arg(dir.path(), dir.path());
    const Run run = runCli({"-c", script, QStringLiteral(QUORIN_CLI)}, {}, {}, QStringLiteral("/bin/sh"));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    struct stat st {};
    QCOMPARE(::stat(output.constData(), &st), 0);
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
    QVERIFY(QFile::setPermissions(dir.path(), everyone | QFile::WriteOwner));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                              QFile::WriteOther));
    QVERIFY(QFile::setPermissions(folder, everyone));
    for (QString up = dir.path(); up != QLatin1String("/"); up = QFileInfo(up).path()) {
        if (!(QFile::permissions(up) & QFile::ExeOther))
            QSKIP("Another user cannot reach the temporary folder; TMPDIR lies in a private folder");
    }
    // The build may lie in a folder that user cannot enter (a home of mode 0700, a mktemp -d folder):
    // it runs a copy in the test's folder, which everyone can reach.
    const QString program = dir.filePath("quorin-dedupe");
    QVERIFY(QFile::copy(QStringLiteral(QUORIN_CLI), program));
    QVERIFY(QFile::setPermissions(program, everyone));
    const Run run = runCli(
        {"-o", target, target}, {},
        [] {
            // Root would make its file beside it in any folder.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                _exit(99);
        },
        program);
    QVERIFY(QFile::setPermissions(folder, everyone | QFile::WriteOwner));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(readRaw(target), QByteArray("a\r\nb\r\n"));
}

void TestCli::outOfMemoryReported() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer reserves far more address space than the limit this sets");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("the address sanitizer reserves far more address space than the limit this sets");
#endif
#endif
    const Run run = runCli({"/dev/zero"}, {}, [] {
        const rlimit limit{512 << 20, 512 << 20};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    QCOMPARE(run.err, QByteArray("quorin-dedupe: out of memory\n"));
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
    QVERIFY(writer.open(QIODevice::WriteOnly));
    writer.write("b\na\n");
    writer.close();
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.readAllStandardOutput(), QByteArray("a\r\nb\r\n"));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
