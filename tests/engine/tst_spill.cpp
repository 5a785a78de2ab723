#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "bytesinput.h"
#include "collation_p.h"
#include "merge_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/dedupe.h"
#include "quorin/mergelists.h"
#include "quorin/usererror.h"
#include "runfile_p.h"
#include "scratchfile_p.h"

using namespace quorin;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(quorin::LineOrder)
Q_DECLARE_METATYPE(quorin::LineSelection)

namespace {

// Lines equal in many ways (case, full case folding, canonical equivalence) and distinct in others
// (accents, invalid bytes), multi-byte characters in UTF-8, every kind of break and empty lines.
QByteArray mixedLines(int count, unsigned seed) {
    static const QByteArray spellings[] = {"apple",
                                           "Apple",
                                           "APPLE",
                                           "stra\xc3\x9f"
                                           "e",
                                           "STRASSE",
                                           "caf\xc3\xa9",
                                           "cafe\xcc\x81",
                                           "CAF\xc3\x89",
                                           "\xe4\xb8\xad\xe6\x96\x87",
                                           "\xe5\x8c\x97\xe4\xba\xac",
                                           "ok\xff",
                                           "OK\xff",
                                           "z",
                                           "Z",
                                           "\xe2\x84\xabngstr\xc3\xb6m"};
    static const QByteArray breaks[] = {"\n", "\r\n", "\r", "\r\n\r\n"};
    std::mt19937 random(seed);
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        text += spellings[random() % std::size(spellings)] + QByteArray::number(int(random() % 200));
        text += breaks[random() % std::size(breaks)];
    }
    return text;
}

// Lines of the same kinds as text, in characters a code page of Latin-1 holds where latin1 says so;
// NEL and U+2029 inside lines, which break none.
QString mixedText(int count, unsigned seed, bool latin1) {
    const QString spellings[] = {u"apple"_s,
                                 u"Apple"_s,
                                 u"APPLE"_s,
                                 u"stra\u00dfe"_s,
                                 u"STRASSE"_s,
                                 u"caf\u00e9"_s,
                                 u"CAF\u00c9"_s,
                                 u"z"_s,
                                 u"Z"_s,
                                 u"a\u0085b"_s,
                                 u"A\u0085B"_s,
                                 u"cafe\u0301"_s,
                                 u"\u4e2d\u6587"_s,
                                 u"\u212bngstr\u00f6m"_s,
                                 u"p\u2029q"_s,
                                 u"P\u2029Q"_s,
                                 u"\U0001F600"_s};
    const std::size_t choices = latin1 ? 11 : std::size(spellings);
    const QString breaks[] = {u"\n"_s, u"\r\n"_s, u"\r"_s, u"\r\n\r\n"_s};
    std::mt19937 random(seed);
    QString text;
    for (int i = 0; i < count; ++i) {
        text += spellings[random() % choices] + QString::number(int(random() % 50));
        text += breaks[random() % std::size(breaks)];
    }
    return text;
}

// The lines of out, each ended by lineBreak, in byte order.
QList<QByteArray> sortedLines(const QByteArray& out, const QByteArray& lineBreak) {
    QList<QByteArray> lines;
    for (qsizetype at = 0; at < out.size();) {
        const qsizetype end = out.indexOf(lineBreak, at);
        if (end < 0) {
            lines.append(out.mid(at));
            break;
        }
        lines.append(out.mid(at, end - at));
        at = end + lineBreak.size();
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// How many of this process's open files lie in directory: the scratch files, which have no names.
int openFilesIn(const QString& directory) {
    const QByteArray prefix = QFile::encodeName(directory) + '/';
    int count = 0;
    const QStringList descriptors =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files);
    for (const QString& fd : descriptors) {
        char target[4096];
        const QByteArray link = "/proc/self/fd/" + fd.toLatin1();
        const ssize_t size = ::readlink(link.constData(), target, sizeof target);
        if (size > 0 && QByteArray(target, size).startsWith(prefix))
            ++count;
    }
    return count;
}

// Which lines are kept and how they are written, beside the order.
struct Choice {
    bool keepLast = false;
    bool occurrences = false;
    LineSelection selection = LineSelection::All;
    bool byCount = false;

    void applyTo(DedupeOptions& options) const {
        options.keepLast = keepLast;
        options.occurrences = occurrences;
        options.selection = selection;
        options.byCount = byCount;
    }
};

struct Result {
    QByteArray out;
    DedupeCounts counts;
    int mostOpenScratchFiles = 0; ///< seen while the input was read
};

// The engine's work on input, handed over piece bytes at a time, as the command line would run it.
Result dedupeInPieces(const QByteArray& input, std::size_t piece, std::size_t bufferSize, LineOrder order,
                      const CodePage& codePage, const LineCollator& collator, const QString& directory,
                      const Choice& choice = {}) {
    DedupeOptions options{codePage, collator};
    options.order = order;
    choice.applyTo(options);
    options.bufferSize = bufferSize;
    options.temporaryDirectory = QFile::encodeName(directory).toStdString();
    Result result;
    std::size_t reads = 0;
    const ByteSource pieces = sourceOf(input, piece);
    const ByteSource source = [&](char* buffer, std::size_t size) {
        const std::size_t n = pieces(buffer, size);
        // Looking in /proc costs far more than a small read: now and then is enough to see about the
        // peak, and at the end, where the runs of every chunk before the last are open.
        if (++reads % 64 == 0 || n >= 256 || n == 0)
            result.mostOpenScratchFiles = std::max(result.mostOpenScratchFiles, openFilesIn(directory));
        return n;
    };
    result.counts = dedupe(
        source, [&](const char* data, std::size_t size) { result.out.append(data, qsizetype(size)); },
        options);
    return result;
}

// What the work in memory gives, where the whole input is known to fit.
QByteArray inMemory(const QByteArray& input, LineOrder order, const CodePage& codePage,
                    const LineCollator& collator, const Choice& choice = {}) {
    DedupeOptions options{codePage, collator};
    options.order = order;
    choice.applyTo(options);
    options.inputSize = static_cast<std::uint64_t>(input.size());
    options.bufferSize = std::size_t(1) << 30;
    return dedupeBytes(input, options);
}

void writeRun(RunWriter& writer, const QList<QByteArray>& keys) {
    std::uint64_t index = 0;
    for (const QByteArray& key : keys)
        writer.add(key.toStdString(), index++, ("line " + key).toStdString());
}

} // namespace

class TestSpill : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void pastMemoryAsInMemory_data();
    void pastMemoryAsInMemory();
    void lineLongerThanTheBudget_data();
    void lineLongerThanTheBudget();
    void keysInPiecesAsWholeKeys_data();
    void keysInPiecesAsWholeKeys();
    void runFileThatEndsEarly_data();
    void runFileThatEndsEarly();
    void mergedInPasses();
    void runsMergedEarlyKeepOpenFilesFew_data();
    void runsMergedEarlyKeepOpenFilesFew();
    void firstSeenWithinFewOpenFiles();
    void countedAcrossRuns_data();
    void countedAcrossRuns();
    void countedPastMemoryAsInMemory_data();
    void countedPastMemoryAsInMemory();
    void codeUnitsPastMemoryAsInMemory_data();
    void codeUnitsPastMemoryAsInMemory();
    void everyCodePageOfCodeUnitsPastMemory();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSpill::pastMemoryAsInMemory_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<LineOrder>("order");
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<QByteArray>("beginning");
    // Reads of a few bytes end inside CR LF and inside multi-byte characters; small budgets cut
    // chunks at every kind of break, between the CR and the LF of a pair too.
    for (const LineOrder order : {LineOrder::Sorted, LineOrder::FirstSeen}) {
        const char* name = order == LineOrder::Sorted ? "sorted" : "first seen";
        QTest::addRow("%s, UTF-8, 1 byte at a time", name) << "UTF-8" << order << 1 << 2048 << QByteArray();
        QTest::addRow("%s, UTF-8, 3 bytes at a time", name) << "UTF-8" << order << 3 << 4096 << QByteArray();
        QTest::addRow("%s, UTF-8, 7 bytes at a time, tiny budget", name)
            << "UTF-8" << order << 7 << 300 << QByteArray();
        QTest::addRow("%s, GBK, 5 bytes at a time", name)
            << "windows-936" << order << 5 << 2048 << QByteArray();
        QTest::addRow("%s, UTF-8, large reads", name)
            << "UTF-8" << order << (1 << 20) << 16384 << QByteArray();
        // Lines whose first primary weights are all alike: runs' records tie on every prefix, and
        // the merge orders them by what comes after it.
        QTest::addRow("%s, UTF-8, lines sharing a long beginning", name)
            << "UTF-8" << order << (1 << 20) << 8192 << QByteArray("HTTPS://www.example.com/search?query=");
        QTest::addRow("%s, GBK, lines sharing a long beginning", name)
            << "windows-936" << order << 5 << 8192 << QByteArray("\xd6\xd0\xce\xc4-Search-Terms-Of-Length/");
    }
}

void TestSpill::pastMemoryAsInMemory() {
    QFETCH(QString, codePage);
    QFETCH(LineOrder, order);
    QFETCH(int, piece);
    QFETCH(int, bufferSize);
    QFETCH(QByteArray, beginning);
    const CodePage bytes(codePage.toStdString());
    const LineCollator collator("de");
    QByteArray input = mixedLines(1000, 20261217);
    if (!beginning.isEmpty()) {
        // Before every line, the empty ones apart.
        QByteArray begun;
        for (const QByteArray& line : input.split('\n'))
            begun += (line.isEmpty() || line == "\r" ? line : beginning + line) + '\n';
        input = begun.chopped(1);
    }
    const QByteArray expected = inMemory(input, order, bytes, collator);
    const Result spilled = dedupeInPieces(input, std::size_t(piece), std::size_t(bufferSize), order, bytes,
                                          collator, m_dir->path());
    QVERIFY2(spilled.mostOpenScratchFiles > 0, "the input fitted in memory");
    QCOMPARE(spilled.out, expected);
    QCOMPARE(spilled.counts.linesRead, std::size_t(1000));
    QCOMPARE(spilled.counts.linesKept, std::size_t(expected.count('\n')));
    QCOMPARE(openFilesIn(m_dir->path()), 0);
}

void TestSpill::lineLongerThanTheBudget_data() {
    QTest::addColumn<LineOrder>("order");
    QTest::newRow("sorted") << LineOrder::Sorted;
    QTest::newRow("first seen") << LineOrder::FirstSeen;
}

// A line is read whole however small the memory allowed, and stays one line.
void TestSpill::lineLongerThanTheBudget() {
    QFETCH(LineOrder, order);
    const CodePage utf8("UTF-8");
    const LineCollator collator("");
    QByteArray longLine(20000, 'x');
    longLine[9999] = 'Y';
    const QByteArray input = "b\r\n" + longLine + "\r\na\n" + longLine.toUpper() + "\nb\n" + longLine + "z\n";
    const Result spilled = dedupeInPieces(input, 4096, 1024, order, utf8, collator, m_dir->path());
    QVERIFY(spilled.mostOpenScratchFiles > 0);
    QCOMPARE(spilled.out, inMemory(input, order, utf8, collator));
    QCOMPARE(spilled.counts.linesRead, std::size_t(6));
    QCOMPARE(spilled.counts.linesKept, std::size_t(4));
}

// Lines of some thousand characters from the words given, each also in variants that are the same
// line (other case, accents decomposed) and that differ late (a last letter, an accent near the end,
// a prefix), so that equal and unequal lines meet across the places where pieces are cut.
QByteArray longLinesOf(const QStringList& words, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray text;
    for (int line = 0; line < 24; ++line) {
        QString base;
        while (base.size() < 1500 + int(random() % 1500))
            base += words[int(random() % words.size())] + (random() % 4 == 0 ? u' ' : u'-');
        const qsizetype late = base.size() - 1 - qsizetype(random() % 40);
        QString accented = base;
        accented.insert(late, QChar(0x0301));
        QString lastChanged = base;
        lastChanged.back() = QChar(lastChanged.back().unicode() + 1);
        for (const QString& variant :
             {base, base.toUpper(), base.normalized(QString::NormalizationForm_D), accented,
              accented.normalized(QString::NormalizationForm_C), lastChanged, base.left(late)})
            text += variant.toUtf8() + (random() % 2 ? "\n" : "\r\n");
    }
    return text;
}

// Restores the length above which lines are keyed in pieces.
struct WholeKeyUnitsLowered {
    explicit WholeKeyUnitsLowered(std::size_t units)
        : m_before(wholeKeyUnits()) {
        setWholeKeyUnits(units);
    }
    ~WholeKeyUnitsLowered() { setWholeKeyUnits(m_before); }
    std::size_t m_before;
};

void TestSpill::keysInPiecesAsWholeKeys_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<QStringList>("words");
    const QStringList latin{"alpha",     "Beta",       "gamma", "stra\u00dfe",
                            "caf\u00e9", "na\u00efve", "zeta",  "\u00e9t\u00e9"};
    QTest::newRow("root, Latin") << "" << false << latin;
    QTest::newRow("root, case-sensitive") << "" << true << latin;
    QTest::newRow("French of Canada, accents from the end") << "fr_CA" << false << latin;
    QTest::newRow("Danish, aa a letter of its own")
        << "da" << false << QStringList{"aa", "Aa", "a", "\u00e5", "ba", "aab"};
    QTest::newRow("Turkish, dotted and dotless i")
        << "tr" << false << QStringList{"I", "i", "\u0131", "\u0130", "Ii", "kIr"};
    QTest::newRow("Slovak, ch after h") << "sk" << false << QStringList{"ch", "c", "h", "hch", "CH"};
    QTest::newRow("Korean, syllables and their letters")
        << "ko" << false << QStringList{"\ud55c", "\uae00", "\u1112\u1161\u11ab", "\uac00"};
    QTest::newRow("Chinese and emoji")
        << "zh" << false << QStringList{"\u4e2d\u6587", "\U0001F600", "\u5317", "a\U0001F601b"};
}

// Lines far longer than the pieces (lowered to a few dozen characters here, a few million otherwise)
// come out as whole keys have them: in memory as bytes and as text, past memory with less memory than
// a line, in first-seen order, and merged.
void TestSpill::keysInPiecesAsWholeKeys() {
    QFETCH(QString, locale);
    QFETCH(bool, caseSensitive);
    QFETCH(QStringList, words);
    const CodePage utf8("UTF-8");
    const LineCollator collator(locale.toStdString(), {!caseSensitive, false});
    const QByteArray input = longLinesOf(words, 20261217);
    const QByteArray sorted = inMemory(input, LineOrder::Sorted, utf8, collator);
    const QByteArray firstSeen = inMemory(input, LineOrder::FirstSeen, utf8, collator);
    const QString text = QString::fromUtf8(input);
    const QString sortedText = distinctLines(text, collator);
    QVERIFY(sorted.count('\n') > 24);
    const WholeKeyUnitsLowered lowered(48);
    QCOMPARE(distinctLines(text, collator), sortedText);
    QCOMPARE(inMemory(input, LineOrder::Sorted, utf8, collator), sorted);
    QCOMPARE(inMemory(input, LineOrder::FirstSeen, utf8, collator), firstSeen);
    QCOMPARE(dedupeInPieces(input, 4096, 2048, LineOrder::Sorted, utf8, collator, m_dir->path()).out, sorted);
    QCOMPARE(dedupeInPieces(input, 4096, 2048, LineOrder::FirstSeen, utf8, collator, m_dir->path()).out,
             firstSeen);
    const qsizetype half = input.indexOf('\n', input.size() / 2) + 1;
    const QByteArray first = inMemory(input.left(half), LineOrder::Sorted, utf8, collator);
    const QByteArray second = inMemory(input.mid(half), LineOrder::Sorted, utf8, collator);
    std::vector<MergeInput> lists{{"first", sourceOf(first)}, {"second", sourceOf(second)}};
    QByteArray merged;
    mergeDistinctLines(lists, utf8, collator, "\r\n",
                       [&](const char* data, std::size_t size) { merged.append(data, qsizetype(size)); });
    QCOMPARE(merged, sorted);
}

void TestSpill::runFileThatEndsEarly_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("whole");
    // A record: key length, line length (32 bits each), index (64 bits), key, line.
    QByteArray record(16, '\0');
    record[0] = 3;
    record[4] = 2;
    record += "keyab";
    QTest::newRow("between records") << record << 2 << 1;
    QTest::newRow("inside a header") << record + record.left(10) << 2 << 1;
    QTest::newRow("inside a key") << record + record.left(17) << 2 << 1;
    QTest::newRow("empty") << QByteArray() << 1 << 0;
}

// A scratch file shorter than its records (a full disk that the system did not report, a file cut
// short by another program) is an error, not a merge of what happens to be there.
void TestSpill::runFileThatEndsEarly() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, records);
    QFETCH(int, whole);
    Run run{std::make_shared<ScratchFile>(QFile::encodeName(m_dir->path()).toStdString()),
            std::uint64_t(records)};
    run.file->write(bytes.constData(), std::size_t(bytes.size()));
    RunReader reader(run, kMinReadBuffer);
    Record record;
    for (int i = 0; i < whole; ++i) {
        QVERIFY(reader.next(record));
        QCOMPARE(QByteArray(record.key.data(), qsizetype(record.key.size())), QByteArray("key"));
        QCOMPARE(QByteArray(record.line.data(), qsizetype(record.line.size())), QByteArray("ab"));
    }
    QString error;
    try {
        reader.next(record);
    } catch (const UserError& e) {
        error = e.text();
    }
    QCOMPARE(error, QStringLiteral("A temporary file ended early"));
}

// More runs than are merged at once take several passes, and give what one merge of all would.
void TestSpill::mergedInPasses() {
    const std::string directory = QFile::encodeName(m_dir->path()).toStdString();
    std::vector<Run> runs;
    QList<QByteArray> all;
    for (int r = 0; r < int(3 * kFanIn); ++r) {
        RunWriter writer(directory);
        // Each key twice across the runs, and the runs in no order of their own.
        const QList<QByteArray> keys{QByteArray::number((r * 7919) % 5000 + 10000),
                                     QByteArray::number((r * 104729) % 5000 + 10000)};
        QList<QByteArray> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        writeRun(writer, sorted);
        all += keys;
        runs.push_back(writer.finish());
    }
    reduceRuns(runs, directory, kMinReadBuffer, MergeOrder::ByKey, nullptr);
    QVERIFY(runs.size() <= kFanIn);
    QList<QByteArray> merged;
    mergeRuns(runs, kMinReadBuffer, MergeOrder::ByKey, nullptr, [&](const Record& record) {
        merged.append(QByteArray(record.key.data(), qsizetype(record.key.size())));
        QCOMPARE(QByteArray(record.line.data(), qsizetype(record.line.size())), "line " + merged.last());
    });
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    QCOMPARE(merged, all);
}

void TestSpill::runsMergedEarlyKeepOpenFilesFew_data() {
    QTest::addColumn<LineOrder>("order");
    QTest::newRow("sorted") << LineOrder::Sorted;
    QTest::newRow("first seen") << LineOrder::FirstSeen;
}

// A chunk of about a line each makes a run each, far more than the system lets a program keep open
// if they were all kept until the end.
void TestSpill::runsMergedEarlyKeepOpenFilesFew() {
    QFETCH(LineOrder, order);
    const CodePage utf8("UTF-8");
    const LineCollator collator("");
    QByteArray input;
    for (int i = 0; i < 700; ++i)
        input += "line " + QByteArray::number((i * 7919) % 1000) + (i % 3 ? "\n" : "\r\n");
    const Result spilled = dedupeInPieces(input, 2, 1, order, utf8, collator, m_dir->path());
    QCOMPARE(spilled.out, inMemory(input, order, utf8, collator));
    QCOMPARE(spilled.counts.linesRead, std::size_t(700));
    QVERIFY2(spilled.mostOpenScratchFiles > int(kFanIn), "too few runs to need an early merge");
    QVERIFY2(spilled.mostOpenScratchFiles <= int(4 * kFanIn) + 1,
             qPrintable(QString::number(spilled.mostOpenScratchFiles)));
}

// In first-seen order the first lines of each key are put back in input order through runs of their
// own, one for every line or two at the smallest budget: they must not all stay open.
void TestSpill::firstSeenWithinFewOpenFiles() {
    const CodePage utf8("UTF-8");
    const LineCollator collator("");
    QByteArray input;
    for (int i = 0; i < 1500; ++i)
        input += "line " + QByteArray::number((i * 7919) % 1500) + "\n";
    rlimit old{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // Room for the merges and what the test itself holds open, far less than one file a line.
    rlimit few = old;
    few.rlim_cur = std::min<rlim_t>(old.rlim_cur, 800);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &few), 0);
    QString error;
    Result spilled;
    try {
        spilled = dedupeInPieces(input, 4096, 1, LineOrder::FirstSeen, utf8, collator, m_dir->path());
    } catch (const UserError& e) {
        error = e.text();
    }
    ::setrlimit(RLIMIT_NOFILE, &old);
    QCOMPARE(error, QString());
    QCOMPARE(spilled.out, inMemory(input, LineOrder::FirstSeen, utf8, collator));
    QCOMPARE(spilled.counts.linesKept, std::size_t(1500));
}

void TestSpill::countedAcrossRuns_data() {
    QTest::addColumn<LineOrder>("order");
    QTest::addColumn<bool>("keepLast");
    QTest::addColumn<bool>("occurrences");
    QTest::addColumn<LineSelection>("selection");
    QTest::addColumn<bool>("byCount");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    const LineOrder sorted = LineOrder::Sorted, firstSeen = LineOrder::FirstSeen;
    const LineSelection all = LineSelection::All;
    QTest::newRow("counts summed across runs")
        << sorted << false << true << all << false << QByteArray("b\na\nB\nb\na\nb\n")
        << QByteArray("      2 a\n      4 b\n");
    QTest::newRow("identical and equal copies counted together")
        << sorted << false << true << all << false << QByteArray("x\nX\nx\ny\nx\n")
        << QByteArray("      4 x\n      1 y\n");
    QTest::newRow("first spelling from the first run")
        << sorted << false << false << all << false << QByteArray("x\nY\nX\ny\n") << QByteArray("x\nY\n");
    QTest::newRow("last spelling from the last run")
        << sorted << true << false << all << false << QByteArray("x\nY\nX\ny\n") << QByteArray("X\ny\n");
    QTest::newRow("last spelling at its last place") << firstSeen << true << false << all << false
                                                     << QByteArray("a\nb\nc\nA\n") << QByteArray("b\nc\nA\n");
    QTest::newRow("repeated: a count of two from two runs")
        << sorted << false << false << LineSelection::Repeated << false << QByteArray("a\nb\nA\nc\nc\nc\n")
        << QByteArray("a\nc\n");
    QTest::newRow("unique: a count of one beside lines of two runs")
        << sorted << false << true << LineSelection::Unique << false << QByteArray("a\nb\nA\nc\nc\nc\n")
        << QByteArray("      1 b\n");
    QTest::newRow("repeated and unique: none") << sorted << false << false << LineSelection::Neither << false
                                               << QByteArray("a\nb\nA\n") << QByteArray();
    QTest::newRow("repeated in first-seen order")
        << firstSeen << false << false << LineSelection::Repeated << false << QByteArray("c\nb\na\nA\nC\n")
        << QByteArray("c\na\n");
    QTest::newRow("by count, ties in collation order")
        << sorted << false << true << all << true << QByteArray("c\nb\na\nc\nb\nd\nd\nd\n")
        << QByteArray("      3 d\n      2 b\n      2 c\n      1 a\n");
    QTest::newRow("by count, ties in first-seen order")
        << firstSeen << false << true << all << true << QByteArray("c\nb\na\nc\nb\nd\nd\nd\n")
        << QByteArray("      3 d\n      2 c\n      2 b\n      1 a\n");
    QTest::newRow("by count, ties by their last places")
        << firstSeen << true << true << all << true << QByteArray("a\nb\nc\nB\nA\n")
        << QByteArray("      2 B\n      2 A\n      1 c\n");
    QTest::newRow("by count, unique only") << sorted << false << false << LineSelection::Unique << true
                                           << QByteArray("z\ny\nx\nx\n") << QByteArray("y\nz\n");
}

// Each line a run of its own at a byte of memory: a line's count, its spellings and its places come
// from records of different runs, and what is chosen by count is chosen on their sum.
void TestSpill::countedAcrossRuns() {
    QFETCH(LineOrder, order);
    QFETCH(bool, keepLast);
    QFETCH(bool, occurrences);
    QFETCH(LineSelection, selection);
    QFETCH(bool, byCount);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    const CodePage utf8("UTF-8");
    const LineCollator collator("");
    const Choice choice{keepLast, occurrences, selection, byCount};
    // Written with the engine's own line break.
    const QByteArray expected = QByteArray(output).replace("\n", "\r\n");
    QCOMPARE(inMemory(input, order, utf8, collator, choice), expected);
    const Result spilled = dedupeInPieces(input, 2, 1, order, utf8, collator, m_dir->path(), choice);
    QVERIFY2(spilled.mostOpenScratchFiles > 0, "the input fitted in memory");
    QCOMPARE(spilled.out, expected);
    QCOMPARE(spilled.counts.linesRead, std::size_t(input.count('\n')));
    QCOMPARE(spilled.counts.linesKept, std::size_t(output.count('\n')));
    QCOMPARE(openFilesIn(m_dir->path()), 0);
}

void TestSpill::countedPastMemoryAsInMemory_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<LineOrder>("order");
    QTest::addColumn<bool>("keepLast");
    QTest::addColumn<LineSelection>("selection");
    QTest::addColumn<bool>("byCount");
    QTest::addColumn<int>("bufferSize");
    // 300 bytes make a run of a few lines, and more runs than are merged at once; the lines put in
    // order by place or by count fill runs of their own too.
    for (const int bufferSize : {300, 4096}) {
        for (const LineOrder order : {LineOrder::Sorted, LineOrder::FirstSeen}) {
            const char* name = order == LineOrder::Sorted ? "sorted" : "first seen";
            QTest::addRow("%s, counted, %d bytes", name, bufferSize)
                << "UTF-8" << order << false << LineSelection::All << false << bufferSize;
            QTest::addRow("%s, last spellings, %d bytes", name, bufferSize)
                << "UTF-8" << order << true << LineSelection::All << false << bufferSize;
            QTest::addRow("%s, repeated, %d bytes", name, bufferSize)
                << "UTF-8" << order << false << LineSelection::Repeated << false << bufferSize;
            QTest::addRow("%s, unique, last spellings, %d bytes", name, bufferSize)
                << "UTF-8" << order << true << LineSelection::Unique << false << bufferSize;
            QTest::addRow("%s, by count, %d bytes", name, bufferSize)
                << "UTF-8" << order << false << LineSelection::All << true << bufferSize;
            QTest::addRow("%s, by count, last spellings, GBK, %d bytes", name, bufferSize)
                << "windows-936" << order << true << LineSelection::All << true << bufferSize;
        }
    }
}

// On many lines equal in many ways, every counted choice past memory gives what it gives in memory.
void TestSpill::countedPastMemoryAsInMemory() {
    QFETCH(QString, codePage);
    QFETCH(LineOrder, order);
    QFETCH(bool, keepLast);
    QFETCH(LineSelection, selection);
    QFETCH(bool, byCount);
    QFETCH(int, bufferSize);
    const CodePage bytes(codePage.toStdString());
    const LineCollator collator("de");
    // Few distinct lines, so that most are counted many times over, many runs apart.
    const QByteArray input = mixedLines(1000, 20261218).replace('7', '1').replace('3', '2');
    const Choice choice{keepLast, true, selection, byCount};
    const QByteArray expected = inMemory(input, order, bytes, collator, choice);
    QVERIFY(expected.contains("      1 ") || selection == LineSelection::Repeated);
    QVERIFY(!expected.contains("      1 ") || selection != LineSelection::Repeated);
    const Result spilled =
        dedupeInPieces(input, 5, std::size_t(bufferSize), order, bytes, collator, m_dir->path(), choice);
    QVERIFY2(spilled.mostOpenScratchFiles > 0, "the input fitted in memory");
    QCOMPARE(spilled.out, expected);
    QCOMPARE(spilled.counts.linesRead, std::size_t(1000));
    QCOMPARE(spilled.counts.linesKept, std::size_t(expected.count('\n')));
    QCOMPARE(openFilesIn(m_dir->path()), 0);
}

void TestSpill::codeUnitsPastMemoryAsInMemory_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<LineOrder>("order");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("invalid"); // put in the code page's bytes at the start of some lines
    QTest::addColumn<QByteArray>("cut");     // the bytes of a cut code unit at the end of the input
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("bufferSize");
    QString shortLines; // each read of two code units ends between a CR and its LF
    for (int i = 0; i < 300; ++i)
        shortLines += QChar(u"bBaAc"[(i * 7) % 5]) + QStringLiteral("\r\n");
    QString longLine(20000, u'x');
    longLine[9999] = u'Y';
    const QString longLines =
        u"b\r\n"_s + longLine + u"\r\na\n"_s + longLine.toUpper() + u"\nb\n"_s + longLine + u"z\n"_s;
    const struct {
        const char* name;
        int unit;
        QByteArray invalid; // a lone surrogate, or a unit past U+10FFFF
        QByteArray cut;
    } pages[] = {{"UTF-16LE", 2, QByteArray("\x00\xd8\x41\xdc", 4), "\xff"},
                 {"UTF-16BE", 2, QByteArray("\xdc\x41\xd8\x00", 4), "\xd8"},
                 {"UTF-32LE", 4, QByteArray("\x00\x00\x11\x00", 4), QByteArray("\x0a\x00\x00", 3)},
                 {"UTF-32BE", 4, QByteArray("\x00\x00\xd8\x00", 4), QByteArray("\x00", 1)},
                 {"IBM037", 1, {}, {}}};
    for (const LineOrder order : {LineOrder::Sorted, LineOrder::FirstSeen}) {
        const char* orderName = order == LineOrder::Sorted ? "sorted" : "first seen";
        for (const auto& page : pages) {
            const QString mixed = mixedText(400, 20261217, page.unit == 1);
            // Reads of an odd number of bytes end inside code units.
            QTest::addRow("%s, %s, reads cut code units", orderName, page.name)
                << page.name << order << mixed << QByteArray() << QByteArray() << page.unit + 1 << 2048;
            QTest::addRow("%s, %s, invalid units, cut unit at the end", orderName, page.name)
                << page.name << order << mixed << page.invalid << page.cut << (1 << 20) << 4096;
            QTest::addRow("%s, %s, chunk edges inside CR LF", orderName, page.name)
                << page.name << order << shortLines << QByteArray() << page.cut << page.unit * 2 << 1;
            QTest::addRow("%s, %s, line longer than the budget", orderName, page.name)
                << page.name << order << longLines << QByteArray() << QByteArray() << 4096 << 1024;
        }
        // 0x51 is a second code of U+0E48, whose own is 0xED: decoded whole, it stays apart from it.
        QTest::addRow("%s, IBM-Thai, a second code of a character", orderName)
            << "IBM-Thai" << order << shortLines.repeated(10) << QByteArray("\x51\x0d\x25\xed\x0d\x25", 6)
            << QByteArray() << 4096 << 4096;
    }
}

// Lines of UTF-16, UTF-32 and EBCDIC are found in their code units past memory as in memory, where the
// input is decoded whole: the same bytes come out, with the code page's own break, and a cut code unit
// stays at the very end. In first-seen order the same lines come out in the order UTF-8 has them.
void TestSpill::codeUnitsPastMemoryAsInMemory() {
    QFETCH(QString, codePage);
    QFETCH(LineOrder, order);
    QFETCH(QString, text);
    QFETCH(QByteArray, invalid);
    QFETCH(QByteArray, cut);
    QFETCH(int, piece);
    QFETCH(int, bufferSize);
    const CodePage units(codePage.toStdString());
    QVERIFY(!units.hasByteLineBreaks());
    const LineCollator collator("de");
    const QStringList lines = text.split(u'\n');
    QByteArray input;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i % 10 == 3)
            input += invalid;
        input += units.encode(lines[i] + (i + 1 < lines.size() ? u"\n"_s : QString()));
    }
    input += cut;

    const Result spilled = dedupeInPieces(input, std::size_t(piece), std::size_t(bufferSize), order, units,
                                          collator, m_dir->path());
    QVERIFY2(spilled.mostOpenScratchFiles > 0, "the input fitted in memory");
    const Result whole =
        dedupeInPieces(input, 1 << 20, std::size_t(1) << 30, order, units, collator, m_dir->path());
    QCOMPARE(whole.mostOpenScratchFiles, 0);
    QCOMPARE(spilled.out, whole.out);
    QCOMPARE(spilled.out, inMemory(input, order, units, collator));
    QVERIFY(spilled.out.endsWith(units.encode(u"\r\n"_s) + cut));
    QCOMPARE(spilled.counts.linesRead, whole.counts.linesRead);
    QCOMPARE(spilled.counts.linesKept, whole.counts.linesKept);
    if (order == LineOrder::FirstSeen) {
        // The lines that the input decoded whole keeps, only in another order.
        const QByteArray sorted = inMemory(input, LineOrder::Sorted, units, collator);
        QCOMPARE(sortedLines(spilled.out.chopped(cut.size()), units.encode(u"\r\n"_s)),
                 sortedLines(sorted.chopped(cut.size()), units.encode(u"\r\n"_s)));
    }
    if (invalid.isEmpty()) {
        const CodePage utf8("UTF-8");
        const QByteArray viaUtf8 = inMemory(text.toUtf8(), order, utf8, collator);
        QCOMPARE(spilled.out, units.encode(utf8.decode(viaUtf8)) + cut);
    }
    QCOMPARE(openFilesIn(m_dir->path()), 0);
}

// Every code page whose lines are found in code units and not in bytes, a code page added later too:
// past memory as decoded whole in memory, a cut code unit at the end included.
void TestSpill::everyCodePageOfCodeUnitsPastMemory() {
    const LineCollator collator("");
    std::set<std::string> checked;
    for (const std::string& name : knownCodePageNames()) {
        const CodePage units(name);
        if (units.hasByteLineBreaks() || !units.lineBreakUnits() || !checked.insert(units.name()).second)
            continue;
        QByteArray input;
        for (int i = 0; i < 400; ++i)
            input += units.encode(QString::number((i * 37) % 23) + QChar(u"BaAb"[i % 4]) +
                                  (i % 3 ? u"\n"_s : u"\r\n"_s));
        input += QByteArray("\x0d\x0a\x25\x15\xff\x00\xd8").left(units.codeUnitBytes() - 1);
        const Result spilled =
            dedupeInPieces(input, 4096, 2048, LineOrder::Sorted, units, collator, m_dir->path());
        // A double-byte code page without breaks has one line, which is read whole before any run.
        if (!units.lineBreakUnits()->lf.isEmpty())
            QVERIFY2(spilled.mostOpenScratchFiles > 0, name.c_str());
        QVERIFY2(spilled.out == inMemory(input, LineOrder::Sorted, units, collator), name.c_str());
        const Result firstSeen =
            dedupeInPieces(input, 4096, 2048, LineOrder::FirstSeen, units, collator, m_dir->path());
        QCOMPARE(sortedLines(firstSeen.out, units.encode(u"\r\n"_s)),
                 sortedLines(spilled.out, units.encode(u"\r\n"_s)));
    }
    QVERIFY(checked.size() >= 10);
}

QTEST_APPLESS_MAIN(TestSpill)
#include "tst_spill.moc"
