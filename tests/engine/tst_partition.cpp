/*
 * Tests how output lines are split into parts: partitionHash is checked against an independent
 * computation of the key hash, lines that collate as equal must share a hash, PartitionedSink must
 * route each line whole to its hash's part however its input is cut, and some code pages and
 * breaks are refused. documentedHash and view are helpers. Each test builds a CodePage and a
 * LineCollator, keys lines with partitionHash and picks a part with partitionOfHash.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <QTest>

#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/partition.h"
#include "quorin/usererror.h"

using namespace quorin;

namespace {

// The hash as the help and the README define it, written apart from the engine's: FNV-1a 64 of the
// key bytes, then MurmurHash3's 64-bit finalizer.
std::uint64_t documentedHash(const QByteArray& key) {
    // Each key byte is read as unsigned char, so bytes above 0x7F are not sign-extended before the
    // xor; the unsigned multiply wraps modulo 2^64.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : key)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    // Finalizer: xor-shifts by 33 with two multiplications between them, spreading the high bits
    // of the FNV result into the low ones.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdu;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53u;
    return hash ^ (hash >> 33);
}

// A non-owning view of the array's bytes, valid only while that QByteArray lives unchanged.
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

} // namespace

class TestPartition : public QObject {
    Q_OBJECT

private slots:
    void hashIsTheDocumentedOne_data();
    void hashIsTheDocumentedOne();
    void equalLinesShareAHash_data();
    void equalLinesShareAHash();
    void linesCutAnywhereGoWhereTheirHashSays_data();
    void linesCutAnywhereGoWhereTheirHashSays();
    void refuses();
};

void TestPartition::hashIsTheDocumentedOne_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("ASCII, A-Z lowered") << "UTF-8" << QByteArray("Apple Pie") << QByteArray("apple pie");
    QTest::newRow("UTF-8 ideographs as they are")
        << "UTF-8" << QByteArray("\xE4\xB8\xAD\xE6\x96\x87X") << QByteArray("\xE4\xB8\xAD\xE6\x96\x87x");
    // The expected key is the same UTF-8 bytes as in the row above, so a line hashes alike
    // whatever code page it arrives in.
    QTest::newRow("GBK ideographs keyed as UTF-8")
        << "GBK" << QByteArray("\xD6\xD0\xCE\xC4X") << QByteArray("\xE4\xB8\xAD\xE6\x96\x87x");
    // Full folding turns ß into "ss", so the key is one byte longer than the line's text.
    QTest::newRow("full folding to ASCII") << "UTF-8"
                                           << QByteArray("STRA\xC3\x9F"
                                                         "E")
                                           << QByteArray("strasse");
}

// The hash is a fixed function of the key bytes, so that it is the same on every machine and in every
// build that keys lines alike; a change of it would send a line elsewhere than yesterday's parts.
void TestPartition::hashIsTheDocumentedOne() {
    QFETCH(QString, codePage);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, key);
    const CodePage page(codePage.toStdString());
    const LineCollator collator("root");
    QCOMPARE(partitionHash(view(line), page, collator), documentedHash(key));
    // These three values fit a part of hash × parts / 2^64, rounded down, and rule out the
    // remainder: 2^63 × 4 / 2^64 = 2, where 2^63 mod 4 would give 0, and UINT64_MAX mod 7 would
    // give 1, not 6.
    QCOMPARE(partitionOfHash(0, 7), std::size_t(0));
    QCOMPARE(partitionOfHash(UINT64_MAX, 7), std::size_t(6));
    QCOMPARE(partitionOfHash(std::uint64_t(1) << 63, 4), std::size_t(2));
}

void TestPartition::equalLinesShareAHash_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("ignoreWidth");
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("differInCase");
    QTest::newRow("composed and decomposed")
        << "UTF-8"
        << "root" << false << QByteArray("caf\xC3\xA9") << QByteArray("CAFE\xCC\x81") << true;
    QTest::newRow("Turkish dotless i") << "UTF-8"
                                       << "tr" << false << QByteArray("I") << QByteArray("\xC4\xB1") << true;
    QTest::newRow("Turkish dotted I") << "UTF-8"
                                      << "tr" << false << QByteArray("\xC4\xB0") << QByteArray("i") << true;
    QTest::newRow("full width, UTF-8") << "UTF-8"
                                       << "root" << true
                                       << QByteArray("\xEF\xBD\x81"
                                                     "b")
                                       << QByteArray("ab") << false;
    QTest::newRow("full width and case, GBK")
        << "GBK"
        << "zh" << true << QByteArray("\xA3\xC1\xA3\xC2") << QByteArray("ab") << true;
    QTest::newRow("GBK and case") << "GBK"
                                  << "zh" << false << QByteArray("\xD6\xD0X") << QByteArray("\xD6\xD0x")
                                  << true;
}

// Lines that count as one have one key and so one hash; where case counts, those that differ in it
// have two.
void TestPartition::equalLinesShareAHash() {
    QFETCH(QString, codePage);
    QFETCH(QString, locale);
    QFETCH(bool, ignoreWidth);
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, differInCase);
    const CodePage page(codePage.toStdString());
    // The first option makes case not count; rows with ignoreWidth also fold full-width forms to
    // their ASCII ones.
    const LineCollator collator(locale.toStdString(), {true, ignoreWidth});
    QCOMPARE(partitionHash(view(a), page, collator), partitionHash(view(b), page, collator));
    // The same collator with case counting; a row with differInCase false, such as full-width "a"
    // against "a", asserts that the two hashes stay equal.
    const LineCollator caseSensitive(locale.toStdString(), {false, ignoreWidth});
    QCOMPARE(partitionHash(view(a), page, caseSensitive) != partitionHash(view(b), page, caseSensitive),
             differInCase);
}

void TestPartition::linesCutAnywhereGoWhereTheirHashSays_data() {
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<QByteArray>("lineBreak");
    QTest::newRow("whole") << (1 << 30) << QByteArray("\r\n");
    QTest::newRow("a byte at a time, CR LF cut apart") << 1 << QByteArray("\r\n");
    QTest::newRow("three bytes at a time, LF") << 3 << QByteArray("\n");
    QTest::newRow("pieces longer than a line") << 1000 << QByteArray("\r\n");
}

// However the engine's output is cut into pieces, each line reaches the part of its hash, whole,
// with its break, and the lines of a part keep their order.
void TestPartition::linesCutAnywhereGoWhereTheirHashSays() {
    QFETCH(int, pieceSize);
    QFETCH(QByteArray, lineBreak);
    const CodePage page("UTF-8");
    const LineCollator collator("root");
    std::vector<QByteArray> lines;
    for (int i = 0; i < 500; ++i)
        lines.push_back(QByteArray("Line ") + QByteArray::number(i * 7919 % 1000) + QByteArray(i % 13, 'x'));
    // One line longer than any piece of the engine's writer, as a long line reaches the sink.
    lines.push_back(QByteArray(3 << 20, 'L'));
    QByteArray output;
    for (const QByteArray& line : lines)
        output += line + lineBreak;

    // Each part is later required to be non-empty, so with 501 lines a hash that filled only some
    // of the five parts fails the test.
    constexpr std::size_t kParts = 5;
    std::vector<QByteArray> parts(kParts);
    std::vector<ByteSink> sinks;
    for (std::size_t p = 0; p < kParts; ++p)
        sinks.push_back([&parts, p](const char* data, std::size_t size) {
            parts[p].append(data, static_cast<qsizetype>(size));
        });
    PartitionedSink sink(page, collator, lineBreak, std::move(sinks));
    // The last piece is the remainder; with a piece of one byte and CR LF, the CR and the LF reach
    // the sink in separate writes.
    for (qsizetype at = 0; at < output.size(); at += pieceSize)
        sink.write(output.constData() + at,
                   static_cast<std::size_t>(std::min<qsizetype>(pieceSize, output.size() - at)));
    // Called before the parts are compared, so that whatever the sink still holds reaches its
    // part.
    sink.flush();

    std::vector<QByteArray> expected(kParts);
    // Expected parts are keyed on each line without its break, in input order, so the sink must
    // key a line without its break and must not reorder the lines within a part.
    for (const QByteArray& line : lines)
        expected[partitionOfHash(partitionHash(view(line), page, collator), kParts)] += line + lineBreak;
    for (std::size_t p = 0; p < kParts; ++p) {
        QCOMPARE(parts[p].size(), expected[p].size());
        QVERIFY(parts[p] == expected[p]);
        QVERIFY(!parts[p].isEmpty());
    }
}

void TestPartition::refuses() {
    const LineCollator collator("root");
    // Returns the UserError text the constructor throws, or an empty string when the sink is
    // accepted; the default-constructed ByteSinks are never called, since nothing is written.
    const auto refusal = [&](const char* codePage, QByteArrayView lineBreak, std::size_t parts) -> QString {
        try {
            PartitionedSink sink(CodePage(codePage), collator, lineBreak,
                                 std::vector<ByteSink>(parts, ByteSink()));
        } catch (const UserError& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    };
    // UTF-16LE is refused: in it, ASCII does not stay one byte per character.
    QCOMPARE(refusal("UTF-16LE", "\n", 2),
             QStringLiteral("Partitioning needs a code page that keeps ASCII as it is"));
    QCOMPARE(refusal("UTF-8", "\n", 0),
             QStringLiteral("Partitioning needs at least one partition and lines that end with LF"));
    // A bare CR is refused, while CR LF below is accepted because it ends with LF.
    QCOMPARE(refusal("UTF-8", "\r", 2),
             QStringLiteral("Partitioning needs at least one partition and lines that end with LF"));
    QCOMPARE(refusal("UTF-8", "\r\n", 2), QString());
}

QTEST_APPLESS_MAIN(TestPartition)
#include "tst_partition.moc"
