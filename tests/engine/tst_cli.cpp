#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "rawfile.h"

namespace {

struct Run {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

Run runCli(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.GBK"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QUORIN_CLI), arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished();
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
    QTest::newRow("root collation chosen")
        << QStringList{"--locale=root"} << QByteArray("\xB0\xA1\nz") << QByteArray("z\r\n\xB0\xA1\r\n");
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
}

void TestCli::failures() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);
    const Run run = runCli(arguments);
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

void TestCli::countAndVersion() {
    const Run counted = runCli({"--count"}, "a\nA\n\nb\n");
    QCOMPARE(counted.err, QByteArray("quorin-dedupe: 3 lines read, 2 kept, 1 dropped\n"));
    const Run version = runCli({"--version"});
    QCOMPARE(version.out, QByteArray("quorin-dedupe (Quorin) 1.0.0.3\n"));
    const Run help = runCli({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("Usage: quorin-dedupe [OPTION]... [FILE]..."));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
