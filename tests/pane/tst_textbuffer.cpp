/*
 * Checks TextBuffer snapshots against plain QString copies of the same text, across the two forms
 * a chunk can store: compact UTF-8 (CompactText) and UTF-16. Each test builds a buffer by reset or
 * replace. compareWithString then runs every lookup a snapshot offers against the reference
 * string: length, whole text, single units, spans and line lengths, plus compareLines from
 * randomedits.h. The data-driven tests pair each row with the form its chunk is expected to take.
 * The random tests let playRandomEdits apply a long series of edits to the buffer and the string
 * in step.
 */
#include <functional>
#include <random>

#include <QTest>

#include "TextBuffer.h"
#include "randomedits.h"

using namespace quorin;
using namespace quorin::pane;

namespace {

// Large enough for an insertion to keep a chunk of its own, as a paste does.
QString pasteSized(const QString& line) {
    return line.repeated(70000 / line.size() + 1);
}

CompactText compactOf(const QString& text) {
    const CompactText compact = CompactText::encode(text);
    // Meant only for text that encodes to the compact UTF-8 form; the assert stops any other
    // input, and empty text passes whichever form it gets.
    Q_ASSERT(compact.isUtf8() || text.isEmpty());
    return compact;
}

// Every lookup of the snapshot against the plain string it stands for.
void compareWithString(const TextSnapshot& text, const QString& reference) {
    // Three whole-text views come first: the length, the text read as UTF-16, and the compact
    // encoding read back, which must agree whichever form the chunks store.
    QCOMPARE(text.length(), reference.size());
    QCOMPARE(text.toString(), reference);
    QCOMPARE(text.compact().toString(), reference);
    compareLines(text, reference);
    // A QCOMPARE returns only from the function it is written in, so a failure inside compareLines
    // would otherwise let the loop below add one failure per unit of a paste-sized text.
    if (QTest::currentTestFailed())
        return;
    for (qsizetype i = 0; i < reference.size(); ++i)
        QCOMPARE(text.at(i), reference.at(i));
    // The stored runs of a range, views of the chunks, read the range's text.
    const auto throughSpans = [&](qsizetype start, qsizetype end) {
        QString joined;
        text.forEachSpan(start, end, [&](const TextSpan& span) {
            joined += span.isUtf8 ? QString::fromUtf8(span.utf8) : span.utf16.toString();
        });
        return joined;
    };
    QCOMPARE(throughSpans(0, reference.size()), reference);
    // Seven-unit windows start at about 65 places, the step being a sixty-fourth of the length but
    // at least 1: 200 units give starts 0, 3, 6 and on to 198. Windows near the end reach past it,
    // and mid clamps, so the spans must clamp the same way.
    for (qsizetype from = 0; from <= reference.size(); from += std::max<qsizetype>(1, reference.size() / 64))
        QCOMPARE(throughSpans(from, from + 7), reference.mid(from, 7));
    // The lengths of the lines, from each line on, with no search per line.
    const QStringList lines = reference.split(QLatin1Char('\n'));
    for (qsizetype first : {qsizetype(0), text.lineCount() / 2, text.lineCount() - 1}) {
        QList<qsizetype> lengths;
        text.forEachLineLength(first, text.lineCount(), [&](qsizetype length) { lengths << length; });
        // split gives one piece more than there are line feeds, so this also checks that lineCount
        // counts the empty line after a trailing feed.
        QCOMPARE(lengths.size(), lines.size() - first);
        for (qsizetype k = 0; k < lengths.size(); ++k)
            QCOMPARE(lengths[k], lines[first + k].size());
    }
}

} // namespace

// Each slot ending in _data fills the table of the slot with the same name without it; QtTest runs
// that test once per row.
class TestTextBuffer : public QObject {
    Q_OBJECT

private slots:
    void chunkForm_data();
    void chunkForm();
    void editsAcrossForms_data();
    void editsAcrossForms();
    void indexedInParts_data();
    void indexedInParts();
    void spansAcrossChunks_data();
    void spansAcrossChunks();
    void wholeCompactTextIsShared();
    void randomEditsOnCompactText();
    void sharedEndsBoundEachEdit();
};

void TestTextBuffer::chunkForm_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("compact");
    QTest::newRow("ASCII") << QStringLiteral("https://www.example.com/path?id=42\n") << true;
    QTest::newRow("Latin letters among ASCII")
        << QStringLiteral("Le café est très bon, merci beaucoup pour tout.\n") << true;
    // Six Chinese characters in a mostly ASCII line are enough for the row to expect UTF-16.
    QTest::newRow("log lines with Chinese, left to Open and the button")
        << QStringLiteral("2026-12-01 08:00:00.123 [INFO] worker-3: 用户登录成功 id=42\n") << false;
    QTest::newRow("Chinese, larger in UTF-8") << QStringLiteral("北京上海广州深圳\n") << false;
    // These letters take two bytes in UTF-8 as in UTF-16, so compact storage would save nothing.
    QTest::newRow("Latin letters only, no smaller") << QStringLiteral("éèêëàâäîïôöùûüç") << false;
    QTest::newRow("astral character") << QStringLiteral("ok 𝒜 ok\n") << false;
    QTest::newRow("paragraph separator") << QStringLiteral("one\u2029two\n") << false;
    // A low surrogate with no high one before it has no UTF-8 encoding, so only UTF-16 gives it
    // back unchanged.
    QTest::newRow("lone surrogate") << QStringLiteral("ab") + QChar(0xDC80) + QStringLiteral("cd\n") << false;
}

// A paste-sized insertion keeps the compact form where that holds it exactly and nearly every
// character is ASCII, so that encoding it costs the paste little.
void TestTextBuffer::chunkForm() {
    QFETCH(QString, line);
    QFETCH(bool, compact);
    const QString big = pasteSized(line);
    TextBuffer buffer;
    buffer.replace(0, 0, big);
    QCOMPARE(buffer.current()->compact().isUtf8(), compact);
    compareWithString(*buffer.current(), big);
}

void TestTextBuffer::editsAcrossForms_data() {
    QTest::addColumn<qsizetype>("position");
    QTest::addColumn<qsizetype>("removed");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<bool>("compact");
    QTest::newRow("Chinese typed into a Latin line")
        << qsizetype(3) << qsizetype(0) << QStringLiteral("中") << true;
    QTest::newRow("accent typed at the start") << qsizetype(0) << qsizetype(0) << QStringLiteral("é") << true;
    QTest::newRow("break typed at the end") << qsizetype(17) << qsizetype(0) << QStringLiteral("\n") << true;
    QTest::newRow("a break replaced by Chinese")
        << qsizetype(5) << qsizetype(1) << QStringLiteral("文") << true;
    // Units 2 to 10, "pha\nbeta ", go, leaving "alcafé\nÿ".
    QTest::newRow("across two lines removed") << qsizetype(2) << qsizetype(9) << QString() << true;
    QTest::newRow("astral character typed") << qsizetype(8) << qsizetype(0) << QStringLiteral("𝒜") << false;
    QTest::newRow("paragraph separator typed")
        << qsizetype(8) << qsizetype(0) << QStringLiteral("\u2029") << false;
}

// An edit splits a compact chunk around typed UTF-16: lookups cross the piece boundaries, and the
// whole text comes back compact unless the edit brought in what the compact form cannot hold.
void TestTextBuffer::editsAcrossForms() {
    QFETCH(qsizetype, position);
    QFETCH(qsizetype, removed);
    QFETCH(QString, inserted);
    QFETCH(bool, compact);
    // 17 units: "alpha" and its feed take 0 to 5, "beta café" 6 to 14, the feed 15 and ÿ 16, so
    // position 17 is the end.
    QString reference = QStringLiteral("alpha\nbeta café\nÿ");
    TextBuffer buffer;
    buffer.reset(compactOf(reference));
    const SnapshotPtr before = buffer.current();
    buffer.replace(position, removed, inserted);
    reference.replace(position, removed, inserted);
    // Every row splits the original chunk, the pure removal too, so lookups must cross a piece
    // boundary.
    QVERIFY(buffer.current()->pieceCount() > 1);
    compareWithString(*buffer.current(), reference);
    QCOMPARE(buffer.current()->compact().isUtf8(), compact);
    // mid is taken from every start, the end included, where the window shrinks to nothing.
    for (qsizetype from = 0; from <= reference.size(); ++from)
        QCOMPARE(buffer.current()->mid(from, 7), reference.mid(from, 7));
    // The snapshot held for undo still reads its own text.
    compareWithString(*before, QStringLiteral("alpha\nbeta café\nÿ"));
    QVERIFY(before->compact().isUtf8());
}

void TestTextBuffer::indexedInParts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("compact");
    const QString mixed = QStringLiteral("Le café\nest très\n\nbon 中文 ok\n").repeated(9);
    QTest::newRow("compact, accents, Chinese and breaks") << mixed << true;
    QTest::newRow("compact, a break at the very end and start") << QStringLiteral("\n") + mixed << true;
    QTest::newRow("compact, no break") << QStringLiteral("é中a").repeated(50) << true;
    // 𝒜 is two UTF-16 units, so a part size of 1 cuts between the halves of each pair.
    QTest::newRow("UTF-16, astral characters and breaks") << QStringLiteral("x𝒜\n\ny").repeated(40) << false;
}

// A chunk indexed in parts, each on a thread of its own in any order, finds every line and unit
// where one indexed in one pass does, wherever the parts are cut.
void TestTextBuffer::indexedInParts() {
    QFETCH(QString, text);
    QFETCH(bool, compact);
    // Runs the parts one at a time from the last to the first, so no part can rely on work done
    // for an earlier one.
    const auto backwards = [](std::size_t count, const std::function<void(std::size_t)>& f) {
        for (std::size_t k = count; k-- > 0;)
            f(k);
    };
    const auto serial =
        compact ? std::make_shared<TextChunk>(compactOf(text).utf8()) : std::make_shared<TextChunk>(text);
    // The small sizes cut inside multi-unit characters and next to line feeds; 1 << 20 is larger
    // than any row's text.
    for (const qsizetype partSize : {1, 2, 3, 5, 64, 100, 1 << 20}) {
        auto chunk = compact ? std::make_shared<TextChunk>(compactOf(text).utf8(), backwards, partSize)
                             : std::make_shared<TextChunk>(text, backwards, partSize);
        QCOMPARE(chunk->size(), serial->size());
        QVERIFY(chunk->breaks == serial->breaks);
        // byteOffset is checked at every unit index, the end included. Each "é中a" takes 6 bytes in
        // UTF-8 for 3 units, so a misplaced cut would shift every later offset.
        if (compact)
            for (qsizetype i = 0; i <= text.size(); ++i)
                QCOMPARE(chunk->byteOffset(i), serial->byteOffset(i));
        TextBuffer buffer;
        buffer.reset({std::move(chunk)});
        compareWithString(*buffer.current(), text);
        if (QTest::currentTestFailed())
            return;
    }
}

void TestTextBuffer::spansAcrossChunks_data() {
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("forms"); // c for a compact chunk, w for UTF-16, one a part
    QTest::addColumn<qsizetype>("start");
    QTest::addColumn<qsizetype>("end");
    QTest::addColumn<QString>("spanForms");
    // In units, the first part takes 0 to 5, the second 5 to 10 (𝒜 is two units) and the third 10
    // to 13; each row's span forms follow from where start and end fall.
    const QStringList three{QStringLiteral("ab\n中文"), QStringLiteral("x𝒜\ny"), QStringLiteral("é\nz")};
    QTest::newRow("inside one compact chunk") << three << "cwc" << qsizetype(1) << qsizetype(4) << "c";
    QTest::newRow("inside one UTF-16 chunk") << three << "cwc" << qsizetype(6) << qsizetype(9) << "w";
    QTest::newRow("from a compact chunk into a UTF-16 one")
        << three << "cwc" << qsizetype(3) << qsizetype(7) << "cw";
    QTest::newRow("over all three, ends inside the outer ones")
        << three << "cwc" << qsizetype(4) << qsizetype(11) << "cwc";
    // 5 and 10 are exactly the middle chunk's ends, so the outer chunks must give no empty spans.
    QTest::newRow("on the borders exactly") << three << "cwc" << qsizetype(5) << qsizetype(10) << "w";
    QTest::newRow("two compact chunks in a row")
        << QStringList{QStringLiteral("one\n"), QStringLiteral("twö\n")} << "cc" << qsizetype(2)
        << qsizetype(7) << "cc";
    QTest::newRow("empty range") << three << "cwc" << qsizetype(4) << qsizetype(4) << "";
    // 99 is far past the length of 13, so the spans stop at the end: the rest of the middle chunk
    // from 9, then all of the last one.
    QTest::newRow("past the end, clamped") << three << "cwc" << qsizetype(9) << qsizetype(99) << "wc";
}

// The stored runs of a range are views of the chunks in the form each stores: Save writes a file
// from them without widening compact text.
void TestTextBuffer::spansAcrossChunks() {
    QFETCH(QStringList, parts);
    QFETCH(QString, forms);
    QFETCH(qsizetype, start);
    QFETCH(qsizetype, end);
    QFETCH(QString, spanForms);
    std::vector<std::shared_ptr<TextChunk>> chunks;
    for (qsizetype k = 0; k < parts.size(); ++k)
        chunks.push_back(forms[k] == QLatin1Char('c')
                             ? std::make_shared<TextChunk>(compactOf(parts[k]).utf8())
                             : std::make_shared<TextChunk>(parts[k]));
    TextBuffer buffer;
    buffer.reset(std::move(chunks));
    const QString whole = parts.join(QString());
    QString joined;
    QString seen;
    buffer.current()->forEachSpan(start, end, [&](const TextSpan& span) {
        seen += span.isUtf8 ? QLatin1Char('c') : QLatin1Char('w');
        joined += span.isUtf8 ? QString::fromUtf8(span.utf8) : span.utf16.toString();
    });
    QCOMPARE(seen, spanForms);
    QCOMPARE(joined, whole.mid(start, end - start));
    compareWithString(*buffer.current(), whole);
}

void TestTextBuffer::wholeCompactTextIsShared() {
    const CompactText text = compactOf(pasteSized(QStringLiteral("line of log text 中文\n")));
    TextBuffer buffer;
    buffer.reset(text);
    const CompactText back = buffer.current()->compact();
    QVERIFY(back.isUtf8());
    // Equal data pointers show that the snapshot hands back the very bytes it was given, with no
    // copy or re-encoding.
    QCOMPARE(back.utf8().constData(), text.utf8().constData());
    compareWithString(*buffer.current(), text.toString());
}

void TestTextBuffer::randomEditsOnCompactText() {
    // Compact chunks, typed UTF-16 and large insertions of either form, against a plain string.
    const RandomEdits edits{20261217,
                            300,
                            QStringLiteral("alpha\nbeta\n\ngamma café"),
                            compactOf,
                            QStringLiteral("ab\n\n中é "),
                            4,
                            9,
                            {pasteSized(QStringLiteral("https://example.com/café/index.html\n")),
                             pasteSized(QStringLiteral("北京\n")), pasteSized(QStringLiteral("log 中 x\n"))},
                            41,
                            97};
    playRandomEdits(edits, [](const TextSnapshot& text, const QString& reference, std::mt19937& random) {
        QCOMPARE(text.toString(), reference);
        QCOMPARE(text.compact().toString(), reference);
        // from may equal the length; there mid is empty and at has nothing to read, hence the
        // guard.
        const qsizetype from = random() % (reference.size() + 1);
        QCOMPARE(text.mid(from, 100), reference.mid(from, 100));
        if (from < reference.size())
            QCOMPARE(text.at(from), reference.at(from));
        // Line k starts one past the k-th line feed of the reference, found by walking indexOf.
        const qsizetype line = random() % text.lineCount();
        qsizetype start = 0;
        for (qsizetype k = 0; k < line; ++k)
            start = reference.indexOf(QLatin1Char('\n'), start) + 1;
        QCOMPARE(text.lineStart(line), start);
        // The end of a line, just before its feed, must belong to that line and not the next.
        QCOMPARE(text.lineOf(text.lineEnd(line)), line);
    });
}

void TestTextBuffer::sharedEndsBoundEachEdit() {
    // What two snapshots surely share at either end is the same text, and leaves out the edit between
    // them; right after a whole text is taken, exactly the text on either side of the edit.
    std::mt19937 random(31);
    // 14 units repeated 5001 times: 70014 units to start with.
    QString reference = pasteSized(QStringLiteral("one two three\n"));
    TextBuffer buffer;
    buffer.reset(reference);
    for (int round = 0; round < 300; ++round) {
        const SnapshotPtr before = buffer.current();
        const qsizetype position = random() % (reference.size() + 1);
        // Half the rounds remove nothing. The others remove a random count no larger than what
        // lies after position, then capped at 49 by the modulo.
        const qsizetype removed = random() % 2 ? random() % (reference.size() - position + 1) % 50 : 0;
        QString inserted = QString(int(random() % 3), QLatin1Char('x'));
        if (round % 37 == 36)
            inserted = pasteSized(QStringLiteral("pasted\n"));
        if (removed == 0 && inserted.isEmpty())
            inserted = QStringLiteral("y");
        // Rounds 0, 29, 58 and on restart from one whole text, where the shared ends are known
        // exactly.
        const bool fresh = round % 29 == 0;
        if (fresh) {
            buffer.reset(reference);
            const SnapshotPtr whole = buffer.current();
            buffer.replace(position, removed, inserted);
            const auto [prefix, suffix] = whole->sharedEnds(*buffer.current());
            // At round 0, position 100 with 10 removed must give a prefix of 100 and a suffix of
            // 70014 - 110 = 69904.
            QCOMPARE(prefix, position);
            QCOMPARE(suffix, reference.size() - position - removed);
        } else {
            buffer.replace(position, removed, inserted);
        }
        const TextSnapshot& after = *buffer.current();
        const QString old = reference;
        reference.replace(position, removed, inserted);
        if (fresh)
            continue;
        for (const auto& [from, to, fromText, toText] : {std::tuple(before.get(), &after, old, reference),
                                                         std::tuple(&after, before.get(), reference, old)}) {
            const auto [prefix, suffix] = from->sharedEnds(*to);
            // The two ends together fit in the shorter text, so they cannot overlap.
            QVERIFY(prefix + suffix <= std::min(fromText.size(), toText.size()));
            QCOMPARE(fromText.left(prefix), toText.left(prefix));
            QCOMPARE(fromText.right(suffix), toText.right(suffix));
        }
        const auto [prefix, suffix] = before->sharedEnds(after);
        // Without a fresh reset the ends may fall short of the edit, but never reach into it.
        QVERIFY(prefix <= position);
        QVERIFY(suffix <= old.size() - position - removed);
    }
}

// QTEST_APPLESS_MAIN runs the tests with no QApplication, as nothing here needs widgets or events.
QTEST_APPLESS_MAIN(TestTextBuffer)
#include "tst_textbuffer.moc"
