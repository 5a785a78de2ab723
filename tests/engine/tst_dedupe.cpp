/*
 * Exercises the quorin line-deduplication engine through QtTest: each data-driven slot has a
 * matching _data slot whose rows QFETCH reads back, and the test calls distinctLines on decoded
 * text or on raw bytes with a CodePage and LineCollator, or dedupeBytes with DedupeOptions.
 * Results are checked against literal expected output, against oracleDistinctLines, against ICU
 * sort keys built directly with ucol_nextSortKeyPart, or against the same run made again with
 * other settings (spilled to a QTemporaryDir, first-seen order, another code page, a second pass
 * over its own output). The generators in the second anonymous namespace build random text from
 * std::mt19937 seeded with fixed values, so every run sees the same input. Rows that use many
 * lines are sized so the engine's threaded and table-driven paths come into play, as the row
 * comments say.
 */
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unicode/ucol.h>
#include <unicode/uiter.h>

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "scopedenvironment.h"

#include "bytesinput.h"
#include "dropped_p.h"
#include "fold_p.h"
#include "oracle.h"
#include "primaryweights_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/dedupe.h"
#include "quorin/linekey.h"
#include "quorin/mergelists.h"
#include "quorin/usererror.h"

using namespace quorin;

// Picks the generator used by the random-text tests: MarkHeavy goes to markHeavyText, Ascii to
// asciiText, PrimaryTies to primaryTiesText, and any other kind to randomText, with
// SharedBeginnings turning on the shared prefixes.
enum TextKind { Mixed, SharedBeginnings, MarkHeavy, Ascii, PrimaryTies };
// Registering these types lets QTest::addColumn and QFETCH carry them as column values.
Q_DECLARE_METATYPE(TextKind)
Q_DECLARE_METATYPE(quorin::LineOrder)
Q_DECLARE_METATYPE(quorin::LineSelection)

class TestDedupe : public QObject {
    Q_OBJECT

private slots:
    // Each slot whose name ends in _data fills a table, and QtTest then runs the slot of the same
    // name once per row.
    void distinctLines_data();
    void distinctLines();
    void accentsAndNumbers_data();
    void accentsAndNumbers();
    void keysOfLines_data();
    void keysOfLines();
    void droppedLines_data();
    void droppedLines();
    void droppedLinesAcrossPieces();
    void keyRefusals_data();
    void keyRefusals();
    void numbersByValueOnLargeInput_data();
    void numbersByValueOnLargeInput();
    void lineCount_data();
    void lineCount();
    void secondRunIsStable();
    void secondRunChangesNothing_data();
    void secondRunChangesNothing();
    void foldCaseInPieces_data();
    void foldCaseInPieces();
    void foldCaseOfEveryCharacter();
    void sameLinesInEveryCodePage_data();
    void sameLinesInEveryCodePage();
    void lineLengthLimit();
    void primaryWeightTable_data();
    void primaryWeightTable();
    void digitRunWeights_data();
    void digitRunWeights();
    void longSharedPrefixes();
    void matchesOracleOnRandomText_data();
    void matchesOracleOnRandomText();
    void utf8BytesMatchOracle_data();
    void utf8BytesMatchOracle();
    void bytesMatchText_data();
    void bytesMatchText();
    void collationLocaleFromEnvironment_data();
    void collationLocaleFromEnvironment();
};

// Rows give a locale (empty meaning root), input text and the expected output: distinct lines
// sorted by the collator, each followed by CR LF, with the first spelling of each group kept.
void TestDedupe::distinctLines_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Empty input produces empty output, with no line break added.
    QTest::newRow("empty text") << ""
                                << ""
                                << "";
    QTest::newRow("only line breaks") << ""
                                      << "\r\n\r\n"
                                      << "";
    // Output is sorted and ends with CR LF even when the input's last line had no break and
    // nothing was removed.
    QTest::newRow("sorted even when nothing is dropped") << ""
                                                         << "b\r\na\r\nb"
                                                         << "a\r\nb\r\n";
    QTest::newRow("first spelling kept") << ""
                                         << "Apple\r\napple\r\nAPPLE"
                                         << "Apple\r\n";
    // Input pear, apple, PEAR, Apple keeps pear and apple, the spellings seen first, then sorts
    // them to apple, pear.
    QTest::newRow("later spelling dropped wherever it stands") << ""
                                                               << "pear\napple\nPEAR\nApple"
                                                               << "apple\r\npear\r\n";
    // A lone CR, a lone LF and a CR LF pair each end one line, so the four letters come out as
    // four lines.
    QTest::newRow("CR, LF and CR LF all break") << ""
                                                << "c\rb\na\r\nd"
                                                << "a\r\nb\r\nc\r\nd\r\n";
    QTest::newRow("paragraph separator breaks") << "" << QString::fromUtf8("b\u2029a") << "a\r\nb\r\n";
    // Empty lines vanish, but a line holding one space is kept and sorts before x.
    QTest::newRow("empty lines skipped, spaces kept") << ""
                                                      << "\n \n\nx\n"
                                                      << " \r\nx\r\n";
    QTest::newRow("trailing space is another line") << ""
                                                    << "x\nx "
                                                    << "x\r\nx \r\n";
    QTest::newRow("full width is another letter")
        << "" << QString::fromUtf8("a\nａ\nＡ") << QString::fromUtf8("a\r\nａ\r\n");
    QTest::newRow("accent is another letter")
        << "" << QString::fromUtf8("e\né\nÉ") << QString::fromUtf8("e\r\né\r\n");
    // The decomposed e plus combining acute comes first in the input, so its spelling is the one
    // kept.
    QTest::newRow("composed and decomposed are one")
        << "" << QString::fromUtf8("e\u0301\né") << QString::fromUtf8("e\u0301\r\n");
    // The zero-width space makes its line distinct, and that line sorts after plain x.
    QTest::newRow("zero width space counts")
        << "" << QString::fromUtf8("x\u200B\nx") << QString::fromUtf8("x\r\nx\u200B\r\n");
    QTest::newRow("tab and NUL count")
        << "" << QStringLiteral("x\tx\nxx\nx") + QChar(0) + QStringLiteral("x\nxx")
        << QStringLiteral("x\tx\r\nx") + QChar(0) + QStringLiteral("x\r\nxx\r\n");
    QTest::newRow("kana type counts")
        << "ja" << QString::fromUtf8("あ\nア") << QString::fromUtf8("あ\r\nア\r\n");
    QTest::newRow("sharp s folds to ss") << "de" << QString::fromUtf8("STRASSE\nstraße") << "STRASSE\r\n";
    QTest::newRow("Greek final sigma folds")
        << "" << QString::fromUtf8("ΟΔΟΣ\nοδος\nοδοσ") << QString::fromUtf8("ΟΔΟΣ\r\n");
    QTest::newRow("Chinese by pinyin in zh_CN") << "zh_CN" << QString::fromUtf8("中国\n北京\n上海\n安徽")
                                                << QString::fromUtf8("安徽\r\n北京\r\n上海\r\n中国\r\n");
    // Lone surrogates, which this row treats as escaped bytes, compare by their value: the two
    // 0xDC80 lines merge while 0xDC81 stays separate.
    QTest::newRow("escaped bytes stay apart")
        << "" << QString(QChar(0xDC80)) + "\n" + QChar(0xDC81) + "\n" + QChar(0xDC80)
        << QString(QChar(0xDC80)) + "\r\n" + QChar(0xDC81) + "\r\n";
    // In Turkish and Azeri I is the capital of ı and İ of i; elsewhere I is the capital of i.
    const QString istanbul = QString::fromUtf8("İstanbul\nistanbul\nISTANBUL\nıstanbul");
    QTest::newRow("Turkish dotted and dotless i in tr")
        << "tr_TR" << istanbul << QString::fromUtf8("ISTANBUL\r\nİstanbul\r\n");
    QTest::newRow("Turkish dotted and dotless i in az")
        << "az" << istanbul << QString::fromUtf8("ISTANBUL\r\nİstanbul\r\n");
    // In en, istanbul and ISTANBUL are one group, with istanbul kept because it comes first, while
    // İstanbul and ıstanbul each stay on their own.
    QTest::newRow("Turkish dotted and dotless i in en")
        << "en" << istanbul << QString::fromUtf8("istanbul\r\nİstanbul\r\nıstanbul\r\n");
    QTest::newRow("Swedish letters after z in sv")
        << "sv" << QString::fromUtf8("ö\nz\nå") << QString::fromUtf8("z\r\nå\r\nö\r\n");
    // The first and last lines are canonically equivalent; pairwise comparison put the middle line
    // between them.
    QTest::newRow("canonical equivalents found apart in fr_CA")
        << "fr_CA"
        << QString::fromUtf8("d\u0323\u0307\u00C5\nd\u0323\u0307\u200B\u0307\u00C5\n\u1E0B\u0323\u00C5")
        << QString::fromUtf8("d\u0323\u0307\u200B\u0307\u00C5\r\nd\u0323\u0307\u00C5\r\n");
}

// A collator is built from the row's locale and fed the text overload of distinctLines.
void TestDedupe::distinctLines() {
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const LineCollator collator(locale.toStdString());
    QCOMPARE(quorin::distinctLines(text, collator), expected);
}

// Same shape as distinctLines_data, plus three switches that the test turns into collator options.
void TestDedupe::accentsAndNumbers_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<bool>("ignoreAccents");
    QTest::addColumn<bool>("byValue");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Five spellings of one word: two precomposed-accent forms, one decomposed form, and two
    // unaccented forms that differ only in case.
    const QString cafes = QString::fromUtf8("café\ncafe\u0301\nCafe\ncafe\nCAFÉ\n");
    // With case folded but accents counted, Cafe and cafe form one group and café, cafe+acute and
    // CAFÉ form another, so output is Cafe then café.
    QTest::newRow("accents count without the option")
        << "" << false << false << false << cafes << QString::fromUtf8("Cafe\r\ncafé\r\n");
    QTest::newRow("accents ignored, NFC and NFD alike")
        << "" << false << true << false << cafes << QString::fromUtf8("café\r\n");
    QTest::newRow("accents ignored, NFD first")
        << "" << false << true << false << QString::fromUtf8("e\u0301\u0323x\n\u1EB9\u0301X\nex\n")
        << QString::fromUtf8("e\u0301\u0323x\r\n");
    // With case kept and accents ignored, café, the decomposed form and cafe merge under the first
    // spelling, while Cafe and CAFÉ each stay separate.
    QTest::newRow("accents ignored, case kept apart")
        << "" << true << true << false << cafes << QString::fromUtf8("café\r\nCafe\r\nCAFÉ\r\n");
    QTest::newRow("accents ignored, a Swedish letter stays")
        << "sv" << false << true << false << QString::fromUtf8("å\na\nä\nz\n")
        << QString::fromUtf8("a\r\nz\r\nå\r\nä\r\n");
    QTest::newRow("accents ignored, German umlaut is an accent")
        << "de" << false << true << false << QString::fromUtf8("ä\na\nÄ\n") << QString::fromUtf8("ä\r\n");
    // Compared digit by digit, file10 sorts before file100, and both sort before file9.
    QTest::newRow("digits by digits without the option")
        << "" << false << false << false << "file10\nfile9\nfile100\n"
        << "file10\r\nfile100\r\nfile9\r\n";
    // By value the order is 9, 10, 100, and the folded FILE9 merges into file9.
    QTest::newRow("digits by value") << "" << false << false << true << "file10\nfile9\nfile100\nFILE9\n"
                                     << "file9\r\nfile10\r\nfile100\r\n";
    // By value, a1, a01 and a001 stay three distinct lines, sorted a001, a01, a1 ahead of a2, and
    // the repeated a01 is removed.
    QTest::newRow("leading zeros: two lines, side by side")
        << "" << false << false << true << "a2\na1\na01\na001\na01\n"
        << "a001\r\na01\r\na1\r\na2\r\n";
    // With accents ignored as well, all six lines stay distinct and come out in the order the
    // expected string gives.
    QTest::newRow("leading zeros stay apart with accents ignored")
        << "" << false << true << true << "a2\na1\na01\na001\na0\na00\n"
        << "a0\r\na00\r\na1\r\na01\r\na001\r\na2\r\n";
    // Numbers larger than an unsigned 64-bit value still sort by their value, so n9 leads and the
    // 27-digit number comes last.
    QTest::newRow("numbers beyond 64 bits")
        << "" << false << false << true
        << "n18446744073709551616\nn18446744073709551615\nn99999999999999999999999999\nn9\n"
        << "n9\r\nn18446744073709551615\r\nn18446744073709551616\r\nn99999999999999999999999999\r\n";
    // Arabic-Indic digits are taken by value too: x followed by digit two comes before x9, and x
    // followed by one-zero comes after it.
    QTest::newRow("digits of another script by value")
        << "" << false << false << true << QString::fromUtf8("x\u0661\u0660\nx9\nx\u0662\n")
        << QString::fromUtf8("x\u0662\r\nx9\r\nx\u0661\u0660\r\n");
}

// Equality and order of accents ignored and numbers by value, on text and on UTF-8 bytes alike.
void TestDedupe::accentsAndNumbers() {
    QFETCH(QString, locale);
    QFETCH(bool, caseSensitive);
    QFETCH(bool, ignoreAccents);
    QFETCH(bool, byValue);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The first option is the negation of caseSensitive and the third is ignoreAccents; the middle
    // one is false in every row.
    const LineCollator collator(locale.toStdString(), {!caseSensitive, false, ignoreAccents},
                                byValue ? NumberOrder::ByValue : NumberOrder::ByDigits);
    QCOMPARE(quorin::distinctLines(text, collator), expected);
    // The byte overload, given the same text encoded as UTF-8, must produce the same lines as the
    // text overload.
    const CodePage utf8("UTF-8");
    QCOMPARE(QString::fromUtf8(quorin::distinctLines(QByteArrayView(text.toUtf8()), utf8, collator)),
             expected);
    // In first-seen order the lines come out in another sequence, so only the set of pieces
    // between CR LF breaks is compared; the empty piece after the last break is in both sets.
    DedupeOptions options{utf8, collator};
    options.order = LineOrder::FirstSeen;
    const QStringList firstSeen =
        QString::fromUtf8(dedupeBytes(text.toUtf8(), options)).split(QStringLiteral("\r\n"));
    QStringList sorted = expected.split(QStringLiteral("\r\n"));
    QCOMPARE(QSet<QString>(firstSeen.begin(), firstSeen.end()), QSet<QString>(sorted.begin(), sorted.end()));
}

namespace {

// Builds a LineKeyRule from key strings parsed by keyRangeFrom. Only the first Latin-1 byte of a
// non-empty separator is used, and an empty separator leaves the rule's own default, which the
// blank-field rows rely on.
LineKeyRule keyRule(const QStringList& keys, const QString& separator, const QString& pattern = {}) {
    LineKeyRule rule;
    for (const QString& key : keys)
        rule.ranges.push_back(keyRangeFrom(key.toStdString()));
    if (!separator.isEmpty())
        rule.separator = separator.toLatin1().front();
    rule.pattern = pattern.toStdString();
    return rule;
}

// Splits on LF into a set, so line order is ignored; the empty piece after a final LF is a member
// of the set.
QSet<QByteArray> lineSet(const QByteArray& lines) {
    const QList<QByteArray> list = lines.split('\n');
    return QSet<QByteArray>(list.begin(), list.end());
}

} // namespace

// Rows set the code page, key ranges, separator, pattern and keepLast for byte input that uses LF
// breaks, and give the expected output.
void TestDedupe::keysOfLines_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("keepLast");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray csv = "1,b,x\n2,a,y\n3,B,z\n4,,w\n5\n6,a\n";
    QTest::newRow("second field, case folded, first line whole")
        << "UTF-8" << QStringList{"2,2"} << "," << QString() << false << csv
        << QByteArray("4,,w\n2,a,y\n1,b,x\n");
    // With keepLast the last line of each group is written whole: 5 for the empty key, 6,a for a,
    // and 3,B,z for b.
    QTest::newRow("second field, last line whole")
        << "UTF-8" << QStringList{"2,2"} << "," << QString() << true << csv << QByteArray("5\n6,a\n3,B,z\n");
    // Key "2" runs to the end of the line, so the keys are a,x, A,X, a,y and a; a,x and A,X merge,
    // and the order is a, a,x, a,y.
    QTest::newRow("from the second field to the end of the line")
        << "UTF-8" << QStringList{"2"} << "," << QString() << false
        << QByteArray("1,a,x\n2,A,X\n3,a,y\n4,a\n") << QByteArray("4,a\n1,a,x\n3,a,y\n");
    QTest::newRow("a key beyond the end of every line: all one")
        << "UTF-8" << QStringList{"7,7"} << "," << QString() << false << csv << QByteArray("1,b,x\n");
    // The keys are k, empty, K and missing. The b line, with an empty third field, matches the d
    // line, which has none, and wins because it comes first; a's k absorbs c's K.
    QTest::newRow("tab-separated, empty fields")
        << "UTF-8" << QStringList{"3,3"} << "\t" << QString() << false
        << QByteArray("a\t\tk\nb\t\t\nc\tx\tK\nd\n") << QByteArray("b\t\t\na\t\tk\n");
    // Characters 2 to 3 of field 1 are counted as UTF-8 characters, so the leading two-byte letter
    // counts as one: keys xy, xy and XZ, which leave two lines.
    QTest::newRow("characters of a field, counted in UTF-8")
        << "UTF-8" << QStringList{"1.2,1.3"} << ";" << QString() << false
        << QByteArray("\xC3\xA9xy;1\naxy;2\n\xC3\xA9XZ;3\n") << QByteArray("\xC3\xA9xy;1\n\xC3\xA9XZ;3\n");
    // With no separator each field begins at a blank and keeps its leading blanks, so the keys are
    // two blanks then k, one blank then k, and one blank then k; the last two merge.
    QTest::newRow("blanks start fields, leading blanks part of them")
        << "UTF-8" << QStringList{"2,2"} << QString() << QString() << false
        << QByteArray("a  k\nb k\n  c k\n") << QByteArray("a  k\nb k\n");
    // The b modifier skips the leading blanks, so every key is k and only the first line remains.
    QTest::newRow("b passes over the leading blanks")
        << "UTF-8" << QStringList{"2b,2"} << QString() << QString() << false
        << QByteArray("a  k\nb k\n  c k\n") << QByteArray("a  k\n");
    // Field 2 decides first and field 1 breaks ties: the empty key (ab,) comes first, then b
    // (a,b), then x for a,x ahead of b,x (which absorbs B,X), then y.
    QTest::newRow("two keys, the first deciding first")
        << "UTF-8" << QStringList{"2,2", "1,1"} << "," << QString() << false
        << QByteArray("b,x\na,y\na,x\nB,X\nab,\na,b\n") << QByteArray("ab,\na,b\na,x\nb,x\na,y\n");
    // Without a match (nobody) the whole line serves as the key, and case folding makes john and
    // JOHN one group.
    QTest::newRow("a pattern's group") << "UTF-8" << QStringList{} << QString() << "^([^@]+)@" << false
                                       << QByteArray("john@a.com\nmary@b.org\nJOHN@c.net\nnobody\n")
                                       << QByteArray("john@a.com\nmary@b.org\nnobody\n");
    // A pattern with no group is keyed by its whole match, so both //a.com lines merge, and local
    // and LOCAL merge as whole lines.
    QTest::newRow("a pattern's whole match, lines it misses whole")
        << "UTF-8" << QStringList{} << QString() << "//[^/]+" << false
        << QByteArray("http://a.com/x\nftp://b.com/y\nhttps://a.com/z\nlocal\nLOCAL\n")
        << QByteArray("http://a.com/x\nftp://b.com/y\nlocal\n");
    // When the optional group does not take part, the key is empty: 1xz and 2xz merge while 3xyz
    // keeps its y.
    QTest::newRow("a pattern's group that takes no part: an empty key")
        << "UTF-8" << QStringList{} << QString() << "x(y)?z" << false << QByteArray("1xz\n2xz\n3xyz\n")
        << QByteArray("1xz\n3xyz\n");
    // The group's offsets must land after the two-byte and four-byte characters, giving the keys
    // kiwi and apple, each with one case variant removed.
    QTest::newRow("a pattern's group after characters of two and four bytes")
        << "UTF-8" << QStringList{} << QString() << "(\\w+)$" << false
        << QByteArray("\xC3\xA9\xF0\x9F\x98\x80 kiwi\n\xC3\xBC KIWI\nx "
                      "apple\n\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E Apple\n")
        << QByteArray("x apple\n\xC3\xA9\xF0\x9F\x98\x80 kiwi\n");
    // The first three lines all get the key kiwi despite the malformed bytes in front, so two of
    // them go; the last line's key sorts ahead of kiwi.
    QTest::newRow("a pattern on bytes that are no UTF-8")
        << "UTF-8" << QStringList{} << QString() << "(\\w+) " << false
        << QByteArray("\xFF\xFE\xC3kiwi x\n\xED\xA0\x80kiwi y\nkiwi z\n\xC3\xA9 q\n")
        << QByteArray("\xC3\xA9 q\n\xFF\xFE\xC3kiwi x\n");
    // The pattern runs on decoded text, so the first two lines, which carry the same bytes after
    // their numbers, merge and the third stays.
    QTest::newRow("a pattern on GBK, decoded")
        << "GBK" << QStringList{} << QString() << "\\p{Han}+" << false
        << QByteArray("1\xD6\xD0\xCE\xC4\n2\xD6\xD0\xCE\xC4\n3\xB1\xB1\n")
        << QByteArray("1\xD6\xD0\xCE\xC4\n3\xB1\xB1\n");
    QTest::newRow("fields of GBK") << "GBK" << QStringList{"2,2"} << "," << QString() << false
                                   << QByteArray("1,\xD6\xD0\n2,\xB1\xB1\n3,\xD6\xD0\n")
                                   << QByteArray("1,\xD6\xD0\n2,\xB1\xB1\n");
}

// Lines are equal and ordered by their keys, and written whole: in memory, past it, in first-seen
// order; what comes out passes the check, and merges into itself.
void TestDedupe::keysOfLines() {
    QFETCH(QString, codePage);
    QFETCH(QStringList, keys);
    QFETCH(QString, separator);
    QFETCH(QString, pattern);
    QFETCH(bool, keepLast);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const CodePage bytes(codePage.toStdString());
    const LineCollator collator("en");
    DedupeOptions options{bytes, collator};
    options.key = keyRule(keys, separator, pattern);
    options.keepLast = keepLast;
    options.lineBreak = "\n";
    // Giving the exact input size is the in-memory case that the spilled run below is measured
    // against.
    options.inputSize = static_cast<std::uint64_t>(input.size());
    QCOMPARE(dedupeBytes(input, options), expected);

    QTemporaryDir directory;
    // With no size hint and a one-byte buffer, the run must produce the same bytes while working
    // in the temporary directory.
    DedupeOptions spilled = options;
    spilled.inputSize = 0;
    spilled.bufferSize = 1;
    spilled.temporaryDirectory = QFile::encodeName(directory.path()).toStdString();
    QCOMPARE(dedupeBytes(input, spilled), expected);

    // This switches both option sets to first-seen order in place, so options.order stays
    // FirstSeen afterwards; only options.key is used below.
    for (DedupeOptions* firstSeen : {&options, &spilled}) {
        firstSeen->order = LineOrder::FirstSeen;
        QCOMPARE(lineSet(dedupeBytes(input, *firstSeen)), lineSet(expected));
    }

    // The sorted distinct output, read back under the same key, must pass the list check with no
    // fault.
    QVERIFY(!firstFaultOfList(sourceOf(expected), bytes, collator, options.key));
    QByteArray merged;
    // half ends just after the first LF, so first is the first line and second the rest; merging
    // them with a full copy of expected must collapse the duplicates back into expected.
    const qsizetype half = expected.indexOf('\n') + 1;
    const QByteArray first = expected.left(half), second = expected.mid(half);
    mergeDistinctLines(
        {{"first", sourceOf(first)}, {"second", sourceOf(second)}, {"again", sourceOf(expected)}}, bytes,
        collator, "\n", [&](const char* data, std::size_t size) { merged.append(data, qsizetype(size)); },
        nullptr, spilled.temporaryDirectory, options.key);
    QCOMPARE(merged, expected);
}

// Rows choose order, keepLast, occurrences, selection and key, and give the exact bytes expected
// at the dropped callback.
void TestDedupe::droppedLines_data() {
    QTest::addColumn<LineOrder>("order");
    QTest::addColumn<bool>("keepLast");
    QTest::addColumn<bool>("occurrences");
    QTest::addColumn<LineSelection>("selection");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("dropped");
    // Every kind of break, empty lines among them, and a last line without one.
    const QByteArray input = "b\r\n\r\na\nB\rc\na\n\nb";
    // The dropped bytes are the empty line with its CR LF, B with its CR, the repeated a with its
    // LF, the second empty line's LF, and the final b with no break.
    QTest::newRow("later spellings and empty lines, each with its break")
        << LineOrder::Sorted << false << false << LineSelection::All << QStringList{} << input
        << QByteArray("\r\nB\ra\n\nb");
    QTest::newRow("first-seen order drops the same")
        << LineOrder::FirstSeen << false << false << LineSelection::All << QStringList{} << input
        << QByteArray("\r\nB\ra\n\nb");
    // keepLast drops earlier spellings instead: b with CR LF, the first a with LF and B with CR;
    // both empty lines still go.
    QTest::newRow("last spellings kept, first ones dropped")
        << LineOrder::Sorted << true << false << LineSelection::All << QStringList{} << input
        << QByteArray("b\r\n\r\na\nB\r\n");
    QTest::newRow("counted: the lines counted in go")
        << LineOrder::Sorted << false << true << LineSelection::All << QStringList{} << input
        << QByteArray("\r\nB\ra\n\nb");
    // The Repeated selection also drops c, which occurs once, in its place in input order.
    QTest::newRow("repeated only: the line that occurs once goes too")
        << LineOrder::Sorted << false << false << LineSelection::Repeated << QStringList{} << input
        << QByteArray("\r\nB\rc\na\n\nb");
    // The Unique selection drops every line of the b and a groups and both empty lines, so c is
    // all that stays.
    QTest::newRow("unique only: every repeated line goes")
        << LineOrder::Sorted << false << false << LineSelection::Unique << QStringList{} << input
        << QByteArray("b\r\n\r\na\nB\ra\n\nb");
    QTest::newRow("by a key") << LineOrder::Sorted << false << false << LineSelection::All
                              << QStringList{"2,2"} << QByteArray("1,x\n2,y\n3,X\n4\n5,\n")
                              << QByteArray("3,X\n5,\n");
    QTest::newRow("nothing dropped") << LineOrder::Sorted << false << false << LineSelection::All
                                     << QStringList{} << QByteArray("b\na") << QByteArray();
}

// What is not written goes to the dropped lines as it stood, in input order, in memory and past it.
void TestDedupe::droppedLines() {
    QFETCH(LineOrder, order);
    QFETCH(bool, keepLast);
    QFETCH(bool, occurrences);
    QFETCH(LineSelection, selection);
    QFETCH(QStringList, keys);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, dropped);
    const CodePage utf8("UTF-8");
    const LineCollator collator("en");
    QTemporaryDir directory;
    QByteArray out;
    DedupeOptions options{utf8, collator};
    options.order = order;
    options.keepLast = keepLast;
    options.occurrences = occurrences;
    options.selection = selection;
    // The separator is always a comma; rows without key strings pass an empty range list.
    options.key = keyRule(keys, ",");
    // The callback collects every chunk the engine hands over, so their concatenation can be
    // compared with the row.
    options.dropped = [&](const char* data, std::size_t size) { out.append(data, qsizetype(size)); };
    options.inputSize = static_cast<std::uint64_t>(input.size());
    const QByteArray inMemory = dedupeBytes(input, options);
    QCOMPARE(out, dropped);
    out.clear();
    // The spilled run must write the same kept output and hand the same dropped bytes to the
    // callback as the in-memory run.
    options.inputSize = 0;
    options.bufferSize = 1;
    options.temporaryDirectory = QFile::encodeName(directory.path()).toStdString();
    QCOMPARE(dedupeBytes(input, options), inMemory);
    QCOMPARE(out, dropped);
}

// Each row names a code page and a key, separator or pattern that checkLineKeyRule must refuse,
// along with the exact UserError message.
void TestDedupe::keyRefusals_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("error");
    QTest::newRow("field zero") << "UTF-8"
                                << "0" << QString() << QString()
                                << "invalid key '0': field numbers count from 1";
    QTest::newRow("character zero in POS1")
        << "UTF-8"
        << "1.0" << QString() << QString() << "invalid key '1.0': character numbers count from 1";
    QTest::newRow("no field after the comma")
        << "UTF-8"
        << "1," << QString() << QString() << "invalid key '1,': a field number is missing after ','";
    QTest::newRow("a modifier but b")
        << "UTF-8"
        << "1n" << QString() << QString()
        << "invalid key '1n': the only modifier is b, which passes over leading blanks; case, accents and "
           "numbers go by their own options";
    QTest::newRow("three positions") << "UTF-8"
                                     << "1,2,3" << QString() << QString()
                                     << "invalid key '1,2,3': a key has at most two positions";
    QTest::newRow("a separator that is a trail byte in GBK")
        << "GBK"
        << "1"
        << "|" << QString()
        << "field separator '|' can be a byte of a character in this code page, where a blank, a control or "
           "one "
           "of !\"#$%&'()*+,-./:;<=>? cannot";
    QTest::newRow("a character position outside UTF-8")
        << "GBK"
        << "1.2" << QString() << QString()
        << "character positions in a field (F.C) need UTF-8, where characters are not bytes";
    QTest::newRow("UTF-16") << "UTF-16LE"
                            << "1" << QString() << QString()
                            << "keys of lines need a code page that keeps ASCII as it is";
    QTest::newRow("a pattern that is none")
        << "UTF-8" << QString() << QString() << "a(b"
        << "invalid key pattern 'a(b': U_REGEX_MISMATCHED_PAREN at character 4";
}

// An empty key string yields no ranges, so the pattern rows test the pattern alone; reaching QFAIL
// means the rule was accepted.
void TestDedupe::keyRefusals() {
    QFETCH(QString, codePage);
    QFETCH(QString, key);
    QFETCH(QString, separator);
    QFETCH(QString, pattern);
    QFETCH(QString, error);
    try {
        checkLineKeyRule(keyRule(key.isEmpty() ? QStringList{} : QStringList{key}, separator, pattern),
                         CodePage(codePage.toStdString()));
        QFAIL("no error");
    } catch (const UserError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

void TestDedupe::numbersByValueOnLargeInput_data() {
    QTest::addColumn<bool>("ignoreAccents");
    QTest::newRow("identical strength") << false;
    QTest::newRow("accents ignored") << true;
}

// Enough lines for the threaded sort and its ties, where the table of primary weights weighs each
// run of digits as one number.
void TestDedupe::numbersByValueOnLargeInput() {
    QFETCH(bool, ignoreAccents);
    // 40000 numbers, shuffled with a fixed seed, each written once in lower case and once in upper
    // case; folding removes each upper-case line and numeric order puts the rest back in 0 to
    // 39999.
    std::vector<int> numbers(40000);
    for (int i = 0; i < int(numbers.size()); ++i)
        numbers[std::size_t(i)] = i;
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(23));
    QByteArray input, expected;
    for (const int n : numbers)
        input += "item " + QByteArray::number(n) + "\nITEM " + QByteArray::number(n) + "\n";
    for (int i = 0; i < int(numbers.size()); ++i)
        expected += "item " + QByteArray::number(i) + "\r\n";
    const LineCollator collator("en", {true, false, ignoreAccents}, NumberOrder::ByValue);
    const QByteArray result = quorin::distinctLines(QByteArrayView(input), CodePage("UTF-8"), collator);
    // The first difference, not the whole of both.
    const auto at = std::mismatch(result.begin(), result.end(), expected.begin(), expected.end());
    QCOMPARE(QByteArray(at.first, std::min<qsizetype>(30, result.end() - at.first)),
             QByteArray(at.second, std::min<qsizetype>(30, expected.end() - at.second)));
}

// The held column says whether the weight table must produce the key itself rather than return
// kLeftToIcuKey.
void TestDedupe::digitRunWeights_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("held"); // by the table, not left to ICU
    // A 300-character run that is a 4 followed by 299 zeros.
    const QString pairs300 = QString(300, QLatin1Char('0')).replace(0, 1, QLatin1Char('4'));
    QTest::newRow("zero") << "0" << true;
    QTest::newRow("leading zeros") << "a007b" << true;
    QTest::newRow("zeros alone") << "x000,0" << true;
    QTest::newRow("two-byte edge") << "73 74" << true;
    QTest::newRow("three-byte edge") << "10233 10234" << true;
    QTest::newRow("four-byte edge") << "1042489 1042490" << true;
    QTest::newRow("seven digits in pairs") << "9999999" << true;
    QTest::newRow("eight digits") << "item12345678" << true;
    QTest::newRow("pairs of zeros at the end") << "n1000000000000" << true;
    QTest::newRow("beyond 64 bits") << "n18446744073709551616" << true;
    QTest::newRow("leading zeros beyond 64 bits") << "00099999999999999999999999999z" << true;
    QTest::newRow("more than 254 digits") << QString(600, QLatin1Char('7')) << true;
    QTest::newRow("zeros across 254 digits") << "a" + pairs300 + "1" << true;
    QTest::newRow("numbers and ideographs") << QString::fromUtf8("第12章3节") << true;
    QTest::newRow("digit of another script after") << QString::fromUtf8("x12\u0663") << false;
    QTest::newRow("mark after a digit") << QString::fromUtf8("x12\u0301") << false;
}

// Where numbers go by value, the table weighs each run of digits as one number, exactly as ICU does.
void TestDedupe::digitRunWeights() {
    QFETCH(QString, text);
    QFETCH(bool, held);
    UErrorCode status = U_ZERO_ERROR;
    // An en collator at primary strength with numeric collation, the settings under which digit
    // runs are weighed as numbers.
    const std::unique_ptr<UCollator, decltype(&ucol_close)> primary(ucol_open("en", &status), ucol_close);
    ucol_setStrength(primary.get(), UCOL_PRIMARY);
    ucol_setAttribute(primary.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    QVERIFY(U_SUCCESS(status));
    const quorin::PrimaryWeightTable weights(primary.get());
    QVERIFY(weights.asciiUsable());
    const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                    std::size_t(text.size()));
    // ICU's key part is requested into 1024 bytes, and the check on length confirms that the whole
    // key fitted and is not a truncated prefix.
    std::vector<std::uint8_t> fromIcu(1024, 0);
    UCharIterator iter;
    uiter_setString(&iter, units.data(), int32_t(units.size()));
    std::uint32_t state[2] = {0, 0};
    const int32_t length =
        ucol_nextSortKeyPart(primary.get(), &iter, state, fromIcu.data(), int32_t(fromIcu.size()), &status);
    QVERIFY(U_SUCCESS(status) && length < int32_t(fromIcu.size()));
    const QByteArray icuKey(reinterpret_cast<const char*>(fromIcu.data()), length);
    const QByteArray utf8 = text.toUtf8();
    // wholeKeyRoom sizes the buffer from the UTF-8 length, which is large enough for both the
    // UTF-16 and the UTF-8 writers.
    std::string whole(quorin::PrimaryWeightTable::wholeKeyRoom(std::size_t(utf8.size())), '\0');
    for (const bool asBytes : {false, true}) {
        const std::size_t written =
            asBytes ? weights.writeUtf8Whole(std::string_view(utf8.constData(), std::size_t(utf8.size())),
                                             whole.data())
                    : weights.writeWhole(units, whole.data());
        // For held rows, both writers must return the full ICU key byte for byte.
        QCOMPARE(written != quorin::PrimaryWeightTable::kLeftToIcuKey, held);
        if (held)
            QCOMPARE(QByteArray(whole.data(), qsizetype(written)), icuKey);
    }
    // Prefixes that end inside a number's bytes and after them.
    for (const std::size_t count :
         {std::size_t(2), std::size_t(5), std::size_t(28), std::size_t(length + 4)}) {
        std::vector<std::uint8_t> prefix(count);
        const bool taken = weights.tryPrefix(units, prefix.data(), count);
        // Bytes before the run may be decided without it.
        if (!held) {
            // For runs left to ICU, a prefix may be given only when it stops before the end of
            // ICU's key.
            QVERIFY(!taken || count < std::size_t(length));
            continue;
        }
        QVERIFY(taken);
        QByteArray expected = icuKey.left(qsizetype(count));
        expected.append(qsizetype(count) - expected.size(), '\0');
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(prefix.data()), qsizetype(count)), expected);
        // Filling with 0xAA means any byte the UTF-8 prefix writer leaves unwritten will show up
        // as a mismatch.
        std::fill(prefix.begin(), prefix.end(), 0xAA);
        QVERIFY(weights.tryUtf8Prefix(std::string_view(utf8.constData(), std::size_t(utf8.size())),
                                      prefix.data(), count));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(prefix.data()), qsizetype(count)), expected);
    }
}

// Lines written in any order give the dropped bytes that the same lines in input order give, where
// lines, a CR LF and a line longer than a piece of the text meet the edges of those pieces.
void TestDedupe::droppedLinesAcrossPieces() {
    // Each line is one random letter repeated; lines records each line's offset and length without
    // its break.
    std::mt19937 random(5);
    std::string text;
    WrittenLines lines;
    auto addLine = [&](std::size_t length, const char* lineBreak) {
        lines.emplace_back(text.size(), length);
        text.append(length, char('a' + random() % 26));
        text += lineBreak;
    };
    const char* const breaks[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
    // Stops about 200 bytes short of the target, so the hand-placed line that follows starts
    // before the edge.
    auto addLines = [&](std::size_t upTo) {
        while (text.size() + 200 < upTo)
            addLine(1 + random() % 120, breaks[random() % 5]);
    };
    // 512 KiB pieces: a CR LF split by the first edge, a line over the second and third.
    addLines(std::size_t(1) << 19);
    // After this line's letters, text holds 2^19 - 1 bytes, so its CR is the last byte of the
    // first 512 KiB piece and its LF is the first byte of the next.
    addLine((std::size_t(1) << 19) - 1 - text.size(), "\r\n");
    addLines(std::size_t(1) << 20);
    // A line of 1.5 MiB that starts below the 1 MiB mark.
    addLine(std::size_t(3) << 19, "\n");
    addLines(std::size_t(5) << 19);
    // A last line of seven letters with no break, ending the text.
    addLine(7, "");
    WrittenLines written;
    // About three lines in five are marked as written, kept in ascending offset order.
    for (const auto& line : lines) {
        if (random() % 5 < 3)
            written.push_back(line);
    }
    QByteArray inOrder, shuffled;
    WrittenLines sorted = written;
    // sorted holds the written lines in input order, which is the reference; the shuffled list
    // must lead writeDroppedLines to the same bytes.
    quorin::writeDroppedLines(text.data(), text.size(), sorted, [&](const char* data, std::size_t size) {
        inOrder.append(data, qsizetype(size));
    });
    std::shuffle(written.begin(), written.end(), random);
    quorin::writeDroppedLines(text.data(), text.size(), written, [&](const char* data, std::size_t size) {
        shuffled.append(data, qsizetype(size));
    });
    // The size check guards against a run where nearly everything was written and the comparison
    // proves little.
    QVERIFY(inOrder.size() > 100000);
    QCOMPARE(shuffled.size(), inOrder.size());
    QVERIFY(shuffled == inOrder);
}

// Rows pair text with the number of lines lineCount must report.
void TestDedupe::lineCount_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("one line without break") << "a" << 1;
    QTest::newRow("final break adds no line") << "a\r\n" << 1;
    QTest::newRow("two empty lines") << "\r\n\r\n" << 2;
    QTest::newRow("CR LF is one break") << "a\r\nb" << 2;
    // LF followed by CR is two breaks, so a, an empty line and b make three lines.
    QTest::newRow("LF CR is two") << "a\n\rb" << 3;
    QTest::newRow("paragraph separators") << QString::fromUtf8("\u2029") << 1;
}

void TestDedupe::lineCount() {
    QFETCH(QString, text);
    QFETCH(int, count);
    QCOMPARE(quorin::lineCount(text), std::size_t(count));
}

// b, a, B, an empty line and c reduce to a, b, c, ending in CR LF, and a second pass must return
// the same string.
void TestDedupe::secondRunIsStable() {
    const LineCollator collator("");
    const QString once = quorin::distinctLines(QStringLiteral("b\na\nB\n\nc"), collator);
    QVERIFY(once.endsWith(QStringLiteral("\r\n")));
    QCOMPARE(quorin::lineCount(once), std::size_t(3));
    QCOMPARE(quorin::distinctLines(once, collator), once);
}

// Lines that agree on far more than the stored key prefix are told apart by their whole keys.
void TestDedupe::longSharedPrefixes() {
    const LineCollator collator("");
    const QString prefix = QStringLiteral("https://www.example.com/a/very/long/shared/path/segment/");
    QString text;
    // i counts 29 down to 0, so each digit appears three times in lower case and three in upper
    // case, with the lower-case line first each time; folding keeps the lower-case spelling.
    for (int i = 30; i-- > 0;)
        text += prefix + QString::number(i % 10) + QStringLiteral("\n") + prefix.toUpper() +
                QString::number(i % 10) + QStringLiteral("\n");
    // The prefix alone and the prefix with a trailing space sort ahead of every prefix+digit line.
    text += prefix + QStringLiteral("\n") + prefix + QStringLiteral(" \n");
    QString expected = prefix + QStringLiteral("\r\n") + prefix + QStringLiteral(" \r\n");
    for (int i = 0; i < 10; ++i)
        expected += prefix + QString::number(i) + QStringLiteral("\r\n");
    QCOMPARE(quorin::distinctLines(text, collator), expected);
    QCOMPARE(quorin::distinctLines(text, collator), oracleDistinctLines(text, collator));
}

namespace {

// Lines that agree on their first 40 and more characters, so that orders are decided far into them.
QString sharedBeginning(std::mt19937& random) {
    static const QStringList beginnings = {"https://www.example.com/catalogue/2026/winter/items/",
                                           "HTTPS://WWW.EXAMPLE.COM/CATALOGUE/2026/",
                                           "2026-12-15 21:44:12.123 [INFO] worker-1: 用户登录成功 ",
                                           "chchchchchchchchchchchchchchchchchchchchc", "éééééééééééééée"};
    return beginnings[int(random() % beginnings.size())];
}

// Each line gets an optional shared beginning, 0 to 2 pieces when manyDuplicates is set and 0 to 5
// otherwise, so some lines are empty. One line in 50 ends in a lone surrogate from 0xDC80 to
// 0xDCFF, and breaks are LF, CR LF, CR and U+2029 at 6, 2, 1 and 1 in ten.
QString randomText(std::mt19937& random, int lines, bool manyDuplicates, bool shared = false) {
    static const QStringList pieces = {"a",
                                       "A",
                                       "b",
                                       "B",
                                       "é",
                                       "É",
                                       "e\u0301",
                                       "ａ",
                                       "Ａ",
                                       "ß",
                                       "SS",
                                       "ss",
                                       "中",
                                       "国",
                                       "北京",
                                       "上海",
                                       "重庆",
                                       "沈阳",
                                       "ア",
                                       "あ",
                                       " ",
                                       "\t",
                                       "\u200B",
                                       "1",
                                       "-",
                                       "_",
                                       "ǅ",
                                       "Ǆ",
                                       "ǆ",
                                       "İ",
                                       "i",
                                       "I",
                                       "ı",
                                       "ﬃ",
                                       "FFI",
                                       "https://example.com/",
                                       "ÅNGSTRÖM",
                                       "ångström",
                                       "Ω",
                                       "ω",
                                       "\xEF\xBC\x81",
                                       "h",
                                       "\u0301",
                                       "\u0323",
                                       "\u0307",
                                       "d",
                                       "ḋ",
                                       "Å",
                                       "ก",
                                       "เ",
                                       "\u0E48",
                                       "æ",
                                       "ø",
                                       "aa",
                                       "ch",
                                       "ğ"};
    std::uniform_int_distribution<int> piece(0, int(pieces.size()) - 1), length(0, manyDuplicates ? 2 : 5),
        breakKind(0, 9);
    QString text;
    for (int i = 0; i < lines; ++i) {
        if (shared)
            text += sharedBeginning(random);
        const int n = length(random);
        for (int k = 0; k < n; ++k)
            text += QString::fromUtf8(pieces[piece(random)].toUtf8());
        if (random() % 50 == 0)
            text += QChar(0xDC80 + int(random() % 128));
        const int kind = breakKind(random);
        text += kind < 6   ? QStringLiteral("\n")
                : kind < 8 ? QStringLiteral("\r\n")
                : kind < 9 ? QStringLiteral("\r")
                           : QString(QChar(0x2029));
    }
    return text;
}

// Short lines dense in combining marks, invisible characters and Thai vowels and tone marks: where
// comparing pairs of lines with ucol_strcoll is not transitive.
QString markHeavyText(std::mt19937& random, int lines) {
    static const QStringList pieces = {"d",      "\u0323", "\u0307", "\u200B", "Å", "ḋ", "a",      "e",
                                       "\u0301", "เ",      "ก",      "\u0E48", "ข", "า", "\u0E31", "\u0E4C",
                                       " ",      "A",      "é",      "ch",     "c", "h"};
    std::uniform_int_distribution<int> piece(0, int(pieces.size()) - 1), length(1, 6);
    QString text;
    for (int i = 0; i < lines; ++i) {
        for (int k = length(random); k > 0; --k)
            text += pieces[piece(random)];
        text += QLatin1Char('\n');
    }
    return text;
}

// ASCII lines, a third of them again in other letter cases, many with a long shared beginning.
QString asciiText(std::mt19937& random, int lines) {
    static const QString beginnings[] = {"", "https://www.example.com/", "HTTP://ch.example.cz/aa/",
                                         "2026-12-16 ", "user\t"};
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCHIQZ0123456789 -_./:?=&~!#\t\x01";
    QString text;
    for (int i = 0; i < lines; ++i) {
        QString line = beginnings[random() % 5];
        for (int k = int(random() % 20); k >= 0; --k)
            line += QLatin1Char(alphabet[random() % (sizeof alphabet - 1)]);
        text += line + QLatin1Char('\n');
        // One line in three is followed by a copy changed to all upper case or all lower case,
        // which may equal the original.
        if (random() % 3 == 0)
            text += (random() % 2 ? line.toUpper() : line.toLower()) + QLatin1Char('\n');
    }
    return text;
}

// Long ASCII lines, many again with a control character or punctuation put in or in other letter
// cases: the same primary weights far beyond the stored key bytes, where the levels after the
// primary one (and, for ignored characters, the identical level) decide.
QString primaryTiesText(std::mt19937& random, int lines) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static const char inserted[] = "\x01-_. ";
    QString text;
    for (int i = 0; i < lines; ++i) {
        // Twenty hosts: runs of lines that tie on their first key bytes stay small enough to be
        // ordered at once.
        QString line =
            QStringLiteral("host%1.example.com/catalogue/2026/").arg(random() % 20, 2, 10, QLatin1Char('0'));
        for (int k = int(random() % 8); k >= 0; --k)
            line += QLatin1Char(alphabet[random() % (sizeof alphabet - 1)]);
        text += line + QLatin1Char('\n');
        for (int k = int(random() % 3); k > 0; --k) {
            QString variant = line;
            if (random() % 3 == 0)
                variant = variant.toUpper();
            else
                variant.insert(int(20 + random() % (variant.size() - 19)),
                               QLatin1Char(inserted[random() % (sizeof inserted - 1)]));
            text += variant + QLatin1Char('\n');
        }
    }
    return text;
}

} // namespace

// Rows give a locale, line count, duplicate density and text kind for comparison with the oracle.
void TestDedupe::matchesOracleOnRandomText_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("manyDuplicates");
    QTest::addColumn<TextKind>("kind");
    QTest::newRow("root, few lines, many duplicates") << "" << 60 << true << Mixed;
    QTest::newRow("root, long lines") << "" << 400 << false << Mixed;
    QTest::newRow("zh_CN") << "zh_CN" << 400 << false << Mixed;
    QTest::newRow("tr") << "tr" << 300 << true << Mixed;
    QTest::newRow("root, shared beginnings") << "" << 400 << true << SharedBeginnings;
    QTest::newRow("zh_CN, shared beginnings") << "zh_CN" << 400 << false << SharedBeginnings;
    QTest::newRow("cs, where ch is one letter") << "cs" << 400 << true << SharedBeginnings;
    QTest::newRow("fr_CA, accents compared backwards") << "fr_CA" << 400 << false << Mixed;
    QTest::newRow("fr_CA, shared beginnings") << "fr_CA" << 400 << true << SharedBeginnings;
    QTest::newRow("th, vowels before consonants") << "th" << 400 << false << Mixed;
    QTest::newRow("sv, shared beginnings") << "sv" << 400 << true << SharedBeginnings;
    QTest::newRow("da, where aa is one letter") << "da" << 400 << false << SharedBeginnings;
    QTest::newRow("tr, shared beginnings") << "tr" << 400 << true << SharedBeginnings;
    QTest::newRow("fr_CA, combining marks") << "fr_CA" << 3000 << false << MarkHeavy;
    QTest::newRow("th, combining marks") << "th" << 3000 << false << MarkHeavy;
    // Large enough that the work is split across threads (with shared beginnings, over a million
    // characters: the lines are found on two threads too).
    QTest::newRow("root, two threads") << "" << 50000 << false << Mixed;
    QTest::newRow("zh_CN, two threads") << "zh_CN" << 30000 << false << Mixed;
    QTest::newRow("zh_CN, two threads, shared beginnings") << "zh_CN" << 30000 << false << SharedBeginnings;
    // Enough distinct ASCII lines for the table of ASCII weights to stand in for ICU where it can.
    for (const char* locale : {"", "tr", "th", "cs", "sv"})
        QTest::newRow(qPrintable(QStringLiteral("%1, ASCII").arg(*locale ? locale : "root")))
            << locale << 25000 << false << Ascii;
    // Thousands of lines agree on their first primary weights: large runs are split further first.
    QTest::newRow("fr_CA, two threads, large runs") << "fr_CA" << 30000 << true << SharedBeginnings;
}

// Large inputs run one round, mark-heavy text three, and the rest twenty; one generator is shared
// across rounds, so each round gets new but reproducible text.
void TestDedupe::matchesOracleOnRandomText() {
    QFETCH(QString, locale);
    QFETCH(int, lines);
    QFETCH(bool, manyDuplicates);
    QFETCH(TextKind, kind);
    const LineCollator collator(locale.toStdString());
    std::mt19937 random(20261215);
    for (int round = 0; round < (lines > 10000 ? 1 : kind == MarkHeavy ? 3 : 20); ++round) {
        const QString text = kind == MarkHeavy ? markHeavyText(random, lines)
                             : kind == Ascii
                                 ? asciiText(random, lines)
                                 : randomText(random, lines, manyDuplicates, kind == SharedBeginnings);
        QCOMPARE(quorin::distinctLines(text, collator), oracleDistinctLines(text, collator));
    }
}

// Each row pairs a locale, including BCP 47 -u- extensions, with a text kind for the UTF-8 byte
// path.
void TestDedupe::utf8BytesMatchOracle_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<TextKind>("kind");
    // Each over 20,000 distinct lines: the table of weights is built, read straight from the UTF-8
    // bytes for the first key bytes, and gives whole primary keys where lines tie on those.
    QTest::newRow("zh_CN") << "zh_CN" << Mixed;
    QTest::newRow("zh_CN, shared beginnings") << "zh_CN" << SharedBeginnings;
    QTest::newRow("root, ASCII") << "" << Ascii;
    QTest::newRow("cs, where ch is one letter") << "cs" << SharedBeginnings;
    QTest::newRow("fr_CA, accents compared backwards") << "fr_CA" << SharedBeginnings;
    // Digits and punctuation weighted otherwise than in root: reordered after the letters, ignored
    // at the primary level (their order left to a later level), or compared as numbers.
    QTest::newRow("digits after Latin") << "und-u-kr-latn-digit" << Ascii;
    QTest::newRow("punctuation shifted") << "en-u-ka-shifted" << Ascii;
    QTest::newRow("zh_CN, punctuation shifted") << "zh-u-ka-shifted" << SharedBeginnings;
    QTest::newRow("numbers by value") << "en-u-kn" << Ascii;
    // I folds to dotless ı: not A-Z lowered.
    QTest::newRow("tr, ASCII") << "tr" << Ascii;
    QTest::newRow("tr, primary ties") << "tr" << PrimaryTies;
    QTest::newRow("root, primary ties") << "" << PrimaryTies;
    QTest::newRow("punctuation shifted, primary ties") << "en-u-ka-shifted" << PrimaryTies;
    QTest::newRow("zh_CN, punctuation shifted, primary ties") << "zh-u-ka-shifted" << PrimaryTies;
}

// The command line's way, on the file's bytes.
void TestDedupe::utf8BytesMatchOracle() {
    QFETCH(QString, locale);
    QFETCH(TextKind, kind);
    const LineCollator collator(locale.toStdString());
    const CodePage utf8("UTF-8");
    std::mt19937 random(20261216);
    QString text = kind == PrimaryTies ? primaryTiesText(random, 25000)
                   : kind == Ascii     ? asciiText(random, 25000)
                                       : randomText(random, 30000, false, kind == SharedBeginnings);
    // In a file only CR and LF end lines.
    const QByteArray bytes = text.replace(QChar(0x2029), QLatin1Char('\n')).toUtf8();
    QCOMPARE(quorin::distinctLines(bytes, utf8, collator),
             utf8.encode(oracleDistinctLines(utf8.decode(bytes), collator)));
}

// One row per locale, with root shown for the empty name.
void TestDedupe::secondRunChangesNothing_data() {
    QTest::addColumn<QString>("locale");
    for (const char* locale : {"", "fr_CA", "th", "cs", "tr", "sv", "da", "zh_CN", "ja"})
        QTest::newRow(*locale ? locale : "root") << locale;
}

// Rounds alternate between 3000 mark-heavy lines and 2000 random lines with many duplicates;
// rounds 3 and 9 also use shared beginnings. The output of one pass must be a fixed point of the
// next.
void TestDedupe::secondRunChangesNothing() {
    QFETCH(QString, locale);
    const LineCollator collator(locale.toStdString());
    std::mt19937 random(1216);
    for (int round = 0; round < 10; ++round) {
        const QString text =
            round % 2 == 0 ? markHeavyText(random, 3000) : randomText(random, 2000, true, round % 3 == 0);
        const QString once = quorin::distinctLines(text, collator);
        QCOMPARE(quorin::distinctLines(once, collator), once);
    }
}

// Rows give text and its case folding, including foldings that lengthen the text, such as ß to ss
// and İ to i plus combining dot above.
void TestDedupe::foldCaseInPieces_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ASCII") << "Hello, WORLD 09 @[`{"
                           << "hello, world 09 @[`{";
    QTest::newRow("folding that grows")
        << QString::fromUtf8("Straße ﬃ ŉ İ") << QString::fromUtf8("strasse ffi ʼn i̇");
    // Each four-byte Deseret capital is a surrogate pair that a piece of 2, 3 or 5 units can
    // split.
    QTest::newRow("surrogate pairs across piece ends")
        << QString::fromUtf8("a𐐀𐐁b𐐂𐐃") << QString::fromUtf8("a𐐨𐐩b𐐪𐐫");
    // Lone surrogates, high or low, must come through unchanged.
    QTest::newRow("escaped bytes pass through")
        << QString(QChar(0xDC80)) + "A" + QChar(0xD800) << QString(QChar(0xDC80)) + "a" + QChar(0xD800);
}

// Long lines are folded in pieces so that ICU's 32-bit sizes never overflow; pieces must not change the
// result.
void TestDedupe::foldCaseInPieces() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const std::u16string_view view(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
    // Piece sizes of 2, 3 and 5 cut the text in many places, and kFoldPiece is the size the engine
    // uses.
    for (std::size_t piece : {std::size_t(2), std::size_t(3), std::size_t(5), quorin::kFoldPiece}) {
        // Starting from non-empty content checks that foldCase replaces the output instead of
        // appending to it.
        std::u16string folded = u"left over";
        quorin::foldCase(view, folded, piece);
        QCOMPARE(QString::fromStdU16String(folded), expected);
    }
}

// Every character of the BMP folds as ICU folds it, in both foldings, whether the line goes to ICU
// (here made to by ß, which grows) or is folded by the engine alone.
void TestDedupe::foldCaseOfEveryCharacter() {
    QStringList differing;
    for (const quorin::CaseFolding folding : {quorin::CaseFolding::Default, quorin::CaseFolding::Turkic}) {
        // Scans the BMP, lone surrogates included, and stops once five differences are collected;
        // differing is shared by both foldings, so five in Default leave the Turkic pass with
        // nothing to do.
        for (char32_t c = 0; c < 0x10000 && differing.size() < 5; ++c) {
            const std::u16string alone(1, static_cast<char16_t>(c));
            std::u16string folded, byIcu;
            quorin::foldCase(alone, folded, quorin::kFoldPiece, folding);
            // Appending ß makes the line fold through ICU, so its result should be the
            // single-character fold followed by ss.
            quorin::foldCase(alone + u"\u00DF", byIcu, quorin::kFoldPiece, folding);
            if (folded + u"ss" != byIcu)
                differing << QString::number(c, 16);
        }
    }
    QCOMPARE(differing.join(u", "), QString());
}

// Crosses two double-byte code pages with both line orders.
void TestDedupe::sameLinesInEveryCodePage_data() {
    QTest::addColumn<LineOrder>("order");
    QTest::addColumn<QString>("codePage");
    for (const char* name : {"windows-936", "GB18030"}) {
        QTest::addRow("sorted, %s", name) << LineOrder::Sorted << name;
        QTest::addRow("first seen, %s", name) << LineOrder::FirstSeen << name;
    }
}

// A double-byte code page gives the lines that UTF-8 gives for the same text, in the same order:
// lines of ASCII and ideographs, which are looked up, beside lines that go to the converter and ICU
// (folded Roman numerals, Greek and Cyrillic, full-width letters), enough for the threads to share.
void TestDedupe::sameLinesInEveryCodePage() {
    // 30000 lines, each a random spelling followed by a number from 0 to 4999, deduplicated under
    // the zh collator.
    QFETCH(LineOrder, order);
    QFETCH(QString, codePage);
    const QStringList spellings = QString::fromUtf8("中文|中文abc|中文ABC|Abc中文|ＡＢＣ中|ａｂｃ中|Ⅹ号|ⅹ号|"
                                                    "ΑΒΓ|αβγ|ЖЖ字|жж字|ǎ拼音|北京 Beijing|北京 BEIJING|"
                                                    "中 文|。，、中")
                                      .split(u'|');
    std::mt19937 random(1217);
    QString text;
    for (int i = 0; i < 30000; ++i)
        text += spellings[qsizetype(random() % spellings.size())] + QString::number(random() % 5000) + u'\n';
    const LineCollator collator("zh");
    // Encodes the text into the given code page, deduplicates the bytes with an exact size hint,
    // and decodes the result for comparison.
    auto run = [&](const CodePage& bytes) {
        const QByteArray input = bytes.encode(text);
        DedupeOptions options{bytes, collator};
        options.order = order;
        options.inputSize = static_cast<std::uint64_t>(input.size());
        return bytes.decode(dedupeBytes(input, options));
    };
    const QString inUtf8 = run(CodePage("UTF-8"));
    // The line count check confirms that enough distinct lines remain for the comparison to cover
    // many lines.
    QVERIFY(inUtf8.count(u'\n') > 10000);
    QCOMPARE(run(CodePage(codePage.toStdString())), inUtf8);
}

// Lines beyond what ICU can take are an error, never a line silently lost.
void TestDedupe::lineLengthLimit() {
    // Values up to 2147483647 come back unchanged, and one more must throw the exact UserError
    // below.
    QCOMPARE(quorin::icuLength(715827883), 715827883);
    QCOMPARE(quorin::icuLength(2147483647), 2147483647);
    try {
        quorin::icuLength(std::size_t(2147483648));
        QFAIL("no error");
    } catch (const UserError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral(
                     "Cannot compare a line of 2147483648 characters: at most 2147483647 are possible"));
    }
}

// Rows give a locale, the expected asciiUsable and hanUsable flags, and text for which tryPrefix
// must refuse to produce a prefix.
void TestDedupe::primaryWeightTable_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<bool>("han");
    QTest::addColumn<QString>("leftToIcu");
    QTest::newRow("root") << "" << true << true << "";
    QTest::newRow("zh_CN, with readings in context") << "zh_CN" << true << true << QString::fromUtf8("重庆");
    QTest::newRow("tr, where i is tailored") << "tr" << true << true << "";
    QTest::newRow("th, where punctuation is ignored") << "th" << true << true << "";
    QTest::newRow("sv, where ä is a letter of its own") << "sv" << true << true << "";
    QTest::newRow("cs, where ch is one letter") << "cs" << false << false << "";
    QTest::newRow("da, where aa is one letter") << "da" << false << false << "";
}

// The table stands in for ICU only where it gives ICU's very bytes.
void TestDedupe::primaryWeightTable() {
    QFETCH(QString, locale);
    QFETCH(bool, ascii);
    QFETCH(bool, han);
    QFETCH(QString, leftToIcu);
    UErrorCode status = U_ZERO_ERROR;
    // A primary-strength collator for the row's locale, the same kind the table is built from.
    const std::unique_ptr<UCollator, decltype(&ucol_close)> primary(
        ucol_open(locale.toUtf8().constData(), &status), ucol_close);
    QVERIFY(U_SUCCESS(status));
    ucol_setStrength(primary.get(), UCOL_PRIMARY);
    const quorin::PrimaryWeightTable weights(primary.get());
    QCOMPARE(weights.asciiUsable(), ascii);
    QCOMPARE(weights.hanUsable(), han);
    std::uint8_t fromIcu[40] = {}, fromTable[40];
    QVERIFY(leftToIcu.isEmpty() || !weights.tryPrefix(reinterpret_cast<const char16_t*>(leftToIcu.utf16()),
                                                      fromTable, sizeof fromTable));
    // Where the bytes wanted end right before a combining mark, the mark may change them (ä in Swedish).
    std::uint8_t ofA[8] = {};
    UCharIterator iter;
    uiter_setString(&iter, u"a", 1);
    std::uint32_t state[2] = {0, 0};
    // aLength is the number of bytes ICU gives for a alone, and asking for exactly that many from
    // a plus combining diaeresis must be refused.
    const int32_t aLength = ucol_nextSortKeyPart(primary.get(), &iter, state, ofA, sizeof ofA, &status);
    QVERIFY(U_SUCCESS(status) && aLength > 0);
    QVERIFY(!weights.tryPrefix(u"a\u0308", fromTable, std::size_t(aLength)));
    struct Line {
        QString text;
        bool han;
        // decided says whether the table can produce the 40 bytes wanted for this line; the table
        // may take the line only when the locale's flags also allow its characters.
        bool decided; // by what the table can hold
    };
    const Line lines[] = {
        {"https://www.example.com/a/b?c=d&e=f#g", false, true},
        {"chchaa-aab\tx y", false, true},
        {"~!@#$%^&*()_+{}|:<>?", false, true},
        {QStringLiteral("a") + QChar(1) + "b" + QChar(0) + "c" + QChar(0x7f), false, true},
        {QString::fromUtf8("中国 北京市 beijing 上海"), true, true},
        {QString::fromUtf8("龥一丁七万丈三上下"), true, true},
        {QString::fromUtf8("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH 中文，é"), false, true},
        {QString::fromUtf8("ab\u0308c"), false, false},
        {QString::fromUtf8("上海，"), true, false},
    };
    for (const Line& line : lines) {
        const std::u16string_view text(reinterpret_cast<const char16_t*>(line.text.utf16()),
                                       std::size_t(line.text.size()));
        const bool taken = weights.tryPrefix(text, fromTable, sizeof fromTable);
        QCOMPARE(taken, line.decided && ascii && (han || !line.han));
        if (!taken)
            continue;
        uiter_setString(&iter, text.data(), int32_t(text.size()));
        state[0] = state[1] = 0;
        // ICU's buffer is zeroed so that keys shorter than 40 bytes compare against the zero
        // padding the table is expected to write.
        std::fill(std::begin(fromIcu), std::end(fromIcu), 0);
        ucol_nextSortKeyPart(primary.get(), &iter, state, fromIcu, sizeof fromIcu, &status);
        QVERIFY(U_SUCCESS(status));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(fromTable), sizeof fromTable),
                 QByteArray(reinterpret_cast<const char*>(fromIcu), sizeof fromIcu));
    }
}

// Rows give a double-byte, a multi-byte and a single-byte code page.
void TestDedupe::bytesMatchText_data() {
    QTest::addColumn<QString>("codePage");
    QTest::newRow("GBK") << "windows-936";
    QTest::newRow("UTF-8") << "UTF-8";
    QTest::newRow("Latin-1") << "ISO-8859-1";
}

// The command line works on the file's bytes, the window on decoded text: both must keep the same lines.
void TestDedupe::bytesMatchText() {
    QFETCH(QString, codePage);
    const CodePage cp(codePage.toStdString());
    const LineCollator collator("zh_CN");
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        QByteArray bytes;
        // Random input of up to 2999 bytes: 10 % LF, 3 % CR, 37 % a to c, 5 % A to C and 45 %
        // bytes from 0x80 up, which may not be valid in the code page, followed by a fixed encoded
        // tail.
        const int size = int(random() % 3000);
        for (int i = 0; i < size; ++i) {
            const unsigned r = random() % 100;
            bytes += r < 10   ? '\n'
                     : r < 13 ? '\r'
                     : r < 50 ? char('a' + random() % 3)
                     : r < 55 ? char('A' + random() % 3)
                              : char(0x80 + random() % 128);
        }
        bytes += cp.encode(QString::fromUtf8("中文\nＡ\n\xC3\xA9\nE\xCC\x81\n"));
        const QByteArray viaBytes = quorin::distinctLines(bytes, cp, collator);
        // The text route decodes, deduplicates and re-encodes, and it must give the same bytes as
        // deduplicating the bytes directly.
        const QByteArray viaText = cp.encode(quorin::distinctLines(cp.decode(bytes), collator));
        QCOMPARE(viaBytes, viaText);
    }
}

// Rows set LC_ALL, LC_COLLATE and LANG. The first one present wins, its codeset after the dot and
// modifier after @ are stripped, and C and POSIX give the empty root name.
void TestDedupe::collationLocaleFromEnvironment_data() {
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcCollate");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << "";
    QTest::newRow("LANG with codeset")
        << QByteArray() << QByteArray() << QByteArray("zh_CN.UTF-8") << "zh_CN";
    QTest::newRow("LC_COLLATE over LANG")
        << QByteArray() << QByteArray("sv_SE.ISO-8859-1") << QByteArray("zh_CN.UTF-8") << "sv_SE";
    QTest::newRow("LC_ALL over all") << QByteArray("de_DE@euro") << QByteArray("sv_SE") << QByteArray("zh_CN")
                                     << "de_DE";
    QTest::newRow("C locale is root") << QByteArray("C.UTF-8") << QByteArray() << QByteArray("zh_CN") << "";
    QTest::newRow("POSIX is root") << QByteArray() << QByteArray("POSIX") << QByteArray() << "";
}

void TestDedupe::collationLocaleFromEnvironment() {
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcCollate);
    QFETCH(QByteArray, lang);
    QFETCH(QString, expected);
    std::string actual;
    {
        // The environment is held only within this block, so the variables are set while the
        // locale is read and restored before the comparison.
        const ScopedEnvironment environment{{"LC_ALL", lcAll}, {"LC_COLLATE", lcCollate}, {"LANG", lang}};
        actual = quorin::collationLocaleFromEnvironment();
    }
    QCOMPARE(QString::fromStdString(actual), expected);
}

// Runs the tests without creating a QApplication; including the moc output is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_APPLESS_MAIN(TestDedupe)
#include "tst_dedupe.moc"
