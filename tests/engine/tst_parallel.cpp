#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>

#include <QTemporaryDir>
#include <QTest>

#include "bytesinput.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/dedupe.h"
#include "quorin/mergelists.h"

using namespace quorin;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(quorin::LineOrder)
Q_DECLARE_METATYPE(quorin::LineSelection)

namespace {

// Enough lines that every stage shares its work out (tens of thousands of lines, some MiB of
// text): words in several spellings of case, Chinese, URLs whose first thirty bytes tie so that the
// later levels of the collation decide, invalid bytes, repeats far apart, and every kind of break.
QString manyLines(int count, unsigned seed) {
    static const QString words[] = {
        u"apple"_s,     u"Apple"_s,     u"APPLE"_s,        u"stra\u00dfe"_s,  u"STRASSE"_s,
        u"caf\u00e9"_s, u"CAF\u00c9"_s, u"\u4e2d\u6587"_s, u"\u5317\u4eac"_s, u"\u212bngstr\u00f6m"_s,
        u"z"_s,         u"Z"_s};
    static const QString breaks[] = {u"\n"_s, u"\r\n"_s, u"\r"_s, u"\r\n\r\n"_s};
    std::mt19937 random(seed);
    QString text;
    for (int i = 0; i < count; ++i) {
        switch (random() % 3) {
        case 0:
            text += words[random() % std::size(words)] + QString::number(random() % 5000);
            break;
        case 1:
            text += u"https://www.example.com/catalogue/items/"_s + (random() % 2 ? u"A"_s : u"a"_s) +
                    QString::number(random() % 20000);
            break;
        default:
            text += words[random() % std::size(words)] + u' ' + words[random() % std::size(words)] +
                    QString::number(random() % 300);
        }
        text += breaks[random() % std::size(breaks)];
    }
    return text;
}

// The soft limit of open files lowered to those open now and a few more for as long as it lives, so
// that a merge has to go in passes.
class FewDescriptors {
public:
    explicit FewDescriptors(rlim_t more) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlim_t open = 0;
        for (int fd = 0; fd < 4096; ++fd)
            open += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
        rlimit lowered = m_saved;
        lowered.rlim_cur = open + more;
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool lowered() const { return m_lowered; }

private:
    rlimit m_saved{};
    bool m_lowered = false;
};

struct Run {
    LineOrder order = LineOrder::Sorted;
    bool occurrences = false;
    LineSelection selection = LineSelection::All;
    bool byCount = false;
    bool keepLast = false;
};

} // namespace

Q_DECLARE_METATYPE(Run)

class TestParallel : public QObject {
    Q_OBJECT

private:
    // The thread counts a result on one thread is compared with: a few, and one a core (0).
    static QList<unsigned> moreThreads() { return {2u, 3u, 0u}; }

private Q_SLOTS:
    void sameBytesForEveryThreadCount_data();
    void sameBytesForEveryThreadCount();
    void readAtAnyPlace_data();
    void readAtAnyPlace();
    void mergeSameForEveryThreadCount_data();
    void mergeSameForEveryThreadCount();
};

void TestParallel::sameBytesForEveryThreadCount_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<Run>("run");
    QTest::addColumn<bool>("pastMemory");
    QTest::addColumn<qint64>("buffer");

    const Run sorted, firstSeen{LineOrder::FirstSeen};
    const Run counted{LineOrder::Sorted, true};
    const Run repeated{LineOrder::Sorted, false, LineSelection::Repeated};
    const Run unique{LineOrder::Sorted, true, LineSelection::Unique};
    const Run byCount{LineOrder::Sorted, true, LineSelection::All, true};
    const Run byCountFirstSeen{LineOrder::FirstSeen, true, LineSelection::All, true};
    const Run keepLast{LineOrder::Sorted, false, LineSelection::All, false, true};
    const Run keepLastFirstSeen{LineOrder::FirstSeen, false, LineSelection::All, false, true};
    for (const bool past : {false, true}) {
        const char* where = past ? "past memory" : "in memory";
        auto row = [&](const char* what, const char* codePage, const Run& run) {
            QTest::addRow("%s, %s, %s", what, codePage, where)
                << QString::fromLatin1(codePage) << run << past << (qint64(1) << 20);
        };
        row("sorted", "UTF-8", sorted);
        row("first-seen", "UTF-8", firstSeen);
        row("counted", "UTF-8", counted);
        row("repeated", "UTF-8", repeated);
        row("unique, counted", "UTF-8", unique);
        row("by count", "UTF-8", byCount);
        row("by count, first-seen", "UTF-8", byCountFirstSeen);
        row("last spelling", "UTF-8", keepLast);
        row("last spelling, first-seen", "UTF-8", keepLastFirstSeen);
        row("sorted", "GBK", sorted);
        row("first-seen", "GBK", firstSeen);
        row("counted", "GBK", counted);
        row("sorted", "UTF-16LE", sorted);
    }
    // Past a buffer this small the input goes to hundreds of runs, merged in passes before the last
    // merge, each pass and the last merge split by key ranges where there are threads.
    auto manyRuns = [&](const char* what, const Run& run) {
        QTest::addRow("%s, UTF-8, runs merged in passes", what)
            << u"UTF-8"_s << run << true << (qint64(64) << 10);
    };
    manyRuns("sorted", sorted);
    manyRuns("first-seen", firstSeen);
    manyRuns("counted", counted);
    manyRuns("last spelling", keepLast);
    manyRuns("by count, first-seen", byCountFirstSeen);
}

void TestParallel::sameBytesForEveryThreadCount() {
    QFETCH(QString, codePage);
    QFETCH(Run, run);
    QFETCH(bool, pastMemory);
    QFETCH(qint64, buffer);
    const CodePage bytes(codePage.toStdString());
    const LineCollator collator("zh");
    const QByteArray input = bytes.encode(manyLines(60000, 20));
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());

    DedupeOptions options{bytes, collator};
    options.order = run.order;
    options.occurrences = run.occurrences;
    options.selection = run.selection;
    options.byCount = run.byCount;
    options.keepLast = run.keepLast;
    options.temporaryDirectory = scratch.path().toStdString();
    // Past memory the input goes to a few runs, each of thousands of lines, or to many small ones.
    options.bufferSize = pastMemory ? std::size_t(buffer) : std::size_t(1) << 30;
    options.inputSize = pastMemory ? 0 : static_cast<std::uint64_t>(input.size());

    options.threads = 1;
    const QByteArray oneThread = dedupeBytes(input, options);
    // The shape of the result, so that equal results cannot be equally empty.
    QVERIFY(oneThread.count('\n') > 10000);
    QVERIFY(oneThread.size() < input.size());
    for (const unsigned threads : moreThreads()) {
        options.threads = threads;
        const QByteArray result = dedupeBytes(input, options);
        QVERIFY2(result == oneThread, qPrintable(u"%1 threads give %2 bytes, one thread %3"_s.arg(threads)
                                                     .arg(result.size())
                                                     .arg(oneThread.size())));
    }
    if (pastMemory) {
        // And the same as in memory.
        options.bufferSize = std::size_t(1) << 30;
        options.inputSize = static_cast<std::uint64_t>(input.size());
        options.threads = 0;
        QCOMPARE(dedupeBytes(input, options), oneThread);
    }
}

void TestParallel::readAtAnyPlace_data() {
    QTest::addColumn<Run>("run");
    QTest::addColumn<int>("change"); // bytes the input gains (or loses) after its size was taken
    const Run sorted, firstSeen{LineOrder::FirstSeen}, counted{LineOrder::Sorted, true};
    QTest::newRow("sorted") << sorted << 0;
    QTest::newRow("first-seen") << firstSeen << 0;
    QTest::newRow("counted") << counted << 0;
    // What a read from the start would have found: the bytes up to where the input ends now.
    QTest::newRow("shrank while read") << sorted << -300001;
    QTest::newRow("grew while read") << sorted << 250000;
}

// An input read at any place, in pieces on the threads, gives what it gives read from its start.
void TestParallel::readAtAnyPlace() {
    QFETCH(Run, run);
    QFETCH(int, change);
    const CodePage utf8("UTF-8");
    const LineCollator collator("zh");
    const QByteArray whole = utf8.encode(manyLines(60000, 23));
    // The size taken before the input changed; the input as it stands when read.
    const qsizetype taken = change < 0 ? whole.size() : whole.size() - change;
    const QByteArray input = change < 0 ? whole.left(whole.size() + change) : whole;

    DedupeOptions options{utf8, collator};
    options.order = run.order;
    options.occurrences = run.occurrences;
    options.inputSize = static_cast<std::uint64_t>(taken);
    options.threads = 1;
    const QByteArray fromStart = dedupeBytes(input, options);
    QVERIFY(fromStart.count('\n') > 10000);
    options.sourceAt = [&](char* buffer, std::size_t size, std::uint64_t offset) {
        const std::size_t at =
            std::min(static_cast<std::size_t>(offset), static_cast<std::size_t>(input.size()));
        // Short reads, as a file may give them.
        const std::size_t n =
            std::min({size, std::size_t(50000), static_cast<std::size_t>(input.size()) - at});
        std::memcpy(buffer, input.constData() + at, n);
        return n;
    };
    for (const unsigned threads : moreThreads()) {
        options.threads = threads;
        QByteArray result;
        dedupe([](char*, std::size_t) -> std::size_t { throw std::logic_error("read from the start"); },
               [&](const char* data, std::size_t size) { result.append(data, qsizetype(size)); }, options);
        QVERIFY2(result == fromStart,
                 qPrintable(u"%1 threads give %2 bytes, a read from the start %3"_s.arg(threads)
                                .arg(result.size())
                                .arg(fromStart.size())));
    }
}

void TestParallel::mergeSameForEveryThreadCount_data() {
    QTest::addColumn<int>("lists");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("descriptors");
    QTest::newRow("two lists") << 2 << 50000 << 0;
    // The same words in other spellings in every list: of equal lines the earliest list's is kept.
    QTest::newRow("many lists, ties across them") << 12 << 8000 << 0;
    QTest::newRow("many lists, in passes through scratch files") << 12 << 8000 << 8;
}

void TestParallel::mergeSameForEveryThreadCount() {
    QFETCH(int, lists);
    QFETCH(int, lines);
    QFETCH(int, descriptors);
    const CodePage utf8("UTF-8");
    const LineCollator collator("zh");
    DedupeOptions options{utf8, collator};
    QList<QByteArray> deduped;
    QByteArray all;
    for (int list = 0; list < lists; ++list) {
        deduped << dedupeBytes(utf8.encode(manyLines(lines + 1000 * list, 21 + unsigned(list))), options);
        all += deduped.back();
    }
    const QByteArray both = dedupeBytes(all, options);
    QVERIFY(both.count('\n') > 10000);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    for (const unsigned threads : {1u, 2u, 3u, 0u}) {
        std::vector<MergeInput> inputs;
        for (int list = 0; list < lists; ++list)
            inputs.push_back({"list" + std::to_string(list), sourceOf(deduped[list])});
        QByteArray merged;
        {
            std::optional<FewDescriptors> few;
            if (descriptors > 0) {
                few.emplace(rlim_t(descriptors));
                QVERIFY(few->lowered());
            }
            mergeDistinctLines(
                inputs, utf8, collator, "\r\n",
                [&](const char* data, std::size_t size) { merged.append(data, qsizetype(size)); }, nullptr,
                threads, scratch.path().toStdString());
        }
        QVERIFY2(merged == both, qPrintable(u"%1 threads"_s.arg(threads)));
    }
}

QTEST_APPLESS_MAIN(TestParallel)
#include "tst_parallel.moc"
