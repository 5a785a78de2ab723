/*
 * End-to-end tests of a command-line tool that drops repeated lines. Each test starts the built
 * program as a child process, through runCli or a QProcess prepared by setUp, feeds it bytes on
 * standard input or in files, and compares exit code, standard output and standard error byte for
 * byte. Most tests are data-driven: a _data slot adds rows that the slot of the same name fetches.
 * Many expected results are another run of the program, so those checks need no hand-written
 * output. Child hooks set resource limits, a seccomp filter, a terminal on standard error or
 * another user id.
 */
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
#include <QSet>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include "rawfile.h"

namespace {

// One finished run. exitCode is -1 when the child did not end normally, so a crash never passes as
// a code.
struct Run {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

// Prepares every child the same way. inChild, when set, runs in the child after the core limit and
// before the program starts, so a test can add limits of its own.
void setUp(QProcess& process, const std::function<void()>& inChild = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With this locale each run without --encoding or --locale gets a GBK code page and its
    // collation. That is why the default rows hold GBK bytes and the UTF-8 rows name both options.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.GBK"));
    // The program's temporary directory then never comes from the test runner's own TMPDIR. Tests
    // that need one pass -T.
    environment.remove(QStringLiteral("TMPDIR"));
    // Progress would otherwise wait a second before it shows.
    environment.insert(QStringLiteral("QUORIN_PROGRESS_AFTER_MS"), QStringLiteral("0"));
    process.setProcessEnvironment(environment);
    // inChild is captured by value. Callers pass temporaries, such as a plain function converted
    // to std::function, that are gone by the time the process starts.
    process.setChildProcessModifier([inChild] {
        // A SIGQUIT would otherwise leave a core dump behind.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (inChild)
            inChild();
    });
}

// Starts the program, queues all of input, and closes standard input so the program sees the end
// of its input. It then waits up to 120 seconds. An empty workingDirectory leaves the child in the
// test's own.
Run runCli(const QStringList& arguments, const QByteArray& input = {},
           const std::function<void()>& inChild = {}, const QString& program = QStringLiteral(QUORIN_CLI),
           const QString& workingDirectory = {}) {
    QProcess process;
    setUp(process, inChild);
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    // Output is read only after the end. QProcess gathers both channels while waiting, so a large
    // output does not stall the child.
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// Lines that are equal in many ways (case, full case folding, canonical equivalence), distinct
// in others (accents, invalid bytes), with every kind of break and empty lines, in a fixed order.
QByteArray mixedLines(int count, int numbers = 150) {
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
    // "\n\n" puts an empty line after its line, which the program drops. "\r" alone counts as a
    // break like the others.
    static const QByteArray breaks[] = {"\n", "\r\n", "\r", "\n\n"};
    // A fixed seed, so each call with the same arguments gives the same bytes. Two runs on it can
    // then be compared, and mixedLines(20000) begins with exactly the lines of mixedLines(3000).
    std::mt19937 random(20261216);
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        const QByteArray& spelling = spellings[random() % std::size(spellings)];
        // A number makes most lines distinct, and the shared ones meet again across many runs.
        text += spelling + QByteArray::number(int(random() % unsigned(numbers)));
        text += breaks[random() % std::size(breaks)];
    }
    return text;
}

// A fresh encoder for each call, so no state carries from one call into the next.
QByteArray encoded(QStringConverter::Encoding encoding, const QString& text) {
    return QStringEncoder(encoding).encode(text);
}

// Splits at `end` and sorts bytewise, to compare two outputs as multisets whatever their order. A
// final terminator leaves an empty last piece, which both sides get alike.
QList<QByteArray> sortedLines(const QByteArray& text, char end = '\n') {
    QList<QByteArray> lines = text.split(end);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Hidden and system entries count, so a leftover dot-file from spilling fails the check.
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
// The filter checks the architecture first, so a system call number from another ABI is never read
// as openat. 0 on other machines makes the tests that need the filter skip.
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kAuditArch = 0;
#endif

// In the child: opening an unnamed file fails as on a file system that has none, so the output's
// temporary file keeps a name in its folder for as long as it is written.
void withoutUnnamedFiles() {
    // O_TMPFILE carries the O_DIRECTORY bits. Masking them out leaves the bit that only O_TMPFILE
    // sets, so ordinary directory opens still pass.
    constexpr unsigned unnamed = O_TMPFILE & ~O_DIRECTORY;
    // Trace: load the arch; if it differs, jump 5 ahead to ALLOW. Load the number; if it is not
    // openat, jump 3 ahead to ALLOW. Load the flags; if the O_TMPFILE bit is set, fall through to
    // fail with EOPNOTSUPP, else skip one to ALLOW.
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
    // A filter may be installed without privilege only after PR_SET_NO_NEW_PRIVS. If either call
    // fails, the child ends with 98 instead of running the program unfiltered.
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(98);
}

// The entries of directory that are not what was put there, hidden ones too.
QStringList entriesBesides(const QString& directory, const QStringList& expected) {
    // Whatever the program made and left behind remains, hidden entries included.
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
    void fileReadInPiecesAsFromAPipe_data();
    void fileReadInPiecesAsFromAPipe();
    void pastMemoryAtFewDescriptors_data();
    void pastMemoryAtFewDescriptors();
    void mergeOfManyListsAtFewDescriptors();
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
    void failuresNameWhatWasGiven_data();
    void failuresNameWhatWasGiven();
    void mergeGivesWhatDedupingAgainGives_data();
    void mergeGivesWhatDedupingAgainGives();
    void mergeRefuses_data();
    void mergeRefuses();
    void mergeOrdersAsTheSortInEveryLocale_data();
    void mergeOrdersAsTheSortInEveryLocale();
    void countedLines_data();
    void countedLines();
    void countsAgreeWithThePlainResult();
    void lineOptions_data();
    void lineOptions();
    void keysAsSortHasThem_data();
    void keysAsSortHasThem();
    void droppedLines_data();
    void droppedLines();
    void keyOptions_data();
    void keyOptions();
    void checkOfAList_data();
    void checkOfAList();
    void checkPassesEveryOutput_data();
    void checkPassesEveryOutput();
    void messagesOfOneForm_data();
    void messagesOfOneForm();
    void recordWithCarriageReturnNamed_data();
    void recordWithCarriageReturnNamed();
    void helpAndVersionWriteErrors_data();
    void helpAndVersionWriteErrors();
    void outputIntoOwnDescriptor_data();
    void outputIntoOwnDescriptor();
    void partitionsOfPiecesMergeIntoThePlainRun_data();
    void partitionsOfPiecesMergeIntoThePlainRun();
    void partitionsReplacedOnlyOnSuccess();
};

// Each row gives arguments, input bytes and the exact output. The default output ends every kept
// line with CR LF, the last included, and empty input lines are never kept.
void TestCli::deduplicates_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    // The code page and the collation come from LC_ALL=zh_CN.GBK.
    QTest::newRow("GBK by pinyin, case folded")
        << QStringList{} << QByteArray("\xD6\xD0\r\nB\n\xB0\xA1\nb\n\n\xD6\xD0")
        << QByteArray("\xB0\xA1\r\n\xD6\xD0\r\nB\r\n");
    // Bytes that are not valid in the code page come back exactly as read.
    QTest::newRow("invalid bytes kept")
        << QStringList{} << QByteArray("\xFF\xFE\n\x81") << QByteArray("\x81\r\n\xFF\xFE\r\n");
    // A lone CR ends "b" just as a line feed would. --lf writes a line feed after both lines.
    QTest::newRow("LF endings") << QStringList{"--lf"} << QByteArray("b\ra") << QByteArray("a\nb\n");
    QTest::newRow("UTF-8 chosen") << QStringList{"--encoding", "UTF-8"}
                                  << QByteArray("\xE4\xB8\xAD\n\xE5\x95\x8A")
                                  << QByteArray("\xE5\x95\x8A\r\n\xE4\xB8\xAD\r\n");
    // The explicit lengths keep the NUL bytes of UTF-16 that a C string would end at. The line
    // breaks are found in the encoding's own units.
    QTest::newRow("UTF-16LE breaks in its own bytes")
        << QStringList{"--encoding=UTF-16LE"} << QByteArray("b\0\n\0a\0\r\0\n\0\x00\xD8", 12)
        << QByteArray("a\0\r\0\n\0b\0\r\0\n\0\x00\xD8\r\0\n\0", 18);
    QTest::newRow("EBCDIC breaks in its own bytes")
        << QStringList{"--encoding=ibm-037", "--lf"} << QByteArray("\xC2\x25\xC1")
        << QByteArray("\xC1\x25\xC2\x25");
    // A and a are one line, and A, seen first, is written, sorted before b.
    QTest::newRow("known locale whose rules are root's")
        << QStringList{"--locale=en_US"} << QByteArray("b\nA\na") << QByteArray("A\r\nb\r\n");
    QTest::newRow("root collation chosen")
        << QStringList{"--locale=root"} << QByteArray("\xB0\xA1\nz") << QByteArray("z\r\n\xB0\xA1\r\n");
    // The empty line goes, a folds into A and B into b. Each first spelling stays at the place it
    // was first seen.
    QTest::newRow("first-seen order") << QStringList{"--keep-order", "--encoding=UTF-8"}
                                      << QByteArray("b\nA\n\na\r\nB\ncafe\xcc\x81\rCAF\xc3\x89\nc")
                                      << QByteArray("b\r\nA\r\ncafe\xcc\x81\r\nc\r\n");
    // Invalid bytes are compared as bytes. The third line repeats the first and is dropped.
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
    // The same rows for four wide encodings. The expected bytes are built by encoded() from
    // QString text, so no row is a hand-written byte table.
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
        // name[4] is '3' only for the UTF-32 names, which get 3 stray bytes, one short of a unit.
        // The UTF-16 names get 1. Example: "UTF-16BE"[4] is '1', so left(1).
        QTest::addRow("%s stray bytes after a break", name)
            << arguments
            << encoded(encoding, "b\na\n") + QByteArray("\x01\x02\x03").left(name[4] == '3' ? 3 : 1)
            << encoded(encoding, "a\r\nb\r\n") + QByteArray("\x01\x02\x03").left(name[4] == '3' ? 3 : 1);
        QTest::addRow("%s paragraph separator inside a line", name)
            << arguments << encoded(encoding, QString::fromUtf8("b\nB\u2029X\na\u2029b\n"))
            << encoded(encoding, QString::fromUtf8("a\u2029b\r\nb\r\nB\u2029X\r\n"));
        // Past memory a chunk ends after a break's code unit, between the CR and the LF of a pair too;
        // the input is read 64 bytes at a time at the least, so it is given several times over.
        const QByteArray mixed =
            encoded(encoding, QString::fromUtf8("b\r\nB\u2029X\ra\u2029b\nB\r\nA\nb\n")).repeated(8) + "\xFF";
        // With one byte of memory every line spills, and the output must be what memory gives. B
        // folds into b, and A into nothing else.
        QTest::addRow("%s past memory", name)
            << (arguments + QStringList{"-S1b"}) << mixed
            << encoded(encoding, QString::fromUtf8("A\r\na\u2029b\r\nb\r\nB\u2029X\r\n")) + "\xFF";
        QTest::addRow("%s first-seen order", name)
            << (arguments + QStringList{"--keep-order", "--lf"}) << mixed
            << encoded(encoding, QString::fromUtf8("b\nB\u2029X\na\u2029b\nA\n")) + "\xFF";
        QTest::addRow("%s first-seen order past memory", name)
            << (arguments + QStringList{"--keep-order", "-S1b"}) << mixed
            << encoded(encoding, QString::fromUtf8("b\r\nB\u2029X\r\na\u2029b\r\nA\r\n")) + "\xFF";
    }
    QTest::newRow("EBCDIC past memory, NEL inside a line")
        << QStringList{"--encoding=IBM1047", "-S1b"} << QByteArray("\xC2\x15\xC1\x0D\x25\xC1\x25\x81\x15\x82")
        << QByteArray("\xC1\x0D\x25\x81\x15\x82\x0D\x25\xC2\x15\xC1\x0D\x25");
    // 8 bytes repeated 20 times make 160 bytes, more than two of the smallest reads.
    QTest::newRow("EBCDIC first-seen order past memory")
        << QStringList{"--encoding=IBM1047", "--keep-order", "-S1b"}
        << QByteArray("\xC2\x25\xC1\x0D\x82\x25\x81\x25").repeated(20)
        << QByteArray("\xC2\x0D\x25\xC1\x0D\x25");
    // Under the Turkish rules the first line pairs with the second and the third with the fourth,
    // so two lines remain.
    const QByteArray istanbul("\xC4\xB0stanbul\nistanbul\nISTANBUL\n\xC4\xB1stanbul\n");
    QTest::newRow("Turkish case in tr") << QStringList{"--locale=tr_TR", "--encoding=UTF-8"} << istanbul
                                        << QByteArray("ISTANBUL\r\n\xC4\xB0stanbul\r\n");
    QTest::newRow("Turkish case in tr, first-seen order")
        << QStringList{"--locale=tr_TR", "--encoding=UTF-8", "--keep-order"} << istanbul
        << QByteArray("\xC4\xB0stanbul\r\nISTANBUL\r\n");
    QTest::newRow("Turkish case in az past memory")
        << QStringList{"--locale=az_AZ", "--encoding=UTF-8", "-S1b"} << istanbul
        << QByteArray("ISTANBUL\r\n\xC4\xB0stanbul\r\n");
    // Every spelling of the size and directory options is taken together, repeated ones too. Two
    // lines fit any size, so nothing spills.
    QTest::newRow("sizes and directory given, all fits")
        << QStringList{"-S", "1M", "-T.", "--buffer-size=50%", "--temporary-directory", ".", "-S2G"}
        << QByteArray("b\na") << QByteArray("a\r\nb\r\n");
    QTest::newRow("quiet") << QStringList{"--quiet"} << QByteArray("b\na") << QByteArray("a\r\nb\r\n");
    // Each prefix names one option only: --keep-order, --encoding, --locale, --buffer-size and
    // --quiet. So the result is b, A in first-seen order.
    QTest::newRow("long options by prefix")
        << QStringList{"--keep-o", "--enc", "UTF-8", "--lo=root", "--buf=1M", "--q"}
        << QByteArray("b\nA\na\n") << QByteArray("b\r\nA\r\n");
    QTest::newRow("options ended") << QStringList{"--", "-"} << QByteArray("b\na")
                                   << QByteArray("a\r\nb\r\n");
    // The suffixes accepted. Upper-case E is here, while lower-case e is refused in
    // messagesOfOneForm.
    for (const char* size : {"1b", "1k", "1K", "1m", "1M", "1g", "1G", "1t", "1T", "1P", "1E", "50%"})
        QTest::addRow("buffer size %s, as sort takes it", size)
            << QStringList{"-S", size} << QByteArray("b\na") << QByteArray("a\r\nb\r\n");
    // --keep-o cannot be --keep-last, so it is no ambiguity.
    QTest::newRow("a prefix that begins one option only")
        << QStringList{"--keep-o", "--encoding=UTF-8"} << QByteArray("b\na\nB") << QByteArray("b\r\na\r\n");
}

void TestCli::deduplicates() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    // Standard error is compared first, so a failing row shows the program's message. Hex output
    // prints differing bytes readably.
    const Run run = runCli(arguments, input);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.toHex(' '), output.toHex(' '));
}

// The first file ends in "y" with no break, standard input gives "x", and the last file gives
// "a\nY". A file's last line does not run on into the next input. x appears twice and y meets Y,
// so three lines remain.
void TestCli::filesJoinLineToLine() {
    QTemporaryDir dir;
    writeRaw(dir.filePath("a"), "x\ny");
    writeRaw(dir.filePath("b"), "a\nY");
    const Run run = runCli({dir.filePath("a"), "-", dir.filePath("b")}, "x");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("a\r\nx\r\ny\r\n"));
}

// Exit 1 is a failure while working, exit 2 a usage error followed by the help hint. spills is
// long enough that, with -S1b, the program must make a temporary file.
void TestCli::failures_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QByteArray>("input");
    const QByteArray spills = mixedLines(200);
    QTest::newRow("missing input")
        << QStringList{"/nonexistent/in.txt"} << 1
        << QByteArray("quorin-dedupe: cannot read: /nonexistent/in.txt: No such file or directory\n")
        << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--sideways"} << 2
                                    << QByteArray("quorin-dedupe: unrecognized option '--sideways'\n"
                                                  "Try 'quorin-dedupe --help' for more information.\n")
                                    << QByteArray();
    // The message lists every option that the prefix begins.
    QTest::newRow("ambiguous prefix")
        << QStringList{"--l"} << 2
        << QByteArray("quorin-dedupe: option '--l' is ambiguous; possibilities: '--locale' '--lf' "
                      "'--list-encodings'\nTry 'quorin-dedupe --help' for more information.\n")
        << QByteArray();
    QTest::newRow("ambiguous between two ways to keep")
        << QStringList{"--keep"} << 2
        << QByteArray(
               "quorin-dedupe: option '--keep' is ambiguous; possibilities: '--keep-order' '--keep-last'\n"
               "Try 'quorin-dedupe --help' for more information.\n")
        << QByteArray();
    QTest::newRow("ambiguous prefix with a value")
        << QStringList{"--c=1"} << 2
        << QByteArray("quorin-dedupe: option '--c=1' is ambiguous; possibilities: '--case-sensitive' "
                      "'--check' '--count'\nTry 'quorin-dedupe --help' for more information.\n")
        << QByteArray();
    // The message names the option in full even when a prefix was given.
    QTest::newRow("prefix of a flag with a value, named in full")
        << QStringList{"--keep-o=yes"} << 2
        << QByteArray("quorin-dedupe: option '--keep-order' doesn't allow an argument\n"
                      "Try 'quorin-dedupe --help' for more information.\n")
        << QByteArray();
    QTest::newRow("prefix without its argument, named in full")
        << QStringList{"--temp"} << 2
        << QByteArray("quorin-dedupe: option '--temporary-directory' requires an argument\n"
                      "Try 'quorin-dedupe --help' for more information.\n")
        << QByteArray();
    // A name longer than an option is no prefix of it, so it is unrecognized.
    QTest::newRow("longer than the option")
        << QStringList{"--lff"} << 2
        << QByteArray("quorin-dedupe: unrecognized option '--lff'\n"
                      "Try 'quorin-dedupe --help' for more information.\n")
        << QByteArray();
    // The letters after -S are its value, so x is reported as a size.
    QTest::newRow("unknown letter among flags")
        << QStringList{"-Sx"} << 2
        << QByteArray("quorin-dedupe: invalid buffer size 'x'\n"
                      "Try 'quorin-dedupe --help' for more information.\n")
        << QByteArray();
    QTest::newRow("missing argument") << QStringList{"-o"} << 2
                                      << QByteArray("quorin-dedupe: option '-o' requires an argument\n"
                                                    "Try 'quorin-dedupe --help' for more information.\n")
                                      << QByteArray();
    QTest::newRow("unknown code page") << QStringList{"--encoding=klingon"} << 2
                                       << QByteArray("quorin-dedupe: unknown code page 'klingon'\n"
                                                     "Try 'quorin-dedupe --help' for more information.\n")
                                       << QByteArray();
    // Refused sizes: an unknown suffix, empty, a suffix alone, negative, two suffixes, over 100%,
    // zero, zero bytes, and a number too large to hold.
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
    // 200 lines with one byte of memory must spill. The message names the directory as given.
    QTest::newRow("no temporary directory")
        << QStringList{"-S1b", "-T", "/nonexistent/tmp"} << 1
        << QByteArray("quorin-dedupe: cannot create temporary file in '/nonexistent/tmp': "
                      "No such file or directory\n")
        << spills;
    for (const char* locale : {"xx_YY", "chinese"})
        QTest::addRow("unknown locale %s", locale)
            << QStringList{QStringLiteral("--locale=") + locale} << 2
            << QByteArray("quorin-dedupe: unknown locale '") + locale +
                   "'\nTry 'quorin-dedupe --help' for more information.\n"
            << QByteArray("b\na\n");
    // Every write to /dev/full fails with ENOSPC.
    QTest::newRow("output on a full device")
        << QStringList{"-o", "/dev/full"} << 1
        << QByteArray("quorin-dedupe: write failed: /dev/full: No space left on device\n")
        << QByteArray("b\na\n");
    // Its converter writes a byte-order mark before every piece of text, so lines are found only in
    // the text decoded whole.
    QTest::newRow("first-seen order in a code page whose breaks are not code units alone")
        << QStringList{"--keep-order", "--encoding=UTF-16LE,version=1"} << 2
        << QByteArray(
               "quorin-dedupe: option '--keep-order' needs a code page whose line breaks are code units "
               "of their own\nTry 'quorin-dedupe --help' for more information.\n")
        << QByteArray();
    const QByteArray tryHelp = "\nTry 'quorin-dedupe --help' for more information.\n";
    QTest::newRow("partitions without a prefix")
        << QStringList{"--partitions=2"} << 2
        << "quorin-dedupe: option '--partitions' needs '--partition-prefix'" + tryHelp << QByteArray();
    QTest::newRow("partitions of first-seen order")
        << QStringList{"--partitions=2", "--partition-prefix=p", "--keep-order"} << 2
        << "quorin-dedupe: options '--partitions' and '--keep-order' are incompatible: parts are sorted, "
           "first-seen order across them is not kept" +
               tryHelp
        << QByteArray();
    QTest::newRow("partitions of counted lines")
        << QStringList{"--partitions=2", "--partition-prefix=p", "-c"} << 2
        << "quorin-dedupe: options '--partitions' and '--occurrences' are incompatible: parts are merged, "
           "and "
           "merged lists hold neither counts nor other spellings" +
               tryHelp
        << QByteArray();
    QTest::newRow("partitions and an output")
        << QStringList{"--partitions=2", "--partition-prefix=p", "-o", "out"} << 2
        << "quorin-dedupe: options '--partitions' and '--output' are incompatible: the parts are the output" +
               tryHelp
        << QByteArray();
    // Zero, no number, empty, negative, and too large to hold.
    for (const char* count : {"0", "x", "", "-1", "99999999999999999999999"})
        QTest::addRow("partitions '%s'", count)
            << QStringList{QStringLiteral("--partitions=") + count, "--partition-prefix=p"} << 2
            << QByteArray("quorin-dedupe: invalid argument '") + count + "' for '--partitions'" + tryHelp
            << QByteArray();
    // 4096 is the largest accepted, so 4097 is refused with the limit in the message.
    QTest::newRow("more partitions than files can stay open")
        << QStringList{"--partitions=4097", "--partition-prefix=p"} << 2
        << "quorin-dedupe: invalid argument '4097' for '--partitions': at most 4096" + tryHelp
        << QByteArray();
    QTest::newRow("partitions in a code page without ASCII")
        << QStringList{"--partitions=2", "--partition-prefix=p", "--encoding=UTF-16LE"} << 2
        << "quorin-dedupe: option '--partitions' needs a code page that keeps ASCII as it is" + tryHelp
        << QByteArray("a\0\n\0", 4);
    QTest::newRow("code page that cannot keep bytes")
        << QStringList{"--encoding=UTF-7"} << 2
        << QByteArray("quorin-dedupe: code page 'UTF-7' is not supported: it does not give back the very "
                      "bytes it reads\nTry 'quorin-dedupe --help' for more information.\n")
        << QByteArray();
}

void TestCli::failures() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);
    QFETCH(QByteArray, input);
    // Standard output must be empty on every failure, so nothing partial is written before the
    // error.
    const Run run = runCli(arguments, input);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.err, error);
    QCOMPARE(run.out, QByteArray());
}

// A run that fails on a missing input leaves the existing output as it was. Only the run that
// succeeds replaces it.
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
    // The failure is a write error on standard output itself, named in the message as 'standard
    // output'.
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    process.start(QStringLiteral(QUORIN_CLI), {});
    process.write("b\na\n");
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.readAllStandardError(),
             QByteArray("quorin-dedupe: write failed: 'standard output': No space left on device\n"));
    QCOMPARE(process.exitCode(), 1);
}

void TestCli::countAndVersion() {
    // Four lines, one of them empty: 3 are read, since the empty one is not counted, and A joins
    // a.
    const Run counted = runCli({"--count"}, "a\nA\n\nb\n");
    QCOMPARE(counted.err, QByteArray("quorin-dedupe: 3 lines read, 2 kept, 1 dropped\n"));
    const Run paragraphs = runCli({"--count", "--encoding=UTF-16LE"},
                                  encoded(QStringConverter::Utf16LE, QString::fromUtf8("a\u2029b\nc\n")));
    QCOMPARE(paragraphs.err, QByteArray("quorin-dedupe: 2 lines read, 2 kept, 0 dropped\n"));
    const Run version = runCli({"--version"});
    QCOMPARE(version.out, QByteArray("quorin-dedupe (Quorin) 1.0.0.3\n"
                                     "Copyright (C) 2026 the Quorin authors.\n"));
    // Only the start of the help is compared, so its wording may change.
    const Run help = runCli({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("Usage: quorin-dedupe [OPTION]... [FILE]..."));
}

// Rows that run past memory. fromFile chooses between a named file and standard input, since the
// two are read differently.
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
    QTest::newRow("counted, a few runs") << utf8 + QStringList{"-c", "-S", "4K"} << true;
    QTest::newRow("repeated, merged in passes") << utf8 + QStringList{"-d", "-S1b"} << false;
    QTest::newRow("unique, GBK with invalid bytes") << QStringList{"-u", "-S", "2K"} << true;
    QTest::newRow("last spellings by count")
        << utf8 + QStringList{"--keep-last", "--by-count", "-S", "4K"} << false;
    QTest::newRow("frequency table in first-seen order, merged in passes")
        << utf8 + QStringList{"-c", "--by-count", "--keep-order", "-S1b"} << true;
    QTest::newRow("last spellings at their places, GBK")
        << QStringList{"--keep-last", "--keep-order", "-c", "-S", "2K"} << false;
}

void TestCli::pastMemoryAsInMemory() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, fromFile);
    QTemporaryDir dir;
    const QString temporary = dir.filePath("tmp");
    QVERIFY(QDir().mkdir(temporary));
    const QByteArray input = mixedLines(3000);
    // Keeps only the options that change the result, dropping sizes and their values. Example:
    // {"--encoding=UTF-8", "--locale=root", "-S", "4K"} keeps the first two. A GBK row such as
    // {"-S", "2K"} keeps nothing, and that run uses the defaults.
    QStringList inMemory =
        arguments.filter(QRegularExpression("^(--(encoding|locale|keep-order|keep-last|by-count)|-[cdu]$)"));
    const Run expected = runCli(inMemory, input);
    QCOMPARE(expected.exitCode, 0);
    // --count goes only to the spilled run, so the summary is on its standard error and the output
    // stays comparable.
    QStringList spilled = arguments + QStringList{"-T", temporary, "--count"};
    if (fromFile) {
        writeRaw(dir.filePath("in.txt"), input);
        spilled << dir.filePath("in.txt");
    }
    const Run run = runCli(spilled, fromFile ? QByteArray() : input);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected.out);
    QVERIFY(run.err.startsWith("quorin-dedupe: 3000 lines read, "));
    // Every temporary run file is removed once the run ends.
    QVERIFY(isEmptyDirectory(temporary));
}

void TestCli::fileReadInPiecesAsFromAPipe_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("sorted") << QStringList{};
    QTest::newRow("first seen") << QStringList{"--keep-order"};
    QTest::newRow("counted, by count") << QStringList{"-c", "--by-count"};
}

// A regular file is read in pieces at their places on several threads; a pipe from its start.
void TestCli::fileReadInPiecesAsFromAPipe() {
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    const QByteArray input = mixedLines(40000);
    // The file is asserted to be over 256 KiB so that it is long enough to be read in several
    // pieces.
    QVERIFY(input.size() > (256 << 10));
    writeRaw(dir.filePath("in.txt"), input);
    const QStringList options = QStringList{"--encoding=UTF-8", "--locale=root", "--parallel=4"} + arguments;
    const Run piped = runCli(options, input);
    QCOMPARE(piped.exitCode, 0);
    // More than 1000 output lines show that the comparison below is not of two empty outputs.
    QVERIFY(piped.out.count('\n') > 1000);
    const Run run = runCli(options + QStringList{dir.filePath("in.txt")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, piped.out);
}

// In the child: at most 16 files open, the hard limit too, so that raising the soft one gains nothing.
void sixteenOpenFiles() {
    // The hard limit equals the soft one, so the program cannot raise its own.
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

void TestCli::pastMemoryAtFewDescriptors_data() {
    QTest::addColumn<QStringList>("arguments");
    // A kilobyte of memory makes runs of a few dozen lines, hundreds of them.
    QTest::newRow("sorted") << QStringList{"-S", "1K"};
    QTest::newRow("first seen") << QStringList{"--keep-order", "-S", "1K"};
    QTest::newRow("counted") << QStringList{"-c", "-S", "1K"};
    QTest::newRow("repeated") << QStringList{"-d", "-S", "1K"};
    QTest::newRow("unique") << QStringList{"-u", "-S", "1K"};
    QTest::newRow("by count") << QStringList{"--by-count", "-S", "1K"};
    QTest::newRow("last spellings") << QStringList{"--keep-last", "-S", "1K"};
    QTest::newRow("by count in first-seen order, counted")
        << QStringList{"-c", "--by-count", "--keep-order", "-S", "1K"};
    QTest::newRow("last spellings at their places") << QStringList{"--keep-last", "--keep-order", "-S", "1K"};
}

// Past memory every run holds a file open: within 16 descriptors, output and input included, runs
// are merged in more passes and the result is what memory gives.
void TestCli::pastMemoryAtFewDescriptors() {
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    const QString temporary = dir.filePath("tmp");
    QVERIFY(QDir().mkdir(temporary));
    const QByteArray input = mixedLines(20000);
    writeRaw(dir.filePath("in.txt"), input);
    // Only the options that change the result stay; -S and its 1K are dropped.
    const QStringList inMemory =
        arguments.filter(QRegularExpression("^(--(keep-order|keep-last|by-count)|-[cdu]$)"));
    const QStringList utf8{"--encoding=UTF-8", "--locale=root"};
    const Run expected = runCli(utf8 + inMemory, input);
    QCOMPARE(expected.exitCode, 0);
    const Run run =
        runCli(utf8 + arguments +
                   QStringList{"-T", temporary, "-o", dir.filePath("out.txt"), dir.filePath("in.txt")},
               {}, sixteenOpenFiles);
    // No warning may appear even though the descriptors run short.
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(readRaw(dir.filePath("out.txt")), expected.out);
    QVERIFY(isEmptyDirectory(temporary));
}

// Twenty lists merged within 16 descriptors: the first ones are merged into a scratch file first.
// Each list is long enough to be open until the merge is near its end.
void TestCli::mergeOfManyListsAtFewDescriptors() {
    QTemporaryDir dir;
    const QString temporary = dir.filePath("tmp");
    QVERIFY(QDir().mkdir(temporary));
    QByteArray all;
    QStringList lists;
    qsizetype listed = 0;
    for (int part = 0; part < 20; ++part) {
        QByteArray piece;
        for (int i = 0; i < 15000; ++i)
            piece +=
                (i % 3 == 0 ? "Line " : "line ") + QByteArray::number((i * 7 + part * 1000) % 40000) + '\n';
        all += piece;
        const Run list = runCli({}, piece);
        QCOMPARE(list.exitCode, 0);
        lists << dir.filePath(QString::number(part));
        writeRaw(lists.back(), list.out);
        listed += list.out.count('\n');
    }
    const Run whole = runCli({}, all);
    QCOMPARE(whole.exitCode, 0);
    // Twenty lists with the 3 standard descriptors and the output exceed 16, so some lists are
    // merged into scratch files first.
    const Run merged = runCli(QStringList{"-m", "--count", "-T", temporary} + lists, {}, sixteenOpenFiles);
    QCOMPARE(merged.exitCode, 0);
    QCOMPARE(merged.out, whole.out);
    // Lines read are the lists' lines, not those of the scratch files in between.
    const qsizetype kept = whole.out.count('\n');
    QCOMPARE(merged.err, QStringLiteral("quorin-dedupe: %1 lines read, %2 kept, %3 dropped\n")
                             .arg(listed)
                             .arg(kept)
                             .arg(listed - kept)
                             .toUtf8());
    QVERIFY(isEmptyDirectory(temporary));
}

// For UTF-8 German and for the GBK default, first-seen order keeps the same lines as sorting, the
// first spelling of each. Only the order may differ, so the runs must differ but sort to the same
// lines.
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

// A signal of 0 means the run ends on its own. outputNamed puts the child under the filter that
// refuses unnamed files.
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
    QTest::newRow("user signal 1") << int(SIGUSR1) << false << false;
    QTest::newRow("user signal 1, output named while written") << int(SIGUSR1) << false << true;
    QTest::newRow("user signal 2, output named while written") << int(SIGUSR2) << false << true;
    QTest::newRow("alarm, output named while written") << int(SIGALRM) << false << true;
}

void TestCli::temporaryFilesRemoved() {
    QFETCH(int, signal);
    QFETCH(bool, inputMissing);
    QFETCH(bool, outputNamed);
    if (outputNamed && kAuditArch == 0)
        QSKIP("unnamed files are refused by a filter written for x86-64 and AArch64 only");
#if defined(QUORIN_CLI_THREAD_SANITIZER)
    // Its runtime holds a signal back until the thread leaves the read it waits in, which it never does.
    if (signal != 0)
        QSKIP("the thread sanitizer holds back a signal that comes while the program waits for input");
#endif
    QTemporaryDir dir;
    const QString temporary = dir.filePath("tmp");
    QVERIFY(QDir().mkdir(temporary));
    const QString out = dir.filePath("out.txt");
    writeRaw(out, "old");
    writeRaw(dir.filePath("in.txt"), mixedLines(3000));
    // "-" after the file makes the program read standard input once the file is done. Kept open,
    // it holds the program there after the file's runs have spilled under -S 4K. A missing input
    // comes last.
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
        // Under the filter, the output's temporary file must appear beside out.txt as exactly one
        // new entry before the signal.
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
        // A crash exit reports the signal as its code, so the program must die by the same signal,
        // not exit.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), signal);
        // The old output survives a signal.
        QCOMPARE(readRaw(out), QByteArray("old"));
    } else if (inputMissing) {
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardError(),
                 "quorin-dedupe: cannot read: " + QFile::encodeName(dir.filePath("missing.txt")) +
                     ": No such file or directory\n");
        QCOMPARE(readRaw(out), QByteArray("old"));
    } else {
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(readRaw(out).contains("last\r\n"));
    }
    QVERIFY(isEmptyDirectory(temporary));
    // Only the two files remain: neither the output's named temporary nor any run file outlives
    // the run.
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
    // The error names the temporary directory, and the old output stays.
    QCOMPARE(run.err, "quorin-dedupe: cannot write temporary file in '" + QFile::encodeName(temporary) +
                          "': File too large\n");
    QCOMPARE(readRaw(out), QByteArray("old"));
    QVERIFY(isEmptyDirectory(temporary));
}

// shown is whether anything reaches the terminal. A signal other than 0 kills the run while its
// progress line shows.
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
    // The pseudo-terminal's child side becomes the program's standard error, so it sees a terminal
    // there. Standard output stays a pipe.
    QVERIFY(::openpty(&terminal, &child, nullptr, nullptr, nullptr) == 0);
    const QByteArray input = mixedLines(3000);
    const QByteArray expected = runCli({}, input).out;
    QProcess process;
    setUp(process, [child] { ::dup2(child, 2); });
    process.start(QStringLiteral(QUORIN_CLI), arguments);
    process.write(input);
    QByteArray seen;
    char buffer[4096];
    // Reads what is ready until poll times out or the terminal ends. With untilShown it stops once
    // a progress line has arrived.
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
    // Each update starts with CR and erase-to-end-of-line, then names a stage, a line count and
    // maybe a percentage. The line must end erased, after a signal too.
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
    // With sh -c, the word after the script is $0, so the script execs the program.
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
    // Each parent folder must let other users pass, or the switched user could not reach the file
    // at all.
    for (QString up = dir.path(); up != QLatin1String("/"); up = QFileInfo(up).path()) {
        if (!(QFile::permissions(up) & QFile::ExeOther))
            QSKIP("Another user cannot reach the temporary folder; TMPDIR lies in a private folder");
    }
    // The build may lie in a folder that user cannot enter (a home of mode 0700, a mktemp -d folder):
    // it runs a copy in the test's folder, which everyone can reach.
    const QString program = dir.filePath("quorin-dedupe");
    QVERIFY(QFile::copy(QStringLiteral(QUORIN_CLI), program));
    QVERIFY(QFile::setPermissions(program, everyone));
    // As root, the child switches to group and user 65534 before the program starts. If switching
    // fails, it exits with 99.
    const Run run = runCli(
        {"-o", target, target}, {},
        [] {
            // Root would make its file beside it in any folder.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                _exit(99);
        },
        program);
    // Write permission comes back, so QTemporaryDir can delete the file when it cleans up.
    QVERIFY(QFile::setPermissions(folder, everyone | QFile::WriteOwner));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    // "b\na\nb\n" read whole and then written over itself gives "a\r\nb\r\n".
    QCOMPARE(readRaw(target), QByteArray("a\r\nb\r\n"));
}

void TestCli::outOfMemoryReported() {
#if defined(QUORIN_CLI_THREAD_SANITIZER)
    QSKIP("the thread sanitizer maps its shadow memory far beyond the limit this sets");
#endif
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer reserves far more address space than the limit this sets");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("the address sanitizer reserves far more address space than the limit this sets");
#endif
#endif
    // /dev/zero never ends and holds no break, so the program builds one growing line. With the
    // address space capped at 512 << 20 bytes, 512 MiB, it must report running out and exit 1
    // rather than crash.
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
    // Opening a FIFO for reading blocks until a writer opens it. The 200 ms wait lets the program
    // reach that open before the test's open for writing, which blocks the same way.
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

// Names appear as they were given, neither made absolute nor cleaned, and are quoted for the shell
// where needed.
void TestCli::failuresNameWhatWasGiven_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("relative input") << QStringList{"missing.txt"}
                                    << QByteArray("cannot read: missing.txt: No such file or directory");
    QTest::newRow("dotted input, not made absolute")
        << QStringList{"a", "./sub/../missing.txt"}
        << QByteArray("cannot read: ./sub/../missing.txt: No such file or directory");
    QTest::newRow("name that needs quoting")
        << QStringList{"my list's.txt"}
        << QByteArray("cannot read: 'my list'\\''s.txt': No such file or directory");
    QTest::newRow("directory as input")
        << QStringList{"sub"} << QByteArray("cannot read: sub: Is a directory");
    QTest::newRow("output in a missing folder")
        << QStringList{"-o", "none/out.txt", "a"}
        << QByteArray("open failed: none/out.txt: No such file or directory");
    QTest::newRow("output onto a directory")
        << QStringList{"a", "--output=sub"} << QByteArray("open failed: sub: Is a directory");
    QTest::newRow("full device as output") << QStringList{"a", "-o", "/dev/full"}
                                           << QByteArray("write failed: /dev/full: No space left on device");
    QTest::newRow("temporary folder missing, relative")
        << QStringList{"-S1b", "-T", "none", "a"}
        << QByteArray("cannot create temporary file in 'none': No such file or directory");
}

// Run in a folder of their own, the failures name a file or folder exactly as the command line did.
void TestCli::failuresNameWhatWasGiven() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, error);
    QTemporaryDir dir;
    writeRaw(dir.filePath("a"), "b\na\nc\n");
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    // Run in the temporary folder, so the relative names there resolve to the files made for the
    // row.
    const Run run = runCli(arguments, {}, {}, QStringLiteral(QUORIN_CLI), dir.path());
    QCOMPARE(run.err, "quorin-dedupe: " + error + "\n");
    QCOMPARE(run.exitCode, 1);
}

void TestCli::mergeGivesWhatDedupingAgainGives_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("parts");
    const QStringList utf8{"--encoding=UTF-8", "--locale=root"};
    QTest::newRow("GBK, two lists") << QStringList{} << 2;
    QTest::newRow("GBK, five lists, LF") << QStringList{"--lf"} << 5;
    QTest::newRow("UTF-8, two lists") << utf8 << 2;
    QTest::newRow("UTF-8 German, three lists") << QStringList{"--encoding=UTF-8", "--locale=de"} << 3;
    QTest::newRow("case-sensitive") << utf8 + QStringList{"--case-sensitive"} << 3;
    QTest::newRow("ignore-width") << utf8 + QStringList{"--ignore-width"} << 2;
    QTest::newRow("ignore-accents") << utf8 + QStringList{"--ignore-accents"} << 3;
    QTest::newRow("ignore-accents, case-sensitive")
        << utf8 + QStringList{"--ignore-accents", "--case-sensitive"} << 2;
    QTest::newRow("natural") << utf8 + QStringList{"--natural"} << 3;
    QTest::newRow("natural, German, accents ignored")
        << QStringList{"--encoding=UTF-8", "--locale=de", "--natural", "--ignore-accents"} << 2;
    QTest::newRow("one list") << utf8 << 1;
    QTest::newRow("a byte of memory changes nothing") << QStringList{"-S1b"} << 2;
    // Keys that tie past the first kilobyte of their primary bytes.
    QTest::newRow("lines of a long shared beginning") << utf8 + QStringList{"--long-shared"} << 2;
    // Lists long enough to be read in several chunks and keyed with the weight table, and merged in
    // parts split by key ranges.
    QTest::newRow("UTF-8, long lists") << utf8 + QStringList{"--long-lists"} << 3;
    QTest::newRow("UTF-8 case-sensitive, long lists")
        << utf8 + QStringList{"--case-sensitive", "--long-lists"} << 2;
    QTest::newRow("GBK, long lists") << QStringList{"--long-lists"} << 2;
    // The weight table weighs runs of digits by value: a line's weights past a digit depend on the
    // digits after it.
    QTest::newRow("natural, long lists") << utf8 + QStringList{"--natural", "--long-lists"} << 3;
}

// Lists made by de-duplicating parts of one input, merged, are what de-duplicating all of it gives.
void TestCli::mergeGivesWhatDedupingAgainGives() {
    QFETCH(QStringList, arguments);
    QFETCH(int, parts);
    QTemporaryDir dir;
    QByteArray input = arguments.removeAll("--long-lists") > 0 ? mixedLines(90000, 40000) : mixedLines(3000);
    if (arguments.removeAll("--long-shared") > 0)
        input = QByteArray("\n") + input.replace('\n', "\n" + QByteArray(600, 'p') + "/");
    const Run whole = runCli(arguments, input);
    QCOMPARE(whole.exitCode, 0);
    QStringList lists;
    // Each part ends just after the first line feed at or past its share. Example: 30000 bytes in
    // 3 parts gives step 10000, so the first part ends after the first '\n' from byte 10000 on.
    // The last part takes the rest.
    const qsizetype step = input.size() / parts;
    for (int i = 0, from = 0; i < parts; ++i) {
        qsizetype to = i + 1 == parts ? input.size() : input.indexOf('\n', from + step) + 1;
        const Run part = runCli(arguments, input.mid(from, to - from));
        QCOMPARE(part.exitCode, 0);
        lists << dir.filePath(QString::number(i));
        writeRaw(lists.back(), part.out);
        from = int(to);
    }
    // Standard input stands for the last list.
    const QByteArray last = readRaw(lists.takeLast());
    // --count makes the merge write its summary, which is checked only by its prefix.
    const Run merged = runCli(arguments + QStringList{"--merge", "--count"} + lists + QStringList{"-"}, last);
    QCOMPARE(merged.exitCode, 0);
    QCOMPARE(merged.out, whole.out);
    QVERIFY(merged.err.startsWith("quorin-dedupe: "));
}

// The first list is a, c. Each row gives the second list and what the merge must answer.
void TestCli::mergeRefuses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("a list out of order") << QStringList{} << QByteArray("b\r\n\r\nc\r\na\r\n") << 1
                                         << QByteArray("quorin-dedupe: second:4: disorder: a\n");
    QTest::newRow("a list out of order, by case-sensitive order")
        << QStringList{"--case-sensitive"} << QByteArray("B\nb\n") << 1
        << QByteArray("quorin-dedupe: second:2: disorder: b\n");
    // Lists are read in batches of some thousand lines: order holds across their boundaries too.
    QByteArray longList;
    for (int i = 0; i < 5000; ++i) {
        longList += QByteArray::number(i + 100000).prepend('b') + '\n';
        if (i == 4095)
            longList += "B" + QByteArray::number(i + 100000) + '\n';
    }
    QTest::newRow("a long list out of order at its end")
        << QStringList{} << longList + "a\n"
        << 1 << QByteArray("quorin-dedupe: second:5002: disorder: a\n");
    QTest::newRow("a long list out of order where the first batch ends")
        << QStringList{} << longList.left(4096 * 8) + "a\n" + longList.mid(4096 * 8) << 1
        << QByteArray("quorin-dedupe: second:4097: disorder: a\n");
    // A list read in chunks, the first of 64 KiB ending between a CR and its LF: the line numbers
    // after it count one line there.
    QByteArray chunked = "aaaaa\r\n";
    for (int i = 0; i < 7000; ++i)
        chunked += "w" + QByteArray::number(1000000 + i) + "\r\n";
    QTest::newRow("a long list out of order after a CR LF across chunks")
        << QStringList{} << chunked + "a\r\n"
        << 1 << QByteArray("quorin-dedupe: second:7002: disorder: a\n");
    QTest::newRow("a line out of order with control bytes, quoted")
        << QStringList{} << QByteArray("b\n\x1b[31ma\n") << 1
        << QByteArray("quorin-dedupe: second:2: disorder: ''$'\\033''[31ma'\n");
    QTest::newRow("a line out of order with a blank, quoted")
        << QStringList{} << QByteArray("b\nan a\n") << 1
        << QByteArray("quorin-dedupe: second:2: disorder: 'an a'\n");
    // A after a folds into it and is merged, so the output is a, b, c.
    QTest::newRow("a repeated line is merged, not refused")
        << QStringList{} << QByteArray("a\nA\nb\n") << 0 << QByteArray();
    QTest::newRow("first-seen order")
        << QStringList{"--keep-order"} << QByteArray("a\n") << 2
        << QByteArray("quorin-dedupe: options '--merge' and '--keep-order' are incompatible: first-seen "
                      "order is no order to merge by\nTry 'quorin-dedupe --help' for more information.\n");
    QTest::newRow("a code page without ASCII")
        << QStringList{"--encoding=UTF-16LE"} << QByteArray("a\0\n\0", 4) << 2
        << QByteArray("quorin-dedupe: option '--merge' needs a code page that keeps ASCII as it is\n"
                      "Try 'quorin-dedupe --help' for more information.\n");
    QTest::newRow("a missing list")
        << QStringList{"missing"} << QByteArray("a\n") << 1
        << QByteArray("quorin-dedupe: cannot read: missing: No such file or directory\n");
}

void TestCli::mergeRefuses() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, second);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);
    QTemporaryDir dir;
    writeRaw(dir.filePath("first"), "a\r\nc\r\n");
    writeRaw(dir.filePath("second"), second);
    const Run run = runCli(QStringList{"-m", "first"} + arguments + QStringList{"second"}, {}, {},
                           QStringLiteral(QUORIN_CLI), dir.path());
    QCOMPARE(run.err, error);
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0)
        QCOMPARE(run.out, QByteArray("a\r\nb\r\nc\r\n"));
}

void TestCli::mergeOrdersAsTheSortInEveryLocale_data() {
    QTest::addColumn<QStringList>("arguments");
    // UTF-8, line feeds written and the given locale, plus the options.
    const auto in = [](const char* locale, QStringList options = {}) {
        return QStringList{"--encoding=UTF-8", "--lf", QStringLiteral("--locale=%1").arg(locale)} + options;
    };
    QTest::newRow("Turkish") << in("tr_TR");
    QTest::newRow("Turkish, case-sensitive") << in("tr_TR", {"--case-sensitive"});
    QTest::newRow("Turkish, ignore-width") << in("tr_TR", {"--ignore-width"});
    QTest::newRow("Turkish, case-sensitive, ignore-width")
        << in("tr_TR", {"--case-sensitive", "--ignore-width"});
    QTest::newRow("Turkish, trim") << in("tr_TR", {"--trim"});
    QTest::newRow("Turkish, CR LF written") << QStringList{"--encoding=UTF-8", "--locale=tr_TR"};
    QTest::newRow("Azeri") << in("az");
    QTest::newRow("Azeri, case-sensitive, trim") << in("az_AZ", {"--case-sensitive", "--trim"});
    QTest::newRow("Azeri, ignore-width, trim") << in("az", {"--ignore-width", "--trim"});
    QTest::newRow("Lithuanian, case-sensitive") << in("lt", {"--case-sensitive"});
    QTest::newRow("Danish, upper case first") << in("da", {"--case-sensitive"});
    QTest::newRow("Canadian French, accents from the end") << in("fr_CA");
    QTest::newRow("Japanese, ignore-width") << in("ja", {"--ignore-width"});
    QTest::newRow("root, case-sensitive, trim") << in("root", {"--case-sensitive", "--trim"});
}

// Lists that de-duplicating gives, merged, are what de-duplicating their concatenation gives (the
// first spelling of a line in the earliest list is the first in the concatenation), and a
// list alone merges to itself: the merge orders and equates lines as the sort does, case folding of
// the locale and every option included. The lines are those where Turkic folding and the options
// decide the order (I and ı, İ and i, digits and letters in both widths, spaces to trim).
void TestCli::mergeOrdersAsTheSortInEveryLocale() {
    QFETCH(QStringList, arguments);
    const QList<QByteArray> lines = {"I",
                                     "i",
                                     "\xC4\xB1",
                                     "\xC4\xB0",
                                     "FILEb",
                                     "filea",
                                     "Ia",
                                     "\xC4\xB1"
                                     "b",
                                     "0I",
                                     "\xEF\xBC\x90I",
                                     "\xEF\xBC\xA9"
                                     "a",
                                     " Ib",
                                     "ib ",
                                     "\xC4\xB0"
                                     "c",
                                     "ic",
                                     "\xC4\xB1"
                                     "d",
                                     "Id",
                                     "\xC3\xA9t\xC3\xA9",
                                     "\xC3\xA9te",
                                     "ete",
                                     "Ete",
                                     "\xC3\xA6",
                                     "ae",
                                     "\xC3\xA5",
                                     "aa",
                                     "iI",
                                     "Ii",
                                     "ii",
                                     "II",
                                     "\xEF\xBD\xB6",
                                     "\xE3\x82\xAB"};
    QTemporaryDir dir;
    QByteArray all;
    QByteArray parts[3];
    for (qsizetype i = 0; i < lines.size(); ++i) {
        all += lines[i] + "\r\n";
        parts[i * 3 / lines.size()] += lines[i] + "\n";
    }
    const Run whole = runCli(arguments, all);
    QCOMPARE(whole.exitCode, 0);
    QStringList lists;
    for (int i = 0; i < 3; ++i) {
        const Run part = runCli(arguments, parts[i]);
        QCOMPARE(part.exitCode, 0);
        lists << dir.filePath(QString::number(i));
        writeRaw(lists.back(), part.out);
    }
    const Run merged = runCli(arguments + QStringList{"-m"} + lists);
    QCOMPARE(merged.err, QByteArray());
    QCOMPARE(merged.out, whole.out);
    QCOMPARE(merged.exitCode, 0);
    writeRaw(dir.filePath("whole"), whole.out);
    // The whole result, merged alone, must come back unchanged and without complaint.
    const Run again = runCli(arguments + QStringList{"-m", dir.filePath("whole")});
    QCOMPARE(again.err, QByteArray());
    QCOMPARE(again.out, whole.out);
    QCOMPARE(again.exitCode, 0);
}

void TestCli::countedLines_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("error");
    // Counts: b 3 (b, B, b), a 2 (a, A), c 3, d 1. The empty line is not counted, so 9 lines are
    // read.
    const QByteArray input = "b\nB\na\n\nc\nb\nA\nc\nc\nd\n";
    // Each count is right-aligned in 7 columns and followed by one space.
    QTest::newRow("occurrences as uniq -c prints them")
        << QStringList{"-c", "--lf"} << input << QByteArray("      2 a\n      3 b\n      3 c\n      1 d\n")
        << 0 << QByteArray();
    QTest::newRow("frequency table") << QStringList{"--occurrences", "--by-count", "--lf"} << input
                                     << QByteArray("      3 b\n      3 c\n      2 a\n      1 d\n") << 0
                                     << QByteArray();
    QTest::newRow("by count without the numbers")
        << QStringList{"--by-count"} << input << QByteArray("b\r\nc\r\na\r\nd\r\n") << 0 << QByteArray();
    QTest::newRow("repeated lines, first spelling")
        << QStringList{"-d", "--lf"} << input << QByteArray("a\nb\nc\n") << 0 << QByteArray();
    // Only d occurs once, so 1 line is kept and the other 8 are dropped.
    QTest::newRow("unique lines, with the summary")
        << QStringList{"-u", "--lf", "--count"} << input << QByteArray("d\n") << 0
        << QByteArray("quorin-dedupe: 9 lines read, 1 kept, 8 dropped\n");
    QTest::newRow("repeated and unique: nothing, as uniq")
        << QStringList{"-du"} << input << QByteArray() << 0 << QByteArray();
    QTest::newRow("counted case-sensitively")
        << QStringList{"-c", "--case-sensitive", "--lf"} << QByteArray("b\nB\nb\n")
        << QByteArray("      2 b\n      1 B\n") << 0 << QByteArray();
    QTest::newRow("counted with width folded, GBK")
        << QStringList{"-c", "--ignore-width", "--lf"} << QByteArray("\xA3\xC1\nA\na\n")
        << QByteArray("      3 \xA3\xC1\n") << 0 << QByteArray();
    QTest::newRow("counted after trimming")
        << QStringList{"-c", "--trim", "--lf"} << QByteArray(" a\na \n\ta\n") << QByteArray("      3 a\n")
        << 0 << QByteArray();
    // 7 columns, a space, b and a NUL make 10 bytes.
    QTest::newRow("counted NUL-terminated") << QStringList{"-cz"} << QByteArray("b\0B\0", 4)
                                            << QByteArray("      2 b\0", 10) << 0 << QByteArray();
    QTest::newRow("not with a merge")
        << QStringList{"-m", "-c"} << input << QByteArray() << 2
        << QByteArray(
               "quorin-dedupe: options '--merge' and '--occurrences' are incompatible: merged lists hold "
               "neither counts nor other spellings\nTry 'quorin-dedupe --help' for more information.\n");
    QTest::newRow("keep-last not with a merge")
        << QStringList{"--keep-last", "--merge"} << input << QByteArray() << 2
        << QByteArray(
               "quorin-dedupe: options '--merge' and '--keep-last' are incompatible: merged lists hold "
               "neither counts nor other spellings\nTry 'quorin-dedupe --help' for more information.\n");
    // The last spelling of each line: A for a, b for b, and c and d, sorted.
    QTest::newRow("keep-last, sorted")
        << QStringList{"--keep-last", "--lf"} << input << QByteArray("A\nb\nc\nd\n") << 0 << QByteArray();
    QTest::newRow("keep-last at the last place")
        << QStringList{"--keep-last", "--keep-order", "--lf"} << QByteArray("b\nB\na\nc\nb\nA\nC\n")
        << QByteArray("b\nA\nC\n") << 0 << QByteArray();
    QTest::newRow("keep-last counted, identical copies last")
        << QStringList{"--keep-last", "-c", "--lf"} << QByteArray("x\nX\nx\n") << QByteArray("      3 x\n")
        << 0 << QByteArray();
    QTest::newRow("counted in first-seen order")
        << QStringList{"-c", "--keep-order", "--lf"} << input
        << QByteArray("      3 b\n      2 a\n      3 c\n      1 d\n") << 0 << QByteArray();
    // b and c both occur 3 times and keep first-seen order between them.
    QTest::newRow("frequency table, ties in first-seen order")
        << QStringList{"-c", "--by-count", "--keep-order", "--lf"} << input
        << QByteArray("      3 b\n      3 c\n      2 a\n      1 d\n") << 0 << QByteArray();
    QTest::newRow("repeated in first-seen order")
        << QStringList{"-d", "--keep-order", "--lf"} << input << QByteArray("b\na\nc\n") << 0 << QByteArray();
    QTest::newRow("a code page without ASCII")
        << QStringList{"-c", "--encoding=UTF-16LE"} << QByteArray("a\0\n\0", 4) << QByteArray() << 2
        << QByteArray("quorin-dedupe: option '--occurrences' needs a code page that keeps ASCII as it is\n"
                      "Try 'quorin-dedupe --help' for more information.\n");
}

// Counting and the last spelling give the same from a pipe as from a file, and past memory with a
// byte of it, where every line is a run of its own.
void TestCli::countedLines() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);
    QTemporaryDir dir;
    const QString temporary = dir.filePath("tmp");
    QVERIFY(QDir().mkdir(temporary));
    writeRaw(dir.filePath("in"), input);
    // Each row runs in memory and with one byte of memory, from a pipe and from a file, and must
    // give one result in all four runs.
    for (const QStringList& memory : {QStringList{}, QStringList{"-S1b", "-T", temporary}}) {
        for (const bool fromFile : {false, true}) {
            const Run run = fromFile ? runCli(arguments + memory + QStringList{dir.filePath("in")})
                                     : runCli(arguments + memory, input);
            QCOMPARE(run.err, error);
            QCOMPARE(run.exitCode, exitCode);
            QCOMPARE(run.out.toHex(' '), output.toHex(' '));
        }
    }
    QVERIFY(isEmptyDirectory(temporary));
}

// On many lines that are equal in many ways, the counts add up to the lines read, the lines are the
// plain result's, and -d and -u part them by their counts.
void TestCli::countsAgreeWithThePlainResult() {
    // The second part repeats the first 3000 lines of the first, so repeated lines are sure to
    // occur.
    const QByteArray input = mixedLines(20000) + mixedLines(3000);
    for (const QStringList& locale : {QStringList{"--encoding=UTF-8", "--locale=de"}, QStringList{}}) {
        const Run plain = runCli(locale + QStringList{"--lf"}, input);
        const Run counted = runCli(locale + QStringList{"--lf", "-c", "--count"}, input);
        const Run repeated = runCli(locale + QStringList{"--lf", "-d"}, input);
        const Run unique = runCli(locale + QStringList{"--lf", "-u"}, input);
        QCOMPARE(counted.exitCode, 0);
        QByteArray lines, repeatedLines, uniqueLines;
        qint64 total = 0;
        for (const QByteArray& row : counted.out.split('\n')) {
            if (row.isEmpty())
                continue;
            // The first 7 columns hold the count, column 7 holds the space, and the line starts at
            // column 8.
            const qint64 count = row.left(7).trimmed().toLongLong();
            QVERIFY(count > 0);
            QCOMPARE(row.at(7), ' ');
            total += count;
            lines += row.mid(8) + '\n';
            (count > 1 ? repeatedLines : uniqueLines) += row.mid(8) + '\n';
        }
        QCOMPARE(lines, plain.out);
        QCOMPARE(repeated.out, repeatedLines);
        QCOMPARE(unique.out, uniqueLines);
        // Both -d and -u must have something to part, or the test proves nothing.
        QVERIFY(!repeatedLines.isEmpty() && !uniqueLines.isEmpty());
        QCOMPARE(counted.err, "quorin-dedupe: " + QByteArray::number(total) + " lines read, " +
                                  QByteArray::number(plain.out.count('\n')) + " kept, " +
                                  QByteArray::number(total - plain.out.count('\n')) + " dropped\n");
    }
}

void TestCli::lineOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("error");
    const QStringList utf8{"--encoding=UTF-8", "--locale=root", "--lf"};
    const QByteArray fullWidthAbc = "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3";
    // Each spelling stays, with lower case before upper.
    QTest::newRow("case-sensitive keeps each spelling")
        << utf8 + QStringList{"--case-sensitive"} << QByteArray("b\nB\nb\nA\na\n")
        << QByteArray("a\nA\nb\nB\n") << 0 << QByteArray();
    // The two spellings stay apart; only the exact repeat goes.
    QTest::newRow("case-sensitive, no full case folding") << utf8 + QStringList{"--case-sensitive"}
                                                          << QByteArray("STRASSE\nstra\xC3\x9F"
                                                                        "e\nSTRASSE\n")
                                                          << QByteArray("STRASSE\nstra\xC3\x9F"
                                                                        "e\n")
                                                          << 0 << QByteArray();
    QTest::newRow("case-sensitive, canonical forms still one")
        << utf8 + QStringList{"--case-sensitive"} << QByteArray("cafe\xCC\x81\ncaf\xC3\xA9\nCAF\xC3\x89\n")
        << QByteArray("cafe\xCC\x81\nCAF\xC3\x89\n") << 0 << QByteArray();
    QTest::newRow("case-sensitive in GBK")
        << QStringList{"--case-sensitive", "--lf"} << QByteArray("\xD6\xD0x\n\xD6\xD0X\n\xD6\xD0x\n")
        << QByteArray("\xD6\xD0x\n\xD6\xD0X\n") << 0 << QByteArray();
    QTest::newRow("ignore-width: letters, digits, first spelling kept")
        << utf8 + QStringList{"--ignore-width"}
        << fullWidthAbc + "\nabc\nABC\n\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\n123\n"
        << QByteArray("\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\n") + fullWidthAbc + "\n"
        << 0 << QByteArray();
    QTest::newRow("ignore-width: half-width katakana, ideographic space")
        << utf8 + QStringList{"--ignore-width"}
        << QByteArray("\xEF\xBD\xB6\n\xE3\x82\xAB\na\xE3\x80\x80"
                      "b\na b\n")
        << QByteArray("a\xE3\x80\x80"
                      "b\n\xEF\xBD\xB6\n")
        << 0 << QByteArray();
    QTest::newRow("ignore-width keeps case apart when told")
        << utf8 + QStringList{"--ignore-width", "--case-sensitive"} << fullWidthAbc + "\nabc\nABC\n"
        << QByteArray("abc\n") + fullWidthAbc + "\n"
        << 0 << QByteArray();
    QTest::newRow("ignore-width in GBK")
        << QStringList{"--ignore-width", "--lf"} << QByteArray("\xA3\xC1\xA3\xC2\nab\nAB\n")
        << QByteArray("\xA3\xC1\xA3\xC2\n") << 0 << QByteArray();
    // Records are b, "a\nc" and A. A line feed inside a record is data.
    QTest::newRow("-z: a record holds line feeds") << QStringList{"-z"} << QByteArray("b\0a\nc\0A\0", 8)
                                                   << QByteArray("A\0a\nc\0b\0", 8) << 0 << QByteArray();
    // The empty record goes, and the last record gets its NUL on output.
    QTest::newRow("-z: empty records, the last without its NUL")
        << QStringList{"--zero-terminated", "--lf"} << QByteArray("b\0\0a", 4) << QByteArray("a\0b\0", 4) << 0
        << QByteArray();
    // Exit 1 with the input and the record number.
    QTest::newRow("-z refuses a carriage return in a record")
        << QStringList{"-z"} << QByteArray("a\rb\0", 4) << QByteArray() << 1
        << QByteArray("quorin-dedupe: -:1: a NUL-terminated record holds a carriage return, which cannot be "
                      "kept apart from a line break\n");
    QTest::newRow("-z in a code page without ASCII")
        << QStringList{"-z", "--encoding=UTF-16LE"} << QByteArray("a\0\0\0", 4) << QByteArray() << 2
        << QByteArray(
               "quorin-dedupe: option '--zero-terminated' needs a code page that keeps ASCII as it is\n"
               "Try 'quorin-dedupe --help' for more information.\n");
    // CR LF is one break. The third line is blank and empty once trimmed, so it goes.
    QTest::newRow("trim: ASCII white space, a line of it empty")
        << QStringList{"--trim", "--lf"} << QByteArray("  b \t\n\ta\n  \v \nb\r\n") << QByteArray("a\nb\n")
        << 0 << QByteArray();
    QTest::newRow("trim: Unicode white space")
        << utf8 + QStringList{"--trim"}
        << QByteArray("\xE3\x80\x80"
                      "a\xC2\xA0\na\n\xE2\x80\x83\nb\xE2\x80\xAF \xE2\x80\x83\n")
        << QByteArray("a\nb\n") << 0 << QByteArray();
    QTest::newRow("trim: GBK ideographic space")
        << QStringList{"--trim", "--lf"}
        << QByteArray("\xA1\xA1\xD6\xD0\xA1\xA1\n\xD6\xD0\n\xB0\xA1\xA1\xA1\n")
        << QByteArray("\xB0\xA1\n\xD6\xD0\n") << 0 << QByteArray();
    QTest::newRow("trim: GBK bytes that only end like a space are kept")
        << QStringList{"--trim", "--lf"} << QByteArray("\xB0\xA1\xA1\n") << QByteArray("\xB0\xA1\xA1\n") << 0
        << QByteArray();
    // Records " a ", "a" and "\n". Trimmed, they give a, a and an empty record, so one a remains.
    QTest::newRow("trim with -z") << QStringList{"--trim", "-z"} << QByteArray(" a \0a\0\n\0", 9)
                                  << QByteArray("a\0", 2) << 0 << QByteArray();
    QTest::newRow("trim in a code page without ASCII")
        << QStringList{"--trim", "--encoding=UTF-16BE"} << QByteArray("\0a", 2) << QByteArray() << 2
        << QByteArray("quorin-dedupe: option '--trim' needs a code page that keeps ASCII as it is\n"
                      "Try 'quorin-dedupe --help' for more information.\n");
    QTest::newRow("ignore-accents: NFC and NFD, first spelling kept")
        << utf8 + QStringList{"--ignore-accents"}
        << QByteArray("cafe\xCC\x81\ncaf\xC3\xA9\nCAFE\nna\xC3\xAFve\nnaive\n")
        << QByteArray("cafe\xCC\x81\nna\xC3\xAFve\n") << 0 << QByteArray();
    QTest::newRow("ignore-accents with case-sensitive")
        << utf8 + QStringList{"--ignore-accents", "--case-sensitive"}
        << QByteArray("caf\xC3\xA9\nCAFE\ncafe\nCAF\xC3\x89\n") << QByteArray("caf\xC3\xA9\nCAFE\n") << 0
        << QByteArray();
    QTest::newRow("ignore-accents with trim and ignore-width")
        << utf8 + QStringList{"--ignore-accents", "--trim", "--ignore-width"}
        << QByteArray(" \xEF\xBD\x85\xCC\x81 \ne\n\xC3\xA8\t\n") << QByteArray("\xEF\xBD\x85\xCC\x81\n") << 0
        << QByteArray();
    QTest::newRow("ignore-accents in GBK")
        << QStringList{"--ignore-accents", "--lf"} << QByteArray("\xA8\xA6\ne\nE\n")
        << QByteArray("\xA8\xA6\n") << 0 << QByteArray();
    // FILE9 folds into file9. file09 and file9 stay apart, with 09 before 9 and 010 before 10.
    QTest::newRow("natural: numbers by value, leading zeros kept apart")
        << utf8 + QStringList{"--natural"} << QByteArray("file10\nfile9\nFILE9\nfile100\nfile09\nfile010\n")
        << QByteArray("file09\nfile9\nfile010\nfile10\nfile100\n") << 0 << QByteArray();
    // The larger of the two needs more than 64 bits and must still sort by value.
    QTest::newRow("natural: beyond 64 bits")
        << utf8 + QStringList{"--natural"} << QByteArray("v18446744073709551616\nv18446744073709551615\nv2\n")
        << QByteArray("v2\nv18446744073709551615\nv18446744073709551616\n") << 0 << QByteArray();
    QTest::newRow("natural with ignore-accents: leading zeros still apart")
        << utf8 + QStringList{"--natural", "--ignore-accents"}
        << QByteArray("\xC3\xA9"
                      "1\ne01\ne1\n")
        << QByteArray("\xC3\xA9"
                      "1\ne01\n")
        << 0 << QByteArray();
    QTest::newRow("without ignore-width the forms stay apart") << utf8 << fullWidthAbc + "\nabc\n"
                                                               << QByteArray("abc\n") + fullWidthAbc + "\n"
                                                               << 0 << QByteArray();
}

// Each row in memory from standard input, then from a file with a byte of memory, so far past memory
// that every line is a run of its own; first-seen order gives the same lines.
void TestCli::lineOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);
    const Run inMemory = runCli(arguments, input);
    QCOMPARE(inMemory.err, error);
    QCOMPARE(inMemory.exitCode, exitCode);
    QCOMPARE(inMemory.out.toHex(' '), output.toHex(' '));

    QTemporaryDir dir;
    const QString temporary = dir.filePath("tmp");
    QVERIFY(QDir().mkdir(temporary));
    writeRaw(dir.filePath("in"), input);
    // The same row from a file with a byte of memory. Every line then spills as its own run.
    const Run spilled = runCli(arguments + QStringList{"-S1b", "-T", temporary, dir.filePath("in")});
    // A failure that names standard input names the file there.
    QCOMPARE(spilled.err,
             QByteArray(error).replace("quorin-dedupe: -:",
                                       "quorin-dedupe: " + QFile::encodeName(dir.filePath("in")) + ':'));
    QCOMPARE(spilled.exitCode, exitCode);
    QCOMPARE(spilled.out.toHex(' '), output.toHex(' '));
    QVERIFY(isEmptyDirectory(temporary));

    // Only a run that succeeds has an output to compare with first-seen order.
    if (exitCode != 0)
        return;
    for (const QStringList& memory : {QStringList{}, QStringList{"-S1b", "-T", temporary}}) {
        const Run firstSeen = runCli(arguments + memory + QStringList{"--keep-order"}, input);
        QCOMPARE(firstSeen.exitCode, 0);
        const bool zero = arguments.contains("-z") || arguments.contains("--zero-terminated");
        const char end = zero ? '\0' : '\n';
        QCOMPARE(sortedLines(firstSeen.out, end), sortedLines(output, end));
    }
}

namespace {

// ASCII lines of fields: empty ones, short lines, letters in both cases, blanks before words.
QByteArray asciiFields(char separator, int count) {
    static const char* const words[] = {"a", "A", "b", "ab", "Ab", "", " a", "b ", "  c", "x1", "X1"};
    std::mt19937 random(2312);
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        // 1 to 5 fields per line from a fixed list, with a fixed seed so sort and the program read
        // the same input.
        const int fields = 1 + int(random() % 5);
        for (int f = 0; f < fields; ++f) {
            if (f > 0)
                text += separator;
            text += words[random() % std::size(words)];
        }
        // An empty line is never kept, where sort keeps one.
        if (text.endsWith('\n') || text.isEmpty())
            text += 'e';
        text += '\n';
    }
    return text;
}

// The distinct non-empty lines, so outputs in different orders compare equal.
QSet<QByteArray> linesOf(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    lines.removeAll(QByteArray());
    return QSet<QByteArray>(lines.begin(), lines.end());
}

} // namespace

void TestCli::keysAsSortHasThem_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("separator");
    QTest::newRow("-t, -k2,2") << QStringList{"-k2,2"} << ",";
    QTest::newRow("-t, -k1,1") << QStringList{"-k1,1"} << ",";
    QTest::newRow("-t, -k3 to the end") << QStringList{"-k3"} << ",";
    QTest::newRow("-t, -k2.2,2.3") << QStringList{"-k2.2,2.3"} << ",";
    QTest::newRow("-t, -k2b,2") << QStringList{"-k2b,2"} << ",";
    QTest::newRow("-t, -k2,2b.1") << QStringList{"-k2,2.1b"} << ",";
    QTest::newRow("-t, two keys") << QStringList{"-k3,3", "-k1,1"} << ",";
    QTest::newRow("-t, beyond every line") << QStringList{"-k9,9"} << ",";
    QTest::newRow("-t tab") << QStringList{"-k2,2"} << "\t";
    QTest::newRow("blanks, -k2,2") << QStringList{"-k2,2"} << QString();
    QTest::newRow("blanks, -k2b,3") << QStringList{"-k2b,3"} << QString();
}

// The lines kept are the lines sort -u -s keeps in the C locale (the first of each key), compared
// as sets since sort orders bytes and this the collation; with a byte of memory too.
void TestCli::keysAsSortHasThem() {
    QFETCH(QStringList, keys);
    QFETCH(QString, separator);
    const QString sort = QStandardPaths::findExecutable(QStringLiteral("sort"));
    if (sort.isEmpty())
        QSKIP("no sort on this system");
    const QByteArray input = asciiFields(separator.isEmpty() ? ' ' : separator.toLatin1().front(), 4000);
    QTemporaryDir dir;
    writeRaw(dir.filePath("in"), input);
    QStringList common = keys;
    // Without a separator both tools split fields at runs of blanks.
    if (!separator.isEmpty())
        common << "-t" << separator;
    QProcess sorted;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    sorted.setProcessEnvironment(environment);
    sorted.start(sort, common + QStringList{"-u", "-s", dir.filePath("in")});
    QVERIFY(sorted.waitForFinished());
    QCOMPARE(sorted.exitCode(), 0);
    const QSet<QByteArray> bySort = linesOf(sorted.readAllStandardOutput());
    QVERIFY(!bySort.isEmpty());
    for (const QStringList& memory : {QStringList{}, QStringList{"-S1b", "-T", dir.path()}}) {
        const Run run = runCli(QStringList{"--case-sensitive", "--lf", "--encoding=UTF-8"} + common + memory +
                               QStringList{dir.filePath("in")});
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(linesOf(run.out), bySort);
    }
}

void TestCli::droppedLines_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("dropped");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("error");
    const QByteArray tryHelp = "Try 'quorin-dedupe --help' for more information.\n";
    // Lines: b, empty, a, B, c, a, empty, b without a break. Kept are a, b and c. Each dropped
    // line goes out with its own break exactly as read: "\r\n", "B\r", "a\n", "\n" and "b".
    QTest::newRow("later spellings and empty lines, as they stood")
        << QStringList{"--lf"} << QByteArray("b\r\n\r\na\nB\rc\na\n\nb") << QByteArray("a\nb\nc\n")
        << QByteArray("\r\nB\ra\n\nb") << 0 << QByteArray();
    QTest::newRow("first-seen order, counted")
        << QStringList{"--lf", "--keep-order", "--count"} << QByteArray("b\na\nB\n") << QByteArray("b\na\n")
        << QByteArray("B\n") << 0 << QByteArray("quorin-dedupe: 3 lines read, 2 kept, 1 dropped\n");
    QTest::newRow("unique lines only") << QStringList{"--lf", "-u"} << QByteArray("b\na\nB\n")
                                       << QByteArray("a\n") << QByteArray("b\nB\n") << 0 << QByteArray();
    QTest::newRow("records of NUL") << QStringList{"-z"} << QByteArray("b\0a\nx\0B\0", 8)
                                    << QByteArray("a\nx\0b\0", 6) << QByteArray("B\0", 2) << 0
                                    << QByteArray();
    // Naming one file for both is refused before anything is written, so "old" stays.
    QTest::newRow("the same file as the output")
        << QStringList{"-o", "dropped"} << QByteArray() << QByteArray() << QByteArray() << 2
        << "quorin-dedupe: options '--output' and '--dropped' name the same file\n" + tryHelp;
    QTest::newRow("trimmed lines") << QStringList{"--trim"} << QByteArray() << QByteArray() << QByteArray()
                                   << 2
                                   << "quorin-dedupe: options '--dropped' and '--trim' are incompatible: the "
                                      "dropped lines are the input's, "
                                      "kept as they are\n" +
                                          tryHelp;
    QTest::newRow("a merge")
        << QStringList{"-m"} << QByteArray() << QByteArray() << QByteArray() << 2
        << "quorin-dedupe: options '--dropped' and '--merge' are incompatible: the dropped "
           "lines are the input's, kept as they are\n" +
               tryHelp;
}

// --dropped=FILE gets every line the result leaves out, in memory and with a byte of memory.
void TestCli::droppedLines() {
    // Each memory setting gets a fresh folder, so "old" is there before every run. Names are
    // relative to the folder.
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, dropped);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);
    for (const QStringList& memory : {QStringList{}, QStringList{"-S1b"}}) {
        QTemporaryDir dir;
        writeRaw(dir.filePath("in"), input);
        writeRaw(dir.filePath("dropped"), "old");
        const Run run = runCli(arguments + memory + QStringList{"-T", ".", "--dropped=dropped", "in"}, {}, {},
                               QStringLiteral(QUORIN_CLI), dir.path());
        QCOMPARE(run.err, error);
        QCOMPARE(run.exitCode, exitCode);
        if (exitCode != 0) {
            QCOMPARE(readRaw(dir.filePath("dropped")), QByteArray("old"));
            continue;
        }
        QCOMPARE(run.out.toHex(' '), output.toHex(' '));
        QCOMPARE(readRaw(dir.filePath("dropped")).toHex(' '), dropped.toHex(' '));
    }
}

void TestCli::keyOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("error");
    const QStringList utf8{"--encoding=UTF-8", "--locale=root", "--lf"};
    // Keys b, a, B: a occurs once, on "2,a"; b twice, first spelling "1,b". Keys sort a before b.
    QTest::newRow("a column, counted")
        << utf8 + QStringList{"-t,", "-k2,2", "-c"} << QByteArray("1,b\n2,a\n3,B\n")
        << QByteArray("      1 2,a\n      2 1,b\n") << 0 << QByteArray();
    // Key b occurs twice; its last spelling is "3;B".
    QTest::newRow("a column, repeated lines only, last spelling")
        << utf8 + QStringList{"--field-separator=;", "--key=2,2", "-d", "--keep-last"}
        << QByteArray("1;b\n2;a\n3;B\n") << QByteArray("3;B\n") << 0 << QByteArray();
    QTest::newRow("a column, by count")
        << utf8 + QStringList{"-t,", "-k2,2", "--by-count"} << QByteArray("1,b\n2,a\n3,B\n")
        << QByteArray("1,b\n2,a\n") << 0 << QByteArray();
    // The groups before @ fold together without accents, and the first spelling stays. ann sorts
    // first.
    QTest::newRow("a pattern's group, accents ignored")
        << utf8 + QStringList{"--key-pattern=^(\\w+)@", "--ignore-accents"}
        << QByteArray("jos\xC3\xA9@a.com\njose@b.org\nann@c.net\n")
        << QByteArray("ann@c.net\njos\xC3\xA9@a.com\n") << 0 << QByteArray();
    // By value 9 comes before 010, which comes before 10, as with whole lines.
    QTest::newRow("a column by value")
        << utf8 + QStringList{"-t,", "-k2,2", "--natural"} << QByteArray("a,10\nb,9\nc,010\n")
        << QByteArray("b,9\nc,010\na,10\n") << 0 << QByteArray();
    // " x k " is trimmed to "x k". Both lines have key k, so only the first, trimmed, remains.
    QTest::newRow("trimmed, then keyed")
        << utf8 + QStringList{"--trim", "-k2,2"} << QByteArray("  x k \ny k\n") << QByteArray("x k\n") << 0
        << QByteArray();
    // 13 bytes: "1,a", "2,A" and "3,a\n". Keys a and A fold; "a\n" is another key, so two records
    // remain.
    QTest::newRow("records of NUL, one holding a line feed")
        << QStringList{"-z", "-t,", "-k2,2"} << QByteArray("1,a\0002,A\0003,a\n\0", 13)
        << QByteArray("1,a\0003,a\n\0", 9) << 0 << QByteArray();
    QTest::newRow("a key that is no key")
        << QStringList{"-k", "x"} << QByteArray() << QByteArray() << 2
        << QByteArray("quorin-dedupe: invalid key 'x': a field number is missing\n"
                      "Try 'quorin-dedupe --help' for more information.\n");
    QTest::newRow("a separator of two bytes")
        << QStringList{"-t", "ab", "-k1"} << QByteArray() << QByteArray() << 2
        << QByteArray("quorin-dedupe: multi-character field separator 'ab'\n"
                      "Try 'quorin-dedupe --help' for more information.\n");
    QTest::newRow("a key and a pattern")
        << QStringList{"-k1", "--key-pattern=a"} << QByteArray() << QByteArray() << 2
        << QByteArray("quorin-dedupe: options '--key' and '--key-pattern' are incompatible\n"
                      "Try 'quorin-dedupe --help' for more information.\n");
    QTest::newRow("a key in UTF-16")
        << QStringList{"-k1", "--encoding=UTF-16LE"} << QByteArray() << QByteArray() << 2
        << QByteArray("quorin-dedupe: option '--key' needs a code page that keeps ASCII as it is\n"
                      "Try 'quorin-dedupe --help' for more information.\n");
    QTest::newRow("a separator that GBK can hold in a character")
        << QStringList{"-t|", "-k1"} << QByteArray() << QByteArray() << 2
        << QByteArray(
               "quorin-dedupe: field separator '|' can be a byte of a character in this code page, where a "
               "blank, a control or one of !\"#$%&'()*+,-./:;<=>? cannot\n"
               "Try 'quorin-dedupe --help' for more information.\n");
    QTest::newRow("a pattern that is none")
        << QStringList{"--key-pattern=(a"} << QByteArray() << QByteArray() << 2
        << QByteArray("quorin-dedupe: invalid key pattern '(a': U_REGEX_MISMATCHED_PAREN at character 3\n"
                      "Try 'quorin-dedupe --help' for more information.\n");
}

// Keys with the options that choose and order lines, in memory and with a byte of memory.
void TestCli::keyOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);
    QTemporaryDir dir;
    writeRaw(dir.filePath("in"), input);
    for (const QStringList& memory : {QStringList{}, QStringList{"-S1b", "-T", dir.path()}}) {
        const Run run = runCli(arguments + memory + QStringList{dir.filePath("in")});
        QCOMPARE(run.err, error);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.out.toHex(' '), output.toHex(' '));
    }
}

void TestCli::checkOfAList_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("error");
    const QStringList utf8{"--encoding=UTF-8", "--locale=root"};
    QTest::newRow("in order and distinct")
        << QStringList{} << QByteArray("a\r\nb\r\nc\r\n") << 0 << QByteArray();
    QTest::newRow("empty") << QStringList{} << QByteArray() << 0 << QByteArray();
    QTest::newRow("empty lines passed over, line numbers count them")
        << QStringList{} << QByteArray("a\n\n\r\nb\rA\n") << 1
        << QByteArray("quorin-dedupe: -:5: disorder: A\n");
    QTest::newRow("a line in another case is a duplicate")
        << QStringList{} << QByteArray("a\nb\nB\n") << 1 << QByteArray("quorin-dedupe: -:3: duplicate: B\n");
    QTest::newRow("the same line twice")
        << QStringList{} << QByteArray("a\na\n") << 1 << QByteArray("quorin-dedupe: -:2: duplicate: a\n");
    QTest::newRow("case-sensitive: both spellings in order")
        << QStringList{"--case-sensitive"} << QByteArray("a\nA\n") << 0 << QByteArray();
    QTest::newRow("case-sensitive: out of order") << QStringList{"--case-sensitive"} << QByteArray("A\na\n")
                                                  << 1 << QByteArray("quorin-dedupe: -:2: disorder: a\n");
    QTest::newRow("natural: numbers by value in order")
        << utf8 + QStringList{"--natural"} << QByteArray("f9\nf10\nf100\n") << 0 << QByteArray();
    QTest::newRow("numbers by digits: out of order")
        << utf8 << QByteArray("f9\nf10\n") << 1 << QByteArray("quorin-dedupe: -:2: disorder: f10\n");
    QTest::newRow("ignore-accents: NFD duplicate")
        << utf8 + QStringList{"--ignore-accents"} << QByteArray("cafe\ncafe\xCC\x81\n") << 1
        << QByteArray("quorin-dedupe: -:2: duplicate: cafe\xCC\x81\n");
    QTest::newRow("quiet tells nothing")
        << QStringList{"--quiet"} << QByteArray("b\na\n") << 1 << QByteArray();
    // Lines are compared in batches of 65536, each on several threads.
    QByteArray many;
    for (int i = 0; i < 70000; ++i)
        many += "w" + QByteArray::number(1000000 + i) + "\n";
    QTest::newRow("a long list in order") << QStringList{} << many << 0 << QByteArray();
    QByteArray late = many;
    late.insert(late.indexOf("w1065536\n"), "w1065534\n");
    QTest::newRow("a line out of order where the first batch ends")
        << QStringList{} << late << 1 << QByteArray("quorin-dedupe: -:65537: disorder: w1065534\n");
    QByteArray twoFaults = many;
    twoFaults.insert(twoFaults.indexOf("w1069000\n"), "a\n");
    twoFaults.insert(twoFaults.indexOf("w1050000\n"), "w1049999\n");
    QTest::newRow("the first of two faults far apart")
        << QStringList{} << twoFaults << 1 << QByteArray("quorin-dedupe: -:50001: duplicate: w1049999\n");
    // The first chunk read is 64 KiB: it ends between the CR and the LF of line 6554, and line 6555
    // is compared with the last line of the chunk before.
    QByteArray atChunkEnd = "aaaaa\r\n";
    for (int i = 0; i < 7000; ++i)
        atChunkEnd += "w" + QByteArray::number(1000000 + i) + "\r\n";
    QTest::newRow("a CR LF across the end of a chunk")
        << QStringList{} << atChunkEnd + "a\r\n"
        << 1 << QByteArray("quorin-dedupe: -:7002: disorder: a\n");
    QByteArray sameAcross = atChunkEnd;
    sameAcross.replace("w1006553", "W1006552");
    QTest::newRow("a duplicate of the last line of a chunk")
        << QStringList{} << sameAcross << 1 << QByteArray("quorin-dedupe: -:6555: duplicate: W1006552\n");
    QTest::newRow("two files") << QStringList{"a", "b"} << QByteArray() << 2
                               << QByteArray("quorin-dedupe: extra operand 'b' not allowed with '--check'\n"
                                             "Try 'quorin-dedupe --help' for more information.\n");
    // First-seen order is any order of distinct lines: only a line equal to an earlier one fails.
    QTest::newRow("first-seen order: distinct lines in any order")
        << QStringList{"--keep-order"} << QByteArray("b\r\na\r\n\r\nc\r\n") << 0 << QByteArray();
    QTest::newRow("first-seen order: a line seen before, far back")
        << QStringList{"--keep-order"} << QByteArray("b\na\n\nc\nb\n") << 1
        << QByteArray("quorin-dedupe: -:5: duplicate: b\n");
    QTest::newRow("first-seen order: a line in another case is a duplicate")
        << QStringList{"--keep-order"} << QByteArray("b\na\nA\n") << 1
        << QByteArray("quorin-dedupe: -:3: duplicate: A\n");
    QTest::newRow("first-seen order, case-sensitive: both spellings")
        << QStringList{"--keep-order", "--case-sensitive"} << QByteArray("b\na\nA\n") << 0 << QByteArray();
    QTest::newRow("first-seen order, ignore-accents: NFD duplicate")
        << utf8 + QStringList{"--keep-order", "--ignore-accents"} << QByteArray("cafe\nb\ncaf\xC3\xA9\n") << 1
        << QByteArray("quorin-dedupe: -:3: duplicate: caf\xC3\xA9\n");
    QTest::newRow("first-seen order: equal keys, the whole line told")
        << QStringList{"--keep-order", "-t,", "-k2,2"} << QByteArray("x,1\ny,2\nz,1\n") << 1
        << QByteArray("quorin-dedupe: -:3: duplicate: z,1\n");
    QTest::newRow("first-seen order: keys of two fields joined")
        << QStringList{"--keep-order", "-t,", "-k1,1", "-k3,3"} << QByteArray("a,1,x\na,2,y\nb,3,x\na,4,X\n")
        << 1 << QByteArray("quorin-dedupe: -:4: duplicate: a,4,X\n");
    QByteArray seenLongAgo = many;
    seenLongAgo += "W1000003\n";
    QTest::newRow("first-seen order: a line seen chunks before")
        << QStringList{"--keep-order"} << seenLongAgo << 1
        << QByteArray("quorin-dedupe: -:70001: duplicate: W1000003\n");
    QTest::newRow("first-seen order: a long list of distinct lines")
        << QStringList{"--keep-order"} << many << 0 << QByteArray();
    QTest::newRow("counts") << QStringList{"-c"} << QByteArray() << 2
                            << QByteArray(
                                   "quorin-dedupe: options '--check' and '--occurrences' are incompatible\n"
                                   "Try 'quorin-dedupe --help' for more information.\n");
    // This refusal exits 1, not 2, and has no help hint.
    QTest::newRow("a code page without ASCII")
        << QStringList{"--encoding=UTF-16LE"} << QByteArray("a\0", 2) << 1
        << QByteArray("quorin-dedupe: Checking a list needs a code page that keeps ASCII as it is\n");
}

// -C reads a list and says where it stops being an output of the same options.
void TestCli::checkOfAList() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);
    const Run run = runCli(QStringList{"-C"} + arguments, input);
    QCOMPARE(run.err, error);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, QByteArray());
}

void TestCli::checkPassesEveryOutput_data() {
    QTest::addColumn<QStringList>("arguments");
    const QStringList utf8{"--encoding=UTF-8", "--locale=root"};
    QTest::newRow("GBK") << QStringList{};
    QTest::newRow("UTF-8, LF") << utf8 + QStringList{"--lf"};
    QTest::newRow("German") << QStringList{"--encoding=UTF-8", "--locale=de"};
    QTest::newRow("case-sensitive") << utf8 + QStringList{"--case-sensitive"};
    QTest::newRow("ignore-width") << utf8 + QStringList{"--ignore-width"};
    QTest::newRow("ignore-accents") << utf8 + QStringList{"--ignore-accents"};
    QTest::newRow("natural, case-sensitive") << utf8 + QStringList{"--natural", "--case-sensitive"};
    QTest::newRow("repeated lines only") << utf8 + QStringList{"-d"};
    QTest::newRow("last spellings") << utf8 + QStringList{"--keep-last"};
    QTest::newRow("trim") << utf8 + QStringList{"--trim"};
    QTest::newRow("first-seen order") << utf8 + QStringList{"--keep-order"};
    QTest::newRow("first-seen order, last spellings at their last places")
        << QStringList{"--keep-order", "--keep-last"};
    QTest::newRow("first-seen order by a field") << utf8 + QStringList{"--keep-order", "-k2"};
    QTest::newRow("UTF-8, a long list") << utf8 + QStringList{"--long-list"};
    QTest::newRow("first-seen order, a long list") << utf8 + QStringList{"--keep-order", "--long-list"};
    QTest::newRow("natural, a long list") << utf8 + QStringList{"--natural", "--long-list"};
}

// The output of the same options passes; the input it came from, which has repeated lines, does not.
void TestCli::checkPassesEveryOutput() {
    QFETCH(QStringList, arguments);
    // With 3000 lines from about 3150 choices many repeat. 60000 lines from 21 × 40000 choices
    // still give about 60000² / (2 × 840000), near 2100 repeats, before any folding, so the input
    // always fails.
    const QByteArray input =
        arguments.removeAll("--long-list") > 0 ? mixedLines(60000, 40000) : mixedLines(3000);
    const Run output = runCli(arguments, input);
    QCOMPARE(output.exitCode, 0);
    const Run passed = runCli(arguments + QStringList{"--check"}, output.out);
    QCOMPARE(passed.err, QByteArray());
    QCOMPARE(passed.exitCode, 0);
    const Run failed = runCli(arguments + QStringList{"--check"}, input);
    QCOMPARE(failed.exitCode, 1);
    QVERIFY2(failed.err.startsWith("quorin-dedupe: -:"), failed.err.constData());
}

// Every failure in one form: usage errors exit 2 with the "Try" line, in the parser's lower-case
// words, with names, values and bytes quoted so that a shell reads them back and a terminal acts on
// none of them.
void TestCli::messagesOfOneForm_data() {
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("error");
    const QByteArray tryHelp = "Try 'quorin-dedupe --help' for more information.\n";
    QTest::newRow("input named with a line feed and an escape")
        << QList<QByteArray>{QByteArray("bad\nname\x1b[31mRED")} << 1
        << QByteArray("quorin-dedupe: cannot read: 'bad'$'\\n''name'$'\\033''[31mRED': No such file or "
                      "directory\n");
    QTest::newRow("input named with a byte invalid in the code page")
        << QList<QByteArray>{QByteArray("a\xff")} << 1
        << QByteArray("quorin-dedupe: cannot read: 'a'$'\\377': No such file or directory\n");
    QTest::newRow("input named with a valid GBK character and a blank")
        << QList<QByteArray>{QByteArray("\xd6\xd0 x")} << 1
        << QByteArray("quorin-dedupe: cannot read: '\xd6\xd0 x': No such file or directory\n");
    QTest::newRow("output named with a control byte")
        << QList<QByteArray>{"-o", "o\x01ut/x"} << 1
        << QByteArray("quorin-dedupe: open failed: 'o'$'\\001''ut/x': No such file or directory\n");
    QTest::newRow("temporary folder named with a tab")
        << QList<QByteArray>{"-S1b", "-T", "no\tne"} << 1
        << QByteArray("quorin-dedupe: cannot create temporary file in 'no'$'\\t''ne': No such file or "
                      "directory\n");
    QTest::newRow("unrecognized option with an escape")
        << QList<QByteArray>{QByteArray("--x\x1b")} << 2
        << "quorin-dedupe: unrecognized option '--x'$'\\033'\n" + tryHelp;
    QTest::newRow("invalid buffer size with a line feed")
        << QList<QByteArray>{"-S", "1\n"} << 2 << "quorin-dedupe: invalid buffer size '1'$'\\n'\n" + tryHelp;
    QTest::newRow("buffer size beyond any memory")
        << QList<QByteArray>{"-S", "1Z"} << 2 << "quorin-dedupe: invalid buffer size '1Z'\n" + tryHelp;
    QTest::newRow("lower-case suffix sort does not take")
        << QList<QByteArray>{"-S", "1e"} << 2 << "quorin-dedupe: invalid buffer size '1e'\n" + tryHelp;
    QTest::newRow("empty locale") << QList<QByteArray>{"--locale="} << 2
                                  << "quorin-dedupe: unknown locale ''\n" + tryHelp;
    QTest::newRow("locale with a line feed")
        << QList<QByteArray>{"--locale=de\n"} << 2 << "quorin-dedupe: unknown locale 'de'$'\\n'\n" + tryHelp;
    QTest::newRow("empty code page") << QList<QByteArray>{"--encoding="} << 2
                                     << "quorin-dedupe: unknown code page ''\n" + tryHelp;
    // The shared tail of each refusal below.
    const QByteArray needsAscii = "' needs a code page that keeps ASCII as it is\n" + tryHelp;
    const QList<QByteArray> utf16{"--encoding=UTF-16LE"};
    for (const char* option :
         {"occurrences", "repeated", "unique", "by-count", "keep-last", "merge", "trim", "zero-terminated"})
        QTest::addRow("--%s in a code page without ASCII", option)
            << utf16 + QList<QByteArray>{QByteArray("--") + option} << 2
            << "quorin-dedupe: option '--" + QByteArray(option) + needsAscii;
    QTest::newRow("-c in a code page without ASCII")
        << utf16 + QList<QByteArray>{"-c"} << 2 << "quorin-dedupe: option '--occurrences" + needsAscii;
    // --trim is the one named, although -u and -c come before it on the command line.
    QTest::newRow("first of several refused, in the order of the help")
        << utf16 + QList<QByteArray>{"-u", "-c", "--trim"} << 2
        << "quorin-dedupe: option '--trim" + needsAscii;
}

void TestCli::messagesOfOneForm() {
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);
    QTemporaryDir dir;
    // Through the shell, so that the arguments are the very bytes, valid in no encoding or not.
    QString script;
    // Each argument is printed from octal escapes of every byte, followed by an x that ${a%x} then
    // strips. Command substitution removes trailing line feeds, and the x keeps them. Example:
    // "1\n" becomes printf '\061\012x', which is cut back to "1\n".
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString octal;
        for (const char c : arguments[i])
            octal += QStringLiteral("\\%1").arg(uint(uchar(c)), 3, 8, QLatin1Char('0'));
        script += QStringLiteral("a%1=$(printf '%2x'); a%1=${a%1%x}; ").arg(i).arg(octal);
    }
    script += QStringLiteral("exec \"$0\"");
    for (qsizetype i = 0; i < arguments.size(); ++i)
        script += QStringLiteral(" \"$a%1\"").arg(i);
    const Run run = runCli({"-c", script, QStringLiteral(QUORIN_CLI)}, "b\na\n", {},
                           QStringLiteral("/bin/sh"), dir.path());
    QCOMPARE(run.err, error);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, QByteArray());
}

// A carriage return in a NUL-terminated record names the input and the record within it, in memory,
// past it and in a merge alike.
void TestCli::recordWithCarriageReturnNamed_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("error");
    const QByteArray text = "a NUL-terminated record holds a carriage return, which cannot be kept apart "
                            "from a line break\n";
    // The name is quoted for its blank. The third record of "second file" is "e\rf".
    QTest::newRow("second file, third record")
        << QStringList{"-z", "first", "second file"} << "quorin-dedupe: 'second file':3: " + text;
    QTest::newRow("second file after standard input, past memory")
        << QStringList{"-z", "-S1b", "-", "second file"} << "quorin-dedupe: 'second file':3: " + text;
    // "no end" has records x and "y\rz", the second with no final NUL.
    QTest::newRow("first file without its last NUL, trimmed")
        << QStringList{"-z", "--trim", "no end", "second file"} << "quorin-dedupe: 'no end':2: " + text;
    QTest::newRow("merged") << QStringList{"-z", "-m", "first", "second file"}
                            << "quorin-dedupe: 'second file':3: " + text;
}

void TestCli::recordWithCarriageReturnNamed() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, error);
    QTemporaryDir dir;
    writeRaw(dir.filePath("first"), QByteArray("a\0b\0", 4));
    writeRaw(dir.filePath("second file"), QByteArray("c\0d\0e\rf\0", 8));
    writeRaw(dir.filePath("no end"), QByteArray("x\0y\rz", 5));
    // Standard input holds one record, read where a row names "-".
    const Run run = runCli(arguments, QByteArray("s\0", 2), {}, QStringLiteral(QUORIN_CLI), dir.path());
    QCOMPARE(run.err, error);
    QCOMPARE(run.exitCode, 1);
}

// The help and the version are output too: a failure to write them is a failure.
void TestCli::helpAndVersionWriteErrors_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("error");
    for (const char* option : {"--help", "--version"}) {
        QTest::addRow("%s to a full device", option)
            << QStringLiteral("exec \"$0\" %1 > /dev/full").arg(QLatin1String(option))
            << QByteArray("quorin-dedupe: write failed: 'standard output': No space left on device\n");
        // >&- closes standard output, so writing to it fails with EBADF.
        QTest::addRow("%s to a closed standard output", option)
            << QStringLiteral("exec \"$0\" %1 >&-").arg(QLatin1String(option))
            << QByteArray("quorin-dedupe: write failed: 'standard output': Bad file descriptor\n");
    }
}

void TestCli::helpAndVersionWriteErrors() {
    QFETCH(QString, script);
    QFETCH(QByteArray, error);
    const Run run = runCli({"-c", script, QStringLiteral(QUORIN_CLI)}, {}, {}, QStringLiteral("/bin/sh"));
    QCOMPARE(run.err, error);
    QCOMPARE(run.exitCode, 1);
}

// A name that stands for a descriptor of the program's own is written into as a device is: what the
// file behind it holds stays, and what the shell appends after it follows it; a pipe takes it too.
void TestCli::outputIntoOwnDescriptor_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("standardError");
    QTest::newRow("/dev/stdout") << "/dev/stdout" << false;
    QTest::newRow("/dev/fd/1") << "/dev/fd/1" << false;
    QTest::newRow("/proc/self/fd/1") << "/proc/self/fd/1" << false;
    QTest::newRow("/dev/stderr") << "/dev/stderr" << true;
    QTest::newRow("a link to /dev/stdout") << "link" << false;
}

void TestCli::outputIntoOwnDescriptor() {
    QFETCH(QString, name);
    QFETCH(bool, standardError);
    QTemporaryDir dir;
    writeRaw(dir.filePath("in"), "b\na\n");
    writeRaw(dir.filePath("log"), "old\n");
    QVERIFY(QFile::link("/dev/stdout", dir.filePath("link")));
    const QString redirect = standardError ? QStringLiteral("2>>") : QStringLiteral(">>");
    // The subshell's standard output, or its error with 2>>, is appended to log. The program
    // writes through the name, then echo appends. log holding old, output and more in order shows
    // the write went where the descriptor stood.
    const Run appended = runCli({"-c",
                                 QStringLiteral("( \"$0\" -o %1 in; echo more >&%2 ) %3 log")
                                     .arg(name, standardError ? "2" : "1", redirect),
                                 QStringLiteral(QUORIN_CLI)},
                                {}, {}, QStringLiteral("/bin/sh"), dir.path());
    QCOMPARE(appended.exitCode, 0);
    QCOMPARE(readRaw(dir.filePath("log")), QByteArray("old\na\r\nb\r\nmore\n"));
    // Nothing was made beside them, nor renamed over the file behind the descriptor.
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList({"in", "link", "log"}));

    // Through runCli the descriptor is a pipe, which the name must reach as well.
    const Run piped = runCli({"-o", name, "in"}, {}, {}, QStringLiteral(QUORIN_CLI), dir.path());
    QCOMPARE(piped.exitCode, 0);
    QCOMPARE(standardError ? piped.err : piped.out, QByteArray("a\r\nb\r\n"));
}

void TestCli::partitionsOfPiecesMergeIntoThePlainRun_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("partitioning");
    QTest::addColumn<int>("partitions");
    const QStringList utf8{"--encoding=UTF-8", "--locale=root"};
    QTest::newRow("GBK") << QStringList{} << QStringList{} << 4;
    QTest::newRow("GBK past memory") << QStringList{} << QStringList{"-S", "2K"} << 4;
    QTest::newRow("UTF-8") << utf8 << QStringList{} << 4;
    QTest::newRow("UTF-8 past memory, merged in passes") << utf8 << QStringList{"-S1b"} << 3;
    QTest::newRow("UTF-8 German, LF, one part")
        << QStringList{"--encoding=UTF-8", "--locale=de", "--lf"} << QStringList{} << 1;
    // Where I folds to dotless ı, the key is not the bytes with A-Z lowered.
    QTest::newRow("Turkish, dotted and dotless I")
        << QStringList{"--encoding=UTF-8", "--locale=tr", "--turkic-lines"} << QStringList{} << 4;
    QTest::newRow("Azeri, case-sensitive, past memory")
        << QStringList{"--encoding=UTF-8", "--locale=az", "--case-sensitive", "--turkic-lines"}
        << QStringList{"-S1b"} << 3;
    QTest::newRow("case-sensitive") << utf8 + QStringList{"--case-sensitive"} << QStringList{} << 5;
    QTest::newRow("ignore-width") << utf8 + QStringList{"--ignore-width"} << QStringList{"-S", "4K"} << 4;
    QTest::newRow("trim") << QStringList{"--trim"} << QStringList{} << 4;
    QTest::newRow("records ending with NUL") << QStringList{"-z"} << QStringList{"-S1b"} << 4;
    QTest::newRow("parts of a merge") << utf8 << QStringList{"--merge-pieces"} << 4;
    QTest::newRow("lines keyed by their number")
        << utf8 + QStringList{"--key-pattern=[0-9]+"} << QStringList{"-S1b"} << 4;
    QTest::newRow("lines keyed by their word, accents ignored")
        << utf8 + QStringList{"--key-pattern=^[^0-9]+", "--ignore-accents"} << QStringList{} << 3;
    QTest::newRow("numbers by value") << utf8 + QStringList{"--natural"} << QStringList{} << 4;
}

// Pieces of one input partitioned on their own: every kept line of a piece is in exactly one of its
// parts, each part is what a plain run of its lines writes, equal lines of all pieces (in any
// spelling) share a part, and the parts merged part by part, then the merged parts merged, are the
// plain run of the whole input.
void TestCli::partitionsOfPiecesMergeIntoThePlainRun() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, partitioning);
    QFETCH(int, partitions);
    QTemporaryDir dir;
    const QString temporary = dir.filePath("tmp");
    QVERIFY(QDir().mkdir(temporary));
    const bool zero = arguments.contains("-z");
    const char end = zero ? '\0' : '\n';
    QByteArray input = mixedLines(3000);
    // Breaks become NUL, and "e1" becomes "e\n1", so some records hold a line feed.
    if (zero)
        input.replace("\r\n", "\n").replace('\r', '\n').replace('\n', '\0').replace("e1", "e\n1");
    if (arguments.contains("--trim"))
        input.replace("1", " \t1").replace("7", "7  ");
    const bool ofMerge = partitioning.removeAll("--merge-pieces") > 0;
    if (arguments.removeAll("--turkic-lines") > 0) {
        // Between the others, so that every piece has some of them.
        std::mt19937 random(24);
        static const QByteArray turkic[] = {"I", "i", "\xC4\xB1", "\xC4\xB0", "FILE", "file", "F\xC4\xB0LE"};
        QByteArray mixed;
        for (const QByteArray& line : input.split('\n'))
            mixed += line + '\n' + turkic[random() % std::size(turkic)] +
                     QByteArray::number(int(random() % 40)) + '\n';
        input = mixed;
    }
    const Run whole = runCli(arguments, input);
    QCOMPARE(whole.exitCode, 0);

    constexpr int kPieces = 3;
    const qsizetype step = input.size() / kPieces;
    for (int i = 0, from = 0; i < kPieces; ++i) {
        // Pieces end after a terminator, so no record is cut.
        const qsizetype to = i + 1 == kPieces ? input.size() : input.indexOf(end, from + step) + 1;
        const QString piece = dir.filePath("piece" + QString::number(i));
        writeRaw(piece, input.mid(from, to - from));
        from = int(to);
        const Run plain = runCli(arguments + QStringList{piece});
        QCOMPARE(plain.exitCode, 0);
        QStringList partitionArguments = arguments + partitioning;
        if (ofMerge) {
            // The piece's own plain run, partitioned as it is merged with an empty list.
            writeRaw(piece + ".plain", plain.out);
            writeRaw(piece + ".empty", QByteArray());
            // The piece's plain output merged with an empty list must partition as the piece
            // would.
            partitionArguments << "--merge" << piece + ".empty" << piece + ".plain";
        } else {
            partitionArguments << piece;
        }
        const Run partitioned = runCli(partitionArguments + QStringList{"-T", temporary, "--partitions",
                                                                        QString::number(partitions),
                                                                        "--partition-prefix=" + piece});
        QCOMPARE(partitioned.err, QByteArray());
        QCOMPARE(partitioned.exitCode, 0);
        QByteArray allParts;
        for (int p = 0; p < partitions; ++p) {
            const QByteArray part = readRaw(piece + "." + QString::number(p));
            // Each part is sorted and distinct as it stands, so a plain run gives it back.
            const Run again = runCli(arguments, part);
            QCOMPARE(again.out, part);
            allParts += part;
        }
        QVERIFY(!QFile::exists(piece + "." + QString::number(partitions)));
        // Together, the parts hold exactly the piece's plain output, each line once.
        QCOMPARE(sortedLines(allParts, end), sortedLines(plain.out, end));
    }
    QVERIFY(isEmptyDirectory(temporary));

    QStringList merged;
    QByteArray plainRunsOfParts;
    for (int p = 0; p < partitions; ++p) {
        QStringList parts;
        QByteArray joined;
        for (int i = 0; i < kPieces; ++i) {
            parts << dir.filePath("piece" + QString::number(i) + "." + QString::number(p));
            joined += readRaw(parts.back());
        }
        merged << dir.filePath("merged." + QString::number(p));
        // Part p of every piece is merged, and it must equal a plain run of those parts joined.
        const Run merge = runCli(arguments + QStringList{"--merge", "-o", merged.back()} + parts);
        QCOMPARE(merge.exitCode, 0);
        const Run plain = runCli(arguments, joined);
        QCOMPARE(readRaw(merged.back()), plain.out);
        plainRunsOfParts += plain.out;
    }
    // A line split between two parts would stand twice here.
    QCOMPARE(sortedLines(plainRunsOfParts, end), sortedLines(whole.out, end));
    const Run all = runCli(arguments + QStringList{"--merge"} + merged);
    QCOMPARE(all.exitCode, 0);
    QCOMPARE(all.out, whole.out);
    // With more than one part, the last one must hold lines, so lines really are spread over the
    // parts.
    QVERIFY(partitions == 1 || !readRaw(merged.back()).isEmpty());
}

// A failure before the end leaves every old part as it was and makes no new one.
void TestCli::partitionsReplacedOnlyOnSuccess() {
    QTemporaryDir dir;
    const QString prefix = dir.filePath("part");
    writeRaw(prefix + ".0", "old 0");
    writeRaw(prefix + ".1", "old 1");
    writeRaw(dir.filePath("in"), "b\na\n");
    // The missing input fails the run after the first was read.
    const Run failed = runCli(
        {"--partitions=3", "--partition-prefix=" + prefix, dir.filePath("in"), dir.filePath("missing")});
    QCOMPARE(failed.exitCode, 1);
    QCOMPARE(failed.err, "quorin-dedupe: cannot read: " + QFile::encodeName(dir.filePath("missing")) +
                             ": No such file or directory\n");
    QCOMPARE(readRaw(prefix + ".0"), QByteArray("old 0"));
    QCOMPARE(readRaw(prefix + ".1"), QByteArray("old 1"));
    QVERIFY(!QFile::exists(prefix + ".2"));
    // Only the two old parts and the input remain, hidden files counted, so no half-written part
    // is left.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    QCOMPARE(runCli({"--partitions=3", "--partition-prefix=" + prefix, dir.filePath("in")}).exitCode, 0);
    // The three parts share a and b between them.
    QCOMPARE(sortedLines(readRaw(prefix + ".0") + readRaw(prefix + ".1") + readRaw(prefix + ".2")),
             sortedLines("a\r\nb\r\n"));
}

// A test runner with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
