/*
 * Qt tests for the pane text: bytes from a buffer, a file, a device or a FIFO are decoded under a
 * code page into CompactText, and that text is encoded back into file bytes. A CompactText is held
 * either as UTF-8 or as UTF-16. Opening goes through paneTextOfBytes, paneTextPiecesOfBytes,
 * paneTextOfFile and paneTextPiecesOfFile, each bounded by a PaneCapacity of units and lines.
 * Saving goes through fileBytesOfPaneText, or through writePaneTextFile, which reads the pane only
 * through the callbacks of a PaneTextRanges. Most tests run one case several ways, with different
 * piece sizes, forms or sources, and check that every way gives the same text, bytes or error.
 */
#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "rawfile.h"

#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/dedupe.h"
#include "quorin/panetext.h"
#include "quorin/textfile.h"
#include "quorin/usererror.h"

using namespace quorin;

namespace {

// Capacity of 1 << 20 = 1048576 units and 1 << 16 = 65536 lines, so rows that are not about
// capacity never reach a limit.
constexpr PaneCapacity kRoomy{1 << 20, 1 << 16};

// Runs the action and returns the text of any UserError it throws, or the marker "<no error>" if
// it returns normally. Other exceptions pass through. Comparing these strings checks that two
// calls fail alike.
QString errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const UserError& error) {
        return error.text();
    }
    return QStringLiteral("<no error>");
}

// Asserts that the result is held as UTF-8 unless the text is empty, so tests meant to start from
// compact text really do. Q_ASSERT acts only in debug builds.
CompactText compactOf(const QString& text) {
    const CompactText compact = CompactText::encode(text);
    Q_ASSERT(compact.isUtf8() || text.isEmpty());
    return compact;
}

// A pane text as the window hands it to Save: read by ranges.
PaneTextRanges rangesOf(const QString& text) {
    // The fields are, in order: the length in UTF-16 units; the line of a position, counted as the
    // breaks before it; the start of a line; the text of [start, end); and no stored spans, so
    // Save must read through the text callback.
    return {
        text.size(),
        [text](qsizetype position) { return qsizetype(QStringView(text).first(position).count(kPaneBreak)); },
        [text](qsizetype line) {
            qsizetype at = 0;
            for (; line > 0 && at < text.size(); --line)
                at = text.indexOf(QChar(kPaneBreak), at) + 1;
            return at;
        },
        [text](qsizetype start, qsizetype end) { return text.mid(start, end - start); },
        {}};
}

// The same text with its stored runs too, as the pane gives them: parts[k] held compact where
// forms[k] is 'c', else in UTF-16.
PaneTextRanges rangesWithSpansOf(const QStringList& parts, const QString& forms,
                                 std::vector<QByteArray>& storage) {
    // The text callbacks see the parts joined, so these ranges differ from plain ones only in
    // their spans. storage keeps each part's UTF-8 bytes, which the compact spans view into, so it
    // must outlive the returned ranges.
    PaneTextRanges ranges = rangesOf(parts.join(QString()));
    storage.clear();
    for (const QString& part : parts)
        storage.push_back(part.toUtf8());
    // For [start, end), gives one span for each part the range overlaps, cut to the overlap: a
    // byte view for a compact part, a UTF-16 view otherwise.
    ranges.spans = [parts, forms, &storage](qsizetype start, qsizetype end) {
        std::vector<PaneTextSpan> spans;
        qsizetype at = 0;
        for (qsizetype k = 0; k < parts.size(); at += parts[k].size(), ++k) {
            // from and to are the overlap in the part's own UTF-16 offsets. With parts of 4 and 5
            // units and the range [2, 7), part 0 gives 2..4 and part 1, starting at 4, gives 0..3.
            const qsizetype from = std::max(start, at) - at;
            const qsizetype to = std::min(end, at + parts[k].size()) - at;
            // A part wholly outside the range gives no span.
            if (from >= to)
                continue;
            if (forms[k] == QLatin1Char('c')) {
                // A UTF-16 offset becomes a byte offset as the UTF-8 length of the prefix before
                // it. In "é b\nc", offset 1 is byte 2, since é takes two bytes.
                const qsizetype first = parts[k].first(from).toUtf8().size();
                const qsizetype last = parts[k].first(to).toUtf8().size();
                spans.push_back({true, QByteArrayView(storage[size_t(k)]).sliced(first, last - first), {}});
            } else {
                spans.push_back({false, {}, QStringView(parts[k]).sliced(from, to - from)});
            }
        }
        return spans;
    };
    return ranges;
}

// Lists every entry of the folder, hidden ones included, so a leftover temporary file beside the
// target would show up.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Builds expected pane text from a literal that writes '|' for each pane break, so u"a|b" becomes
// a, a break, then b.
QString pane(const char16_t* text) {
    QString result = QString::fromUtf16(text);
    result.replace(QLatin1Char('|'), QChar(kPaneBreak));
    return result;
}

} // namespace

class TestPaneText : public QObject {
    Q_OBJECT

private slots:
    // SIGPIPE is ignored so that writing to a FIFO with no readers left returns an error instead
    // of ending the process. endlessPipeStopsAtCapacity needs this for its writer thread to stop.
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }
    void roundTripThroughPane_data();
    void roundTripThroughPane();
    void roundTripInPieces_data();
    void roundTripInPieces();
    void saveInPiecesStops_data();
    void saveInPiecesStops();
    void saveFromStoredRuns_data();
    void saveFromStoredRuns();
    void compactPiecesOfUtf8_data();
    void compactPiecesOfUtf8();
    void paneTextOfBytes_data();
    void paneTextOfBytes();
    void compactForm_data();
    void compactForm();
    void bothFormsSaveAlike_data();
    void bothFormsSaveAlike();
    void bothFormsDedupeAlike();
    void capacity_data();
    void capacity();
    void specialFiles_data();
    void specialFiles();
    void endlessPipeStopsAtCapacity();
};

// Each row gives a file and the bytes Save must give back for it under one code page. The two
// differ only where the breaks become CR LF.
void TestPaneText::roundTripThroughPane_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("saved");
    struct Tail {
        const char* codePage;
        const char* kind;
        QByteArray bytes;
    };
    // Byte runs that, as each kind names, do not decode to a character under their code page. Each
    // must come back unchanged after open and save.
    const Tail tails[] = {
        {"UTF-8", "invalid byte", "\xFF"},
        {"UTF-8", "cut sequence", "\xE4\xB8"},
        {"UTF-8", "GBK bytes", "\xD6\xD0\xCE"},
        {"windows-936", "lead byte", "\x81"},
        {"windows-936", "invalid byte", "\xFF"},
        {"GB18030", "cut four bytes", "\x81\x30\x81"},
        {"Shift_JIS", "lead byte", "\x82"},
        {"Big5", "lead byte", "\xA4"},
        {"windows-1252", "unassigned byte", "\x81"},
        {"UTF-16LE", "lone surrogate", QByteArray("\x00\xD8", 2)},
        {"UTF-16BE", "lone surrogate", QByteArray("\xDC\x00", 2)},
    };
    // Each tail gives three rows, one per break. The letter x and the breaks are encoded through
    // the code page, so the rows also hold for UTF-16, where each takes two bytes.
    for (const Tail& tail : tails) {
        const CodePage cp(tail.codePage);
        const QByteArray x = cp.encode(u"x");
        const QByteArray crLf = cp.encode(u"\r\n");
        for (const char16_t* breakText : {u"\r", u"\n", u"\r\n"}) {
            const QByteArray lineBreak = cp.encode(QStringView(breakText));
            // The break is named by comparing its encoded bytes, since breakText is a 16-bit
            // literal that %s cannot print.
            const char* breakName = lineBreak == cp.encode(u"\r") ? "CR" : lineBreak == crLf ? "CR LF" : "LF";
            // Each line ends in the tail, the last one at the end of the file.
            QTest::addRow("%s, %s before %s and at the end", tail.codePage, tail.kind, breakName)
                << tail.codePage << x + tail.bytes + lineBreak + x + tail.bytes + lineBreak + tail.bytes
                << x + tail.bytes + crLf + x + tail.bytes + crLf + tail.bytes;
        }
    }
    // Under UTF-8, the bytes of a GBK file keep their values through open and save, and its CR LF
    // breaks stay as they are.
    QTest::newRow("GBK file under UTF-8") << "UTF-8" << QByteArray("\xD6\xD0\xCE\xC4\r\n\xB1\xB1\xBE\xA9\r\n")
                                          << QByteArray("\xD6\xD0\xCE\xC4\r\n\xB1\xB1\xBE\xA9\r\n");
    // The paragraph separator's bytes and the bytes after the break come back as they were, while
    // the LF between them still becomes CR LF.
    QTest::newRow("paragraph separators under UTF-8")
        << "UTF-8" << QByteArray("a\xE2\x80\xA9\n\xEF\xB7\x90\xEF\xB7\x91")
        << QByteArray("a\xE2\x80\xA9\r\n\xEF\xB7\x90\xEF\xB7\x91");
    // Under an EBCDIC code page the break bytes are that page's own, so a lone break there also
    // saves as that page's CR LF.
    QTest::newRow("EBCDIC breaks") << "ibm-037" << QByteArray("\xC1\x25\xC2\x0D\x25\xC3")
                                   << QByteArray("\xC1\x0D\x25\xC2\x0D\x25\xC3");
}

// Opened and saved again, a file comes back byte for byte but for its breaks, which are CR LF.
void TestPaneText::roundTripThroughPane() {
    QFETCH(QString, codePage);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, saved);
    const CodePage cp(codePage.toStdString());
    // Pieces of 4 and 5 bytes cut inside characters and breaks, and kDecodePiece is the default
    // size. The same bytes must come back for every one of them.
    for (const qsizetype piece : {qsizetype(4), qsizetype(5), CodePage::kDecodePiece}) {
        const CompactText text = quorin::paneTextOfBytes(file, cp, kRoomy, piece);
        const auto bytes = fileBytesOfPaneText(text, cp);
        // The result must be bytes, not an Unrepresentable: whatever was opened from the file must
        // be savable again.
        QVERIFY(std::holds_alternative<QByteArray>(bytes));
        QCOMPARE(std::get<QByteArray>(bytes).toHex(' '), saved.toHex(' '));
        // The substituting save must give the same bytes, since nothing here needs a substitute.
        QCOMPARE(fileBytesOfPaneTextSubstituted(text, cp).toHex(' '), saved.toHex(' '));
    }
}

// Reuses the round-trip rows and adds files whose multi-byte characters sit on every line, so that
// small pieces cut through them.
void TestPaneText::roundTripInPieces_data() {
    roundTripThroughPane_data();
    QTest::newRow("GB18030 four-byte characters on every line")
        << "GB18030"
        << QByteArray("\x81\x30\x81\x30\n\x95\x32\x82\x36"
                      "a\r\n\x81\x30\x81\x30")
        << QByteArray("\x81\x30\x81\x30\r\n\x95\x32\x82\x36"
                      "a\r\n\x81\x30\x81\x30");
    QTest::newRow("UTF-8 four-byte characters and a cut one")
        << "UTF-8" << QByteArray("\xF0\x9F\x98\x80\n\xE4\xB8\xAD\xF0\x9F\r\n\xF0\x9F\x98\x80")
        << QByteArray("\xF0\x9F\x98\x80\r\n\xE4\xB8\xAD\xF0\x9F\r\n\xF0\x9F\x98\x80");
    // Each UTF-32 unit is four bytes. The two lone LFs, one unit each, save as CR LF pairs of
    // eight bytes, so 16 bytes become 24.
    QTest::newRow("UTF-32LE lines") << "UTF-32LE" << QByteArray("a\0\0\0\n\0\0\0\0\xF6\x01\0\n\0\0\0", 16)
                                    << QByteArray("a\0\0\0\r\0\0\0\n\0\0\0\0\xF6\x01\0\r\0\0\0\n\0\0\0", 24);
}

// Open cuts a file into pieces after line breaks and decodes each alone, Save encodes the pane's text
// in pieces cut after its breaks: whatever the size of the pieces, so wherever the cut would fall
// inside a character, the text and the file are those of the whole at once.
void TestPaneText::roundTripInPieces() {
    QFETCH(QString, codePage);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, saved);
    const CodePage cp(codePage.toStdString());
    // The whole file, decoded at once, is the reference for every piece size.
    const QString whole = quorin::paneTextOfBytes(file, cp, kRoomy).toString();
    const QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("saved.txt"));
    const QString opened = dir.filePath(QStringLiteral("opened.txt"));
    // The same bytes are written to disk so that paneTextPiecesOfFile and paneTextPiecesOfBytes
    // can be compared on one input.
    writeRaw(opened, file);
    const auto joinedOf = [](const std::vector<CompactText>& pieces) {
        QString joined;
        for (const CompactText& text : pieces)
            joined += text.toString();
        return joined;
    };
    // With pieces down to a single byte, cuts fall inside characters and between CR and LF.
    for (const qsizetype piece : {1, 2, 3, 5, 7}) {
        QCOMPARE(joinedOf(paneTextPiecesOfFile(opened, cp, kRoomy, piece)), whole);
        const std::vector<CompactText> pieces = paneTextPiecesOfBytes(file, cp, kRoomy, piece);
        const QString joined = joinedOf(pieces);
        QCOMPARE(joined, whole);
        // Cut after every line feed but one at the very end.
        if (piece == 1 && file.indexOf('\n') >= 0 && file.indexOf('\n') + cp.codeUnitBytes() < file.size())
            QVERIFY(pieces.size() > 1);
        // No value means that no character stopped the save. Both the stopping save (false) and
        // the substituting save (true) must write the expected bytes.
        QCOMPARE(writePaneTextFile(target, rangesOf(joined), cp, false, piece).has_value(), false);
        QCOMPARE(readRaw(target).toHex(' '), saved.toHex(' '));
        QCOMPARE(writePaneTextFile(target, rangesOf(joined), cp, true, piece).has_value(), false);
        QCOMPARE(readRaw(target).toHex(' '), saved.toHex(' '));
    }
}

// failingRange -1 means that no read fails. position and line give where the save should stop;
// they are not used in the failing row.
void TestPaneText::saveInPiecesStops_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("failingRange");
    QTest::addColumn<qsizetype>("position");
    QTest::addColumn<qsizetype>("line");
    // The emoji comes after 4 + 4 + 6 + 5 = 19 UTF-16 units. It sits on the fourth line, which the
    // row gives as 4.
    QTest::newRow("a character GBK cannot hold, three pieces on")
        << QString::fromUtf8("one\ntwo\nthree\nfour \U0001F600\nfive") << -1 << qsizetype(19) << qsizetype(4);
    QTest::newRow("a read failing in the third piece")
        << QStringLiteral("one\ntwo\nthree\nfour\nfive") << 2 << qsizetype(0) << qsizetype(0);
}

// A character the code page cannot hold, or a failure while the file is written, leaves the old file
// as it was and nothing beside it.
void TestPaneText::saveInPiecesStops() {
    QFETCH(QString, text);
    QFETCH(int, failingRange);
    QFETCH(qsizetype, position);
    QFETCH(qsizetype, line);
    const QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("old.txt"));
    writeRaw(target, "old content\r\n");
    PaneTextRanges ranges = rangesOf(text);
    // Counts the calls to the text callback. It is atomic so the count stays exact if ranges are
    // read from more than one thread.
    std::atomic<int> calls = 0;
    // The wrapped callback throws a UserError on the call whose zero-based index is failingRange,
    // so the save fails part way through.
    if (failingRange >= 0)
        ranges.text = [whole = ranges.text, &calls, failingRange](qsizetype start, qsizetype end) {
            if (calls++ == failingRange)
                throw UserError(QStringLiteral("Out of memory"));
            return whole(start, end);
        };
    const CodePage cp("windows-936");
    // The checks inside run only if the save returns. In the failing row the throw skips them, and
    // errorOf catches it.
    const QString error = errorOf([&] {
        const std::optional<Unrepresentable> stopped = writePaneTextFile(target, ranges, cp, false, 2);
        QVERIFY(stopped.has_value());
        QCOMPARE(stopped->position, position);
        QCOMPARE(stopped->line, line);
        QCOMPARE(stopped->character, char32_t(0x1F600));
    });
    QCOMPARE(error, failingRange >= 0 ? QStringLiteral("Out of memory") : QStringLiteral("<no error>"));
    // In both rows the old file keeps its bytes and no temporary file is left beside it.
    QCOMPARE(readRaw(target), QByteArray("old content\r\n"));
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("old.txt")});
}

// forms has one letter per part: 'c' stores that part compact, and any other letter stores it in
// UTF-16.
void TestPaneText::saveFromStoredRuns_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("forms");
    QTest::newRow("UTF-8, compact and UTF-16 runs, breaks on the borders")
        << "UTF-8"
        << QStringList{QStringLiteral("log 中文 a\n"), QStringLiteral("é b\nc"), QStringLiteral("\nd\n")}
        << "cwc";
    QTest::newRow("UTF-8, an astral character in a UTF-16 run")
        << "UTF-8" << QStringList{QStringLiteral("one\ntw"), QStringLiteral("o 😀\nthr"), QStringLiteral("ee")}
        << "cwc";
    // The row's name calls QChar(0xDCFF) the escape of an invalid byte. The path through stored
    // runs must treat it as the path through the text does.
    QTest::newRow("UTF-8, the escape of an invalid byte in a UTF-16 run")
        << "UTF-8"
        << QStringList{QStringLiteral("x\n"), QStringLiteral("y") + QChar(0xDCFF) + QStringLiteral("\n")}
        << "cw";
    QTest::newRow("UTF-8, two compact runs in a row")
        << "UTF-8" << QStringList{QStringLiteral("caf"), QStringLiteral("é\n\nz")} << "cc";
    QTest::newRow("GBK, what it cannot hold in a UTF-16 run")
        << "windows-936" << QStringList{QStringLiteral("中文\n"), QStringLiteral("a 😀\n")} << "cw";
}

// A file written from the pane's stored runs has the bytes of one written from its text, and stops
// at the same character where the code page cannot hold one, whatever the pieces.
void TestPaneText::saveFromStoredRuns() {
    QFETCH(QString, codePage);
    QFETCH(QStringList, parts);
    QFETCH(QString, forms);
    const CodePage cp(codePage.toStdString());
    const QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.txt"));
    const QString fromRuns = dir.filePath(QStringLiteral("runs.txt"));
    std::vector<QByteArray> storage;
    const PaneTextRanges withSpans = rangesWithSpansOf(parts, forms, storage);
    const PaneTextRanges withoutSpans = rangesOf(parts.join(QString()));
    // Each piece size runs both the stopping and the substituting save. Each runs once through
    // spans and once through the text callback alone.
    for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(5), kParallelEncodePiece}) {
        for (const bool substitute : {false, true}) {
            const std::optional<Unrepresentable> expected =
                writePaneTextFile(plain, withoutSpans, cp, substitute, piece);
            const std::optional<Unrepresentable> got =
                writePaneTextFile(fromRuns, withSpans, cp, substitute, piece);
            QCOMPARE(got.has_value(), expected.has_value());
            // When both saves stop, only the stop point is compared, not the files' contents.
            if (expected) {
                QCOMPARE(got->position, expected->position);
                QCOMPARE(got->line, expected->line);
                QCOMPARE(got->character, expected->character);
                continue;
            }
            QCOMPARE(readRaw(fromRuns).toHex(' '), readRaw(plain).toHex(' '));
        }
    }
}

// compact says whether the whole file, read as one piece, opens held as UTF-8.
void TestPaneText::compactPiecesOfUtf8_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("compact");
    QTest::newRow("CR LF, lone CR and a CR at the end") << QByteArray("a\r\nb\rc\r\n\r\rd\r") << true;
    QTest::newRow("byte order mark at the start of a line") << QByteArray("a line\n\xEF\xBB\xBF"
                                                                          "b\n")
                                                            << true;
    QTest::newRow("two- and three-byte characters, noncharacters")
        << QByteArray("caf\xC3\xA9 na\xC3\xAFve \xE4\xB8\xAD text\n\xEF\xBF\xBE\xEF\xBF\xBF and more\n")
        << true;
    QTest::newRow("a NUL byte") << QByteArray("a\0b\nc", 5) << true;
    // The false rows hold bytes the compact form does not take, as their names say, so those lines
    // go to the decoder.
    QTest::newRow("overlong forms") << QByteArray("a\xC0\x80\n\xE0\x80\x80\n\xC1\xBF") << false;
    QTest::newRow("encoded surrogate") << QByteArray("a\xED\xA0\x80\nb\n") << false;
    QTest::newRow("highest three-byte character before the surrogates")
        << QByteArray("a\xED\x9F\xBF\nb\n") << true;
    QTest::newRow("sequence cut by a break") << QByteArray("a\xE4\xB8\n\xAD\n") << false;
    QTest::newRow("line separator kept, paragraph separator escaped")
        << QByteArray("a\xE2\x80\xA8\nb\xE2\x80\xA9\n") << false;
    // Valid UTF-8 can still be false. Here three-byte characters fill the line, so the compact
    // form would take more room than UTF-16.
    QTest::newRow("mostly Chinese, larger compact")
        << QByteArray("\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\n") << false;
}

// A piece of UTF-8 that the compact form holds is taken as it is, not decoded: the same text as the
// decoder gives, in the same form, cut anywhere; what it does not hold goes to the decoder.
void TestPaneText::compactPiecesOfUtf8() {
    QFETCH(QByteArray, file);
    QFETCH(bool, compact);
    const CodePage cp("UTF-8");
    const CompactText whole = quorin::paneTextOfBytes(file, cp, kRoomy);
    const QTemporaryDir dir;
    const QString opened = dir.filePath(QStringLiteral("opened.txt"));
    writeRaw(opened, file);
    // The check below expects kParallelDecodePiece to read this file as a single piece.
    for (const qsizetype piece : {qsizetype(1), qsizetype(3), kParallelDecodePiece}) {
        const std::vector<CompactText> fromFile = paneTextPiecesOfFile(opened, cp, kRoomy, piece);
        QString joined;
        for (const CompactText& text : fromFile)
            joined += text.toString();
        QCOMPARE(joined, whole.toString());
        // Pieces of one form come joined.
        for (size_t k = 1; k < fromFile.size(); ++k)
            QVERIFY(fromFile[k].isUtf8() != fromFile[k - 1].isUtf8());
        if (piece == kParallelDecodePiece) {
            QCOMPARE(fromFile.size(), size_t(1));
            QCOMPARE(fromFile[0].isUtf8(), compact);
        }
        joined.clear();
        for (const CompactText& text : paneTextPiecesOfBytes(file, cp, kRoomy, piece))
            joined += text.toString();
        QCOMPARE(joined, whole.toString());
    }
    // Capacity errors must match as well: once with a limit of 2 lines, and once with one unit
    // fewer than the text's length.
    for (const PaneCapacity capacity :
         {PaneCapacity{kRoomy.units, 2}, PaneCapacity{whole.toString().size() - 1, kRoomy.lines}})
        QCOMPARE(errorOf([&] { paneTextPiecesOfFile(opened, cp, capacity); }),
                 errorOf([&] { quorin::paneTextOfBytes(file, cp, capacity); }));
}

void TestPaneText::paneTextOfBytes_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("piece");
    QTest::addColumn<QString>("text");
    // CR LF, a lone CR and a lone LF are each one pane break. The "\n\r" at the end is LF then CR,
    // so it gives two breaks.
    QTest::newRow("every break becomes the pane's")
        << "windows-936" << QByteArray("a\r\nb\rc\nd\n\r") << CodePage::kDecodePiece << pane(u"a|b|c|d||");
    // The 4-byte piece ends just after the CR. The LF that opens the next piece must still join it
    // into one break.
    QTest::newRow("CR LF cut between pieces")
        << "windows-936" << QByteArray("abc\r\ndef") << qsizetype(4) << pane(u"abc|def");
    // Each kept byte becomes one lone surrogate, 0xDC00 plus the byte's value, so 0xE2 gives
    // 0xDCE2.
    QTest::newRow("paragraph separator kept as bytes")
        << "UTF-8" << QByteArray("\xE2\x80\xA9") << CodePage::kDecodePiece
        << QString(QChar(0xDCE2)) + QChar(0xDC80) + QChar(0xDCA9);
    QTest::newRow("noncharacter kept as bytes")
        << "UTF-8" << QByteArray("a\xEF\xB7\x91") << qsizetype(4)
        << QStringLiteral("a") + QChar(0xDCEF) + QChar(0xDCB7) + QChar(0xDC91);
    // Here the breaks are two-byte units. CR LF and the lone LF each become one break.
    QTest::newRow("UTF-16LE breaks") << "UTF-16LE" << QByteArray("a\0\r\0\n\0b\0\n\0", 10)
                                     << CodePage::kDecodePiece << pane(u"a|b|");
    QTest::newRow("UTF-16LE separator kept as bytes")
        << "UTF-16LE" << QByteArray("\x29\x20", 2) << CodePage::kDecodePiece
        << QString(QChar(0xDC29)) + QChar(0xDC20);
}

void TestPaneText::paneTextOfBytes() {
    QFETCH(QString, codePage);
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, piece);
    QFETCH(QString, text);
    QCOMPARE(quorin::paneTextOfBytes(bytes, CodePage(codePage.toStdString()), kRoomy, piece).toString(),
             text);
}

// compact says whether the opened text is held as UTF-8.
void TestPaneText::compactForm_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("compact");
    QTest::newRow("ASCII") << "UTF-8" << QByteArray("https://example.com/a\r\nb\r\n") << true;
    QTest::newRow("log line with some Chinese")
        << "UTF-8" << QByteArray("2026-12-01 [INFO] worker-3: \xE7\x94\xA8\xE6\x88\xB7 id=42\n") << true;
    QTest::newRow("keywords, half Chinese, little smaller in UTF-8")
        << "UTF-8" << QByteArray("ab \xE5\x8C\x97\xE4\xBA\xAC\xE4\xB8\x8A\xE6\xB5\xB7 cd\n") << false;
    QTest::newRow("Chinese only, larger in UTF-8")
        << "windows-936" << QByteArray("\xD6\xD0\xCE\xC4\r\n") << false;
    QTest::newRow("Latin letters of a single-byte code page")
        << "windows-1252" << QByteArray("caf\xE9 cr\xE8me\r\n") << true;
    QTest::newRow("invalid byte kept as a lone surrogate") << "UTF-8" << QByteArray("ab\xFF\n") << false;
    QTest::newRow("paragraph separator kept as bytes") << "UTF-8" << QByteArray("a\xE2\x80\xA9 b") << false;
    QTest::newRow("astral character") << "UTF-8" << QByteArray("a \xF0\x9D\x92\x9C b\n") << false;
    // Empty text counts as compact.
    QTest::newRow("empty") << "UTF-8" << QByteArray() << true;
}

// Text that the compact form holds exactly and in less room comes from a file in that form, and
// stands for the same text as UTF-16 would.
void TestPaneText::compactForm() {
    QFETCH(QString, codePage);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, compact);
    const CodePage cp(codePage.toStdString());
    const CompactText text = quorin::paneTextOfBytes(bytes, cp, kRoomy);
    QCOMPARE(text.isUtf8(), compact);
    // The reference is the code page's own decoding, with CR LF folded into LF.
    QString expected = cp.decode(bytes);
    expected.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Skipped when the decoding holds a paragraph separator, since the pane keeps its bytes as
    // escapes where the decoder gives the character.
    if (!expected.contains(QChar(0x2029)))
        QCOMPARE(text.toString(), expected);
    // The text must equal a CompactText built from its own UTF-16, so the two forms of one text
    // compare equal.
    QVERIFY(text == CompactText(text.toString()));
}

void TestPaneText::bothFormsSaveAlike_data() {
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QString>("text");
    // Past the piece in which compact text goes to other code pages, so that a piece is cut.
    const QString manyLines = QStringLiteral("line of a log, caf\u00E9 \u4E2D\u6587 7\n").repeated(200000);
    // Each code page gets the same three texts: short, long, and long with an extra line at the
    // end.
    for (const char* codePage : {"UTF-8", "windows-936", "windows-1252", "UTF-16LE"}) {
        QTest::addRow("%s, breaks and accents", codePage)
            << codePage << QStringLiteral("a\nb caf\u00E9\n\nc");
        QTest::addRow("%s, many lines", codePage) << codePage << manyLines;
        QTest::addRow("%s, what it cannot hold late in a long text", codePage)
            << codePage << manyLines + QStringLiteral("x\u20AC\u0E01y\n");
    }
}

// Save writes compact text as it writes the same text in UTF-16: the same bytes, and the same
// character, offset and line where the code page cannot hold one.
void TestPaneText::bothFormsSaveAlike() {
    QFETCH(QString, codePage);
    QFETCH(QString, text);
    const CodePage cp(codePage.toStdString());
    const CompactText compact = compactOf(text);
    const auto fromCompact = fileBytesOfPaneText(compact, cp);
    const auto fromUtf16 = fileBytesOfPaneText(QStringView(text), cp);
    // Both results must hold the same alternative, either bytes or an Unrepresentable.
    QCOMPARE(fromCompact.index(), fromUtf16.index());
    if (const auto* bad = std::get_if<Unrepresentable>(&fromUtf16)) {
        const auto& compactBad = std::get<Unrepresentable>(fromCompact);
        QCOMPARE(compactBad.position, bad->position);
        QCOMPARE(compactBad.line, bad->line);
        QCOMPARE(compactBad.character, bad->character);
    } else {
        QVERIFY(std::get<QByteArray>(fromCompact) == std::get<QByteArray>(fromUtf16));
    }
    // The substituting save, which gives bytes only, must agree as well.
    QVERIFY(fileBytesOfPaneTextSubstituted(compact, cp) ==
            fileBytesOfPaneTextSubstituted(QStringView(text), cp));
}

// The button runs the engine's byte path on compact text: the same lines kept, in the same order,
// first spellings staying, as on the same text in UTF-16.
void TestPaneText::bothFormsDedupeAlike() {
    // The lines include spellings a collator may rank equal (case, accents, ß against SS), a
    // repeated "b", an empty line, a leading space and a trailing no-break space.
    const QString text =
        QStringLiteral("b\nApple\napple\n\u00C9t\u00E9\n\u00E9t\u00E9\nStra\u00DFe\nSTRASSE\n"
                       "\u5317\u4EAC\n\n a\n\u4E0A\u6D77 log\nb\nzz\u00A0\n");
    const LineCollator collator("zh_CN");
    const CompactText compact = compactOf(text);
    const CodePage utf8("UTF-8");
    const CompactText fromCompact = distinctPaneLines(compact, utf8, collator);
    const CompactText fromUtf16 = distinctPaneLines(CompactText(text), utf8, collator);
    // The output keeps the input's form: compact in, compact out; UTF-16 in, UTF-16 out.
    QVERIFY(fromCompact.isUtf8());
    QVERIFY(!fromUtf16.isUtf8());
    QCOMPARE(fromCompact.toString(), fromUtf16.toString());
    // The UTF-16 result also matches distinctLines run on the plain string with LF breaks.
    QCOMPARE(fromUtf16.toString(), distinctLines(text, collator, u"\n"));
    QCOMPARE(lineCount(compact), lineCount(QStringView(text)));
}

// Every row runs against a capacity of 10 units and 4 lines, the values capacity() passes.
void TestPaneText::capacity_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("piece");
    QTest::addColumn<bool>("fits");
    const QByteArray ten("0123456789");
    // Ten bytes fill the 10 units exactly.
    QTest::newRow("full to the unit") << ten << qsizetype(4) << true;
    QTest::newRow("one unit over") << ten + "a" << CodePage::kDecodePiece << false;
    // Twenty bytes read 4 at a time first pass 10 units in the third piece, so the running count
    // must carry across pieces.
    QTest::newRow("over in a later piece") << ten + ten << qsizetype(4) << false;
    // Three CR LF breaks are three units, and seven letters make 10. The three breaks also give
    // four lines, just at the limit.
    QTest::newRow("CR LF is one unit") << QByteArray("\r\n").repeated(3) + "abcdefg" << qsizetype(4) << true;
    // Four lines reach the limit. A break after d would open a fifth line.
    QTest::newRow("last line allowed") << QByteArray("a\nb\nc\nd") << CodePage::kDecodePiece << true;
    QTest::newRow("one line over") << QByteArray("a\nb\nc\nd\n") << CodePage::kDecodePiece << false;
}

// Within the capacity the text opens; beyond it, in units or in lines, the error comes at once.
void TestPaneText::capacity() {
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, piece);
    QFETCH(bool, fits);
    const CodePage cp("windows-936");
    // The same bytes are then opened from a file, which must give the same error text or the same
    // marker.
    const QString error = errorOf([&] { quorin::paneTextOfBytes(bytes, cp, {10, 4}, piece); });
    QCOMPARE(error, fits ? QStringLiteral("<no error>") : QStringLiteral("Text exceeds memo capacity"));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("f.txt"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    QCOMPARE(errorOf([&] { paneTextOfFile(file, cp, {10, 4}, piece); }), error);
}

void TestPaneText::specialFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    // /dev/zero never ends, so only the unit capacity can stop the read.
    QTest::newRow("endless device") << "/dev/zero"
                                    << "Text exceeds memo capacity";
    QTest::newRow("empty device") << "/dev/null"
                                  << "<no error>";
    // The FIFO is opened while no one writes to it. The read must end with empty text instead of
    // blocking.
    QTest::newRow("FIFO with no writer") << "fifo"
                                         << "<no error>";
}

// Read no further than the capacity, and never waiting for a writer that is not there.
void TestPaneText::specialFiles() {
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QString name = kind;
    if (kind == QLatin1String("fifo")) {
        name = dir.filePath(kind);
        QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
    }
    // Starts as a non-empty marker, so an empty result shows that the call assigned it.
    CompactText text(QStringLiteral("<unset>"));
    QCOMPARE(errorOf([&] { text = paneTextOfFile(name, CodePage("windows-936"), {1000, 100}); }), error);
    if (error == QLatin1String("<no error>"))
        QCOMPARE(text.toString(), QString());
}

void TestPaneText::endlessPipeStopsAtCapacity() {
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // A reader that never reads keeps the writer from failing until the pane's reading is over.
    const int idleReader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open(fifo.constData(), O_WRONLY);
    QVERIFY(idleReader >= 0 && writer >= 0);
    // The thread writes until a write fails, which happens only after the last reader closes. With
    // SIGPIPE ignored, that failure comes back as an error return.
    std::thread writing([writer] {
        const QByteArray line("endless\n");
        while (::write(writer, line.constData(), static_cast<std::size_t>(line.size())) > 0) {
        }
        ::close(writer);
    });
    const QString error = errorOf([&] {
        // Lines of "endless" and a break reach 5000 units long before the 1 << 20 line limit, so
        // the unit limit is what must stop the read.
        paneTextOfFile(QFile::decodeName(fifo), CodePage("windows-936"), {5000, 1 << 20});
    });
    ::close(idleReader);
    writing.join();
    QCOMPARE(error, QStringLiteral("Text exceeds memo capacity"));
}

// Runs the tests without a QApplication object.
QTEST_APPLESS_MAIN(TestPaneText)
#include "tst_panetext.moc"
