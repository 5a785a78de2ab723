/*
 * Runs the built program as a child process, with a controlled environment, and checks its exit
 * status, standard output and standard error against regular expressions from a table of rows.
 * runProgram is shared by both tests. manualPage also renders the installed manual page with man
 * and checks it against the program's own --help output, so the page and the program's options
 * must stay in step.
 */
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

namespace {

// status stays -1 when the run timed out or the process did not exit normally; out and err are
// then empty or partial.
struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The program as a terminal starts it: no display unless given, its output where told.
Run runProgram(const QStringList& arguments, const QString& platform, const QString& outputFile = {}) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The display variables go, so --help and --version must work without any display; a row's
    // platform, if given, is the only one set.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // XDG_RUNTIME_DIR gets a directory that exists, whatever the runner's session sets.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir::tempPath());
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    process.setProcessEnvironment(environment);
    // Output redirected to a file is not read back, so those rows expect an empty out; /dev/full
    // makes every write fail with "No space left on device".
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    process.start(QStringLiteral(QUORIN_PROGRAM), arguments);
    // On a timeout the default Run, status -1, is returned, which matches no row's expected status
    // (0, 1 or 2).
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

class TestProject1 : public QObject {
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void manualPage();
};

void TestProject1::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("outputFile");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // Only the usage line is matched, anchored at the start of the output.
    const QString usage = QStringLiteral("^Usage: quorin \\[OPTION\\]\\.\\.\\. \\[FILE\\]\\n");
    QTest::newRow("help without a display") << QStringList{"--help"} << ""
                                            << "" << 0 << usage << "^$";
    QTest::newRow("version without a display")
        << QStringList{"--version"} << ""
        << "" << 0
        << "^quorin \\(Quorin\\) " + QRegularExpression::escape(QStringLiteral(QUORIN_VERSION)) +
               "\\nCopyright \\(C\\) 2026 the Quorin authors\\.\\n$"
        << "^$";
    QTest::newRow("help after a file name") << QStringList{"list.txt", "--help"} << ""
                                            << "" << 0 << usage << "^$";
    QTest::newRow("help to a full disk") << QStringList{"--help"} << ""
                                         << "/dev/full" << 1 << "^$"
                                         << "^quorin: write error: No space left on device\\n$";
    QTest::newRow("version to a full disk") << QStringList{"--version"} << ""
                                            << "/dev/full" << 1 << "^$"
                                            << "^quorin: write error: No space left on device\\n$";
    // This error pattern has no ^, so other lines may come before it on stderr.
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << "offscreen"
        << "" << 2 << "^$"
        << "quorin: unrecognized option '--bogus'\\nTry 'quorin --help' for more information\\.\\n$";
    QTest::newRow("unknown short option")
        << QStringList{"-x", "list.txt"} << "offscreen"
        << "" << 2 << "^$"
        << "quorin: unrecognized option '-x'\\nTry 'quorin --help' for more information\\.\\n$";
}

// --help and --version answer on a terminal without a display, and say so when they cannot be
// written; an option the program does not know is refused, never opened as a file's name.
void TestProject1::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(QString, outputFile);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run run = runProgram(arguments, platform, outputFile);
    QCOMPARE(run.status, status);
    // A match is found anywhere unless the pattern anchors it; the output is printed on failure.
    QVERIFY2(QRegularExpression(out).match(QString::fromUtf8(run.out)).hasMatch(), run.out.constData());
    QVERIFY2(QRegularExpression(err).match(QString::fromUtf8(run.err)).hasMatch(), run.err.constData());
}

// The manual page is made from --help and --version: it renders, and names each of the help's options.
void TestProject1::manualPage() {
    QProcess man;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A fixed width and a UTF-8 locale keep the checked phrases on one line and the © sign intact.
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("100"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    man.setProcessEnvironment(environment);
    man.start(QStringLiteral("man"), {"-l", "-P", "cat", QStringLiteral(QUORIN_MAN_PAGE)});
    // waitForStarted fails when the man command cannot be launched, and the test is skipped rather
    // than failed.
    if (!man.waitForStarted())
        QSKIP("man is not installed");
    QVERIFY(man.waitForFinished(60000));
    QCOMPARE(man.exitCode(), 0);
    QCOMPARE(man.readAllStandardError(), QByteArray());
    const QString page = QString::fromUtf8(man.readAllStandardOutput());
    QVERIFY2(page.contains(QStringLiteral("quorin - remove duplicate lines from a text, in a window")),
             qPrintable(page));
    QVERIFY(page.contains(QStringLiteral("Copyright \u00A9 2026 the Quorin authors.")));
    const QString help = QString::fromUtf8(runProgram({"--help"}, {}).out);
    // MultilineOption makes ^ match at each line, so "  --help  show this" captures "--help"; a
    // line such as "  -h, --help" is not matched, because "-h" comes first.
    const QRegularExpression option(QStringLiteral("^\\s+(--[a-z-]*)"), QRegularExpression::MultilineOption);
    int options = 0;
    for (const QRegularExpressionMatch& match : option.globalMatch(help)) {
        ++options;
        QVERIFY2(page.contains(match.captured(1)), qPrintable(match.captured(1)));
    }
    // Requiring at least two options keeps an empty or unparsed help text from passing with no
    // checks.
    QVERIFY(options >= 2);
}

QTEST_GUILESS_MAIN(TestProject1)
#include "tst_project1.moc"
