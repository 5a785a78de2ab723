// Long lines are laid out in parts cut at break opportunities: what the user sees and does across a
// cut must be what a line laid out whole gives, and the scroll bar and the wheel go by rows through
// lines taller than the view.
#include <random>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QWheelEvent>

#include "TextPane.h"

using quorin::pane::RowLayout;
using quorin::pane::TextPane;

namespace {

constexpr qsizetype kCut = RowLayout::kSegment;

QString latinWords(qsizetype characters, unsigned seed) {
    std::mt19937 random(seed);
    QString line;
    while (line.size() < characters) {
        for (int length = 1 + int(random() % 9); length > 0; --length)
            line += QChar(char16_t(u'a' + random() % 26));
        line += QLatin1Char(' ');
    }
    line.truncate(characters);
    return line;
}

QString repeatedToLength(const QString& unit, qsizetype characters) {
    QString line;
    while (line.size() < characters)
        line += unit;
    line.truncate(characters);
    return line;
}

// The rows that a whole line laid out at the pane's width takes, to compare the parts' rows with.
int wholeLineRows(const TextPane& pane, const QString& line) {
    QTextLayout layout(line, pane.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(line.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    int rows = 0;
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine(), ++rows)
        row.setLineWidth(pane.viewport()->width() - 2 * RowLayout::kMargin);
    layout.endLayout();
    return rows;
}

void turnWheel(TextPane& pane, int notches) {
    const QPoint inside(20, 20);
    QWheelEvent wheel(inside, pane.viewport()->mapToGlobal(inside), QPoint(),
                      QPoint(0, -notches * QWheelEvent::DefaultDeltasPerStep), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(pane.viewport(), &wheel);
}

} // namespace

class TestLongLines : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rowsEndOnlyWhereTheLineMayWrap_data();
    void rowsEndOnlyWhereTheLineMayWrap();
    void rowsAreThoseOfTheWholeLine_data();
    void rowsAreThoseOfTheWholeLine();
    void caretMovesAcrossACut_data();
    void caretMovesAcrossACut();
    void wordMovesSeeAcrossTheCuts_data();
    void wordMovesSeeAcrossTheCuts();
    void upAndDownKeepTheColumnAcrossACut();
    void clicksFindEachPositionAroundACut();
    void doubleClickSelectsTheWordInALongLine();
    void accessibleTextOfALongLine();
    void editsAndUndoAtACut_data();
    void editsAndUndoAtACut();
    void randomEditsKeepTheRowsWhole();
    void selectionIsPaintedAcrossACut();
    void preeditShowsAtTheCaretPastACut();
    void scrollBarGoesThroughEveryRow_data();
    void scrollBarGoesThroughEveryRow();
    void wheelGoesThroughALongLine();
    void barAtItsEndShowsTheEnd_data();
    void barAtItsEndShowsTheEnd();
    void viewAfterSelectingToTheEnd_data();
    void viewAfterSelectingToTheEnd();
    void viewKeepsItsTopAcrossANewBreak_data();
    void viewKeepsItsTopAcrossANewBreak();

private:
    /// Checks that the rows from `from` to `to` tile the text, each ends at a break opportunity of the
    /// whole line and none is empty; returns the number of rows.
    int checkRows(qsizetype from, qsizetype to);
    void showTopAt(qsizetype position);

    std::unique_ptr<TextPane> m_pane;
};

void TestLongLines::init() {
    m_pane = std::make_unique<TextPane>();
    m_pane->setFixedSize(260, 160);
    m_pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pane.get()));
    m_pane->activateWindow();
    m_pane->setFocus();
}

void TestLongLines::cleanup() {
    m_pane.reset();
}

int TestLongLines::checkRows(qsizetype from, qsizetype to) {
    const QString text = m_pane->text();
    const qsizetype line = m_pane->lineOfPosition(from);
    const qsizetype lineStart = m_pane->lineStartPosition(line);
    const qsizetype lineEnd = m_pane->lineEndPosition(line);
    const QString lineText = text.mid(lineStart, lineEnd - lineStart);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, lineText);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, lineText);
    auto [start, end] = m_pane->rowBounds(from);
    int rows = 0;
    for (; start < std::min(to, lineEnd); std::tie(start, end) = m_pane->rowBounds(end)) {
        ++rows;
        if (end <= start)
            qFatal("an empty row at %lld", static_cast<long long>(start));
        if (end >= lineEnd)
            break;
        // A word longer than a row wraps anywhere; else only at a break opportunity.
        breaks.setPosition(end - lineStart);
        graphemes.setPosition(end - lineStart);
        const qsizetype wordFrom = lineText.lastIndexOf(QLatin1Char(' '), end - lineStart - 1);
        const bool inLongWord = end - lineStart - wordFrom > 20;
        if (!breaks.isAtBoundary() && !(inLongWord && graphemes.isAtBoundary())) {
            QTest::qFail(qPrintable(QStringLiteral("a row ends at %1, no break opportunity: \"%2|%3\"")
                                        .arg(end)
                                        .arg(text.mid(end - 10, 10), text.mid(end, 10))),
                         __FILE__, __LINE__);
            return -1;
        }
    }
    return rows;
}

void TestLongLines::showTopAt(qsizetype position) {
    m_pane->setSelection(m_pane->textLength(), m_pane->textLength());
    m_pane->setSelection(position, position);
    QApplication::processEvents();
}

void TestLongLines::rowsEndOnlyWhereTheLineMayWrap_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("words joined by spaces") << latinWords(9 * kCut + 123, 7);
    QTest::newRow("Chinese without spaces")
        << repeatedToLength(QString::fromUtf8("中文的句子没有空格也要在字与字之间换行，"), 5 * kCut);
    QTest::newRow("one word without a break opportunity") << QString(6 * kCut, QLatin1Char('q'));
    QTest::newRow("right-to-left words")
        << repeatedToLength(QString::fromUtf8("שלום עולם ומה נשמע "), 5 * kCut);
    QTest::newRow("astral characters and combining marks")
        << repeatedToLength(QString::fromUtf8("😀😀e\u0301e\u0301 𝒜𝒜𝒜 "), 5 * kCut);
}

void TestLongLines::rowsEndOnlyWhereTheLineMayWrap() {
    QFETCH(QString, line);
    m_pane->setPlainText(QStringLiteral("before\n") + line + QStringLiteral("\nafter"));
    const qsizetype start = m_pane->lineStartPosition(1);
    const int rows = checkRows(start, start + line.size());
    QVERIFY(rows > 0);
    // A part's last row may end short of the width, where the whole line would have gone on: at most
    // one row more for each cut.
    const int whole = wholeLineRows(*m_pane, line);
    QVERIFY2(rows >= whole && rows <= whole + line.size() / (kCut / 2),
             qPrintable(QStringLiteral("%1 rows, %2 laid out whole").arg(rows).arg(whole)));
    QCOMPARE(m_pane->rowBounds(start).first, start);
    QCOMPARE(m_pane->rowBounds(start + line.size()).second, start + line.size() + 1);
}

void TestLongLines::rowsAreThoseOfTheWholeLine_data() {
    // Read from the start, by the keys or by the wheel, and from the end back: each row of a line in
    // parts holds what the same row of the whole line, laid out in one piece, holds. No row is cut
    // short where a part ends, and Home and End land where they would in the whole line.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("how");
    const QString letters = repeatedToLength(QStringLiteral("abcdefghijklmnopqrstuvwxyz"), 5 * kCut + 77);
    const QString ideographs =
        repeatedToLength(QString::fromUtf8("中文的句子没有空格也要在字与字之间换行"), 5 * kCut + 77);
    const QString words = latinWords(5 * kCut + 77, 51);
    for (const QString& how : {QStringLiteral("down"), QStringLiteral("wheel"), QStringLiteral("up")}) {
        QTest::addRow("letters without a space, %s", qPrintable(how)) << letters << how;
        QTest::addRow("ideographs, %s", qPrintable(how)) << ideographs << how;
        QTest::addRow("words, %s", qPrintable(how)) << words << how;
    }
}

void TestLongLines::rowsAreThoseOfTheWholeLine() {
    QFETCH(QString, line);
    QFETCH(QString, how);
    m_pane->setPlainText(line);
    QApplication::processEvents();
    QTextLayout whole(line, m_pane->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    whole.setTextOption(option);
    whole.beginLayout();
    for (QTextLine row = whole.createLine(); row.isValid(); row = whole.createLine()) {
        row.setLeadingIncluded(true);
        row.setLineWidth(m_pane->viewport()->width() - 2 * RowLayout::kMargin);
    }
    whole.endLayout();
    const auto rowStart = [&](int row) { return qsizetype(whole.lineAt(row).textStart()); };
    const auto compareRow = [&](int row, qsizetype position) {
        const auto [start, end] = m_pane->rowBounds(position);
        const qsizetype wholeEnd = row + 1 < whole.lineCount() ? rowStart(row + 1) : line.size();
        if (start != rowStart(row) || end != wholeEnd)
            QTest::qFail(qPrintable(QStringLiteral("row %1 is %2 to %3, in the whole line %4 to %5")
                                        .arg(row)
                                        .arg(start)
                                        .arg(end)
                                        .arg(rowStart(row))
                                        .arg(wholeEnd)),
                         __FILE__, __LINE__);
        return start == rowStart(row) && end == wholeEnd;
    };
    if (how == QLatin1String("up")) {
        // The end is laid out at once; the rows before it, which decide where its rows start, a moment
        // later.
        QTest::keyClick(m_pane.get(), Qt::Key_End, Qt::ControlModifier);
        QTRY_VERIFY(m_pane->rowsSettled());
        for (int row = whole.lineCount() - 1; row >= 0; --row) {
            // The caret at the row's start: after Home from the row's end, as one reads back.
            QTest::keyClick(m_pane.get(), Qt::Key_Home);
            QCOMPARE(m_pane->cursorPosition(), rowStart(row));
            if (!compareRow(row, m_pane->cursorPosition()))
                return;
            QTest::keyClick(m_pane.get(), Qt::Key_Up);
        }
        return;
    }
    const auto rowEnd = [&](int row) {
        // Before the space at which a row wraps, as End puts the caret.
        if (row + 1 == whole.lineCount())
            return qsizetype(line.size());
        const qsizetype next = rowStart(row + 1);
        return line[next - 1].isSpace() ? next - 1 : next;
    };
    if (how == QLatin1String("down")) {
        for (int row = 0; row < whole.lineCount(); ++row) {
            QCOMPARE(m_pane->cursorPosition(), rowStart(row));
            if (!compareRow(row, rowStart(row)))
                return;
            QTest::keyClick(m_pane.get(), Qt::Key_End);
            QCOMPARE(m_pane->cursorPosition(), rowEnd(row));
            m_pane->setSelection(rowStart(row), rowStart(row));
            QTest::keyClick(m_pane.get(), Qt::Key_Down);
        }
        return;
    }
    // The row at the top of the view, a few rows a notch, down to the end.
    const QScrollBar* bar = m_pane->verticalScrollBar();
    for (int row = 0; row < whole.lineCount(); row += QApplication::wheelScrollLines()) {
        const qsizetype top = m_pane->positionAt(QPoint(RowLayout::kMargin, 6));
        if (bar->value() == bar->maximum()) {
            // The last notch goes as far as the end of the text lets it.
            int last = whole.lineCount() - 1;
            while (last > 0 && rowStart(last) > top)
                --last;
            QVERIFY(last > row - QApplication::wheelScrollLines());
            row = last;
        }
        if (!compareRow(row, top) || bar->value() == bar->maximum())
            return;
        turnWheel(*m_pane, 1);
        QApplication::processEvents();
    }
}

void TestLongLines::caretMovesAcrossACut_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QTextLayout::CursorMode>("mode");
    QTest::addColumn<bool>("forward");
    QTest::newRow("Right") << int(Qt::Key_Right) << int(Qt::NoModifier) << QTextLayout::SkipCharacters
                           << true;
    QTest::newRow("Left") << int(Qt::Key_Left) << int(Qt::NoModifier) << QTextLayout::SkipCharacters << false;
    QTest::newRow("Ctrl+Right") << int(Qt::Key_Right) << int(Qt::ControlModifier) << QTextLayout::SkipWords
                                << true;
    QTest::newRow("Ctrl+Left") << int(Qt::Key_Left) << int(Qt::ControlModifier) << QTextLayout::SkipWords
                               << false;
}

void TestLongLines::caretMovesAcrossACut() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QTextLayout::CursorMode, mode);
    QFETCH(bool, forward);
    // Each step is the one that the whole line, laid out in one piece, gives.
    const QString line =
        latinWords(3 * kCut, 11) + QString::fromUtf8(" e\u0301e\u0301 😀 ") + latinWords(kCut, 12);
    m_pane->setPlainText(line);
    QTextLayout whole(line, m_pane->font());
    whole.beginLayout();
    whole.createLine().setLineWidth(1e9);
    whole.endLayout();
    for (const qsizetype cut : {kCut, 2 * kCut, 3 * kCut}) {
        qsizetype position = forward ? cut - RowLayout::kSegment / 8 : cut + RowLayout::kSegment / 8;
        m_pane->setSelection(position, position);
        for (int step = 0; step < RowLayout::kSegment / 4; ++step) {
            const qsizetype expected = forward ? whole.nextCursorPosition(int(position), mode)
                                               : whole.previousCursorPosition(int(position), mode);
            QTest::keyClick(m_pane.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            QCOMPARE(m_pane->cursorPosition(), expected);
            position = expected;
        }
    }
}

void TestLongLines::wordMovesSeeAcrossTheCuts_data() {
    // A run without spaces longer than a part is one word, as in the whole line: from one end of it a
    // word move or a word deletion reaches the other, whatever cuts lie between.
    QTest::addColumn<QString>("run");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("fromTheEnd");
    QTest::addColumn<bool>("deletes");
    const QString ideographs = QString(8300, QChar(0x5b57));
    const QString letters = QString(3 * kCut + 7, QLatin1Char('q'));
    const int ctrl = int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Right through ideographs")
        << ideographs << int(Qt::Key_Right) << ctrl << false << false;
    QTest::newRow("Ctrl+Left through ideographs") << ideographs << int(Qt::Key_Left) << ctrl << true << false;
    QTest::newRow("Ctrl+Delete of ideographs") << ideographs << int(Qt::Key_Delete) << ctrl << false << true;
    QTest::newRow("Ctrl+Backspace of ideographs")
        << ideographs << int(Qt::Key_Backspace) << ctrl << true << true;
    QTest::newRow("Ctrl+Shift+Right through letters")
        << letters << int(Qt::Key_Right) << int(Qt::ControlModifier | Qt::ShiftModifier) << false << false;
    QTest::newRow("Ctrl+Delete of letters") << letters << int(Qt::Key_Delete) << ctrl << false << true;
}

void TestLongLines::wordMovesSeeAcrossTheCuts() {
    QFETCH(QString, run);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, fromTheEnd);
    QFETCH(bool, deletes);
    const QString before = QStringLiteral("one ");
    const QString after = QStringLiteral(" two");
    m_pane->setPlainText(before + run + after);
    const qsizetype start = before.size();
    const qsizetype end = start + run.size();
    // Word moves skip the spaces after a word, as QTextLayout's do.
    const qsizetype from = fromTheEnd ? end : start;
    const qsizetype to = fromTheEnd ? start : end + 1;
    m_pane->setSelection(from, from);
    QTest::keyClick(m_pane.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (deletes) {
        QCOMPARE(m_pane->text(), before + (fromTheEnd ? after : after.mid(1)));
        QCOMPARE(m_pane->cursorPosition(), start);
    } else {
        QCOMPARE(m_pane->text(), before + run + after);
        QCOMPARE(m_pane->cursorPosition(), to);
    }
}

void TestLongLines::upAndDownKeepTheColumnAcrossACut() {
    const QString line = latinWords(4 * kCut, 13);
    m_pane->setPlainText(line);
    const qsizetype start = kCut - kCut / 4 + 3;
    showTopAt(start);
    const int x = m_pane->cursorRect(start).left();
    const int widest = QFontMetrics(m_pane->font()).maxWidth();
    qsizetype position = start;
    const int rows = 2 * int(kCut / 30);
    for (int step = 0; step < rows; ++step) {
        const auto row = m_pane->rowBounds(position);
        QTest::keyClick(m_pane.get(), Qt::Key_Down);
        const qsizetype below = m_pane->cursorPosition();
        // The next row, at the column kept, or the row's end where the row is shorter.
        QCOMPARE(m_pane->rowBounds(below).first, row.second);
        const auto next = m_pane->rowBounds(below);
        const bool atRowEnd = below + 1 >= next.second;
        QVERIFY2(atRowEnd || std::abs(m_pane->cursorRect(below).left() - x) <= widest,
                 qPrintable(QStringLiteral("Down to %1").arg(below)));
        position = below;
    }
    for (int step = 0; step < rows; ++step)
        QTest::keyClick(m_pane.get(), Qt::Key_Up);
    QCOMPARE(m_pane->cursorPosition(), start);
    // End stays on the row, as at a wrap.
    for (qsizetype p = position; p > start; p = m_pane->rowBounds(p).first - 1) {
        const auto row = m_pane->rowBounds(p);
        m_pane->setSelection(row.first, row.first);
        QTest::keyClick(m_pane.get(), Qt::Key_End);
        QCOMPARE(m_pane->rowBounds(m_pane->cursorPosition()).first, row.first);
        QTest::keyClick(m_pane.get(), Qt::Key_Home);
        QCOMPARE(m_pane->cursorPosition(), row.first);
    }
}

void TestLongLines::clicksFindEachPositionAroundACut() {
    const QString line = latinWords(3 * kCut, 17);
    m_pane->setPlainText(line);
    int checked = 0;
    for (qsizetype from = kCut - kCut / 8; from < kCut + kCut / 8;) {
        showTopAt(from);
        qsizetype p = from;
        for (; p < kCut + kCut / 8; ++p) {
            const QRect caret = m_pane->cursorRect(p);
            if (!m_pane->viewport()->rect().contains(caret))
                break;
            QCOMPARE(m_pane->positionAt(QPoint(caret.left(), caret.center().y())), p);
            ++checked;
        }
        from = std::max(p, from + 1);
    }
    QVERIFY(checked >= kCut / 4);
}

void TestLongLines::doubleClickSelectsTheWordInALongLine() {
    const QString line = latinWords(4 * kCut, 53);
    m_pane->setPlainText(line);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, line);
    for (qsizetype position = 2 * kCut + 7; position < 2 * kCut + 400; position += 37) {
        if (line[position].isSpace())
            continue;
        showTopAt(position);
        const QRect box = m_pane->characterRect(position);
        QTest::mouseDClick(m_pane->viewport(), Qt::LeftButton, {}, box.center());
        words.setPosition(position + 1);
        const qsizetype start = words.toPreviousBoundary();
        words.setPosition(position);
        const qsizetype end = words.toNextBoundary();
        QCOMPARE(m_pane->anchorPosition(), start);
        QCOMPARE(m_pane->cursorPosition(), end);
        QTest::qWait(QApplication::doubleClickInterval() / 10 + 1);
        QTest::mouseClick(m_pane->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    }
}

void TestLongLines::accessibleTextOfALongLine() {
    // A screen reader reads rows as lines and words as the whole line's rules find them, with the
    // boxes the pane draws, on both sides of a cut.
    const QString line = latinWords(4 * kCut, 59);
    m_pane->setPlainText(QStringLiteral("first\n") + line);
    const qsizetype base = m_pane->lineStartPosition(1);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(m_pane.get());
    QVERIFY(accessible && accessible->textInterface());
    QAccessibleTextInterface* reader = accessible->textInterface();
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, line);
    for (qsizetype column = kCut - 200; column < kCut + 200; column += 13) {
        const int offset = int(base + column);
        int start = -1;
        int end = -1;
        reader->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
        const auto row = m_pane->rowBounds(offset);
        QCOMPARE(start, int(row.first));
        QCOMPARE(end, int(row.second));
        reader->textAtOffset(offset, QAccessible::WordBoundary, &start, &end);
        words.setPosition(column);
        const qsizetype wordStart = words.isAtBoundary() ? column : words.toPreviousBoundary();
        words.setPosition(wordStart);
        QCOMPARE(start, int(base + wordStart));
        QCOMPARE(end, int(base + words.toNextBoundary()));
        showTopAt(offset);
        const QRect box = m_pane->characterRect(offset);
        QCOMPARE(reader->characterRect(offset),
                 QRect(m_pane->viewport()->mapToGlobal(box.topLeft()), box.size()));
    }
}

void TestLongLines::editsAndUndoAtACut_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("typed");
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << QString();
    QTest::newRow("Delete") << int(Qt::Key_Delete) << QString();
    QTest::newRow("a letter typed") << int(Qt::Key_X) << QStringLiteral("x");
    QTest::newRow("a space typed") << int(Qt::Key_Space) << QStringLiteral(" ");
}

void TestLongLines::editsAndUndoAtACut() {
    QFETCH(int, key);
    QFETCH(QString, typed);
    const QString line = latinWords(3 * kCut, 19);
    m_pane->setPlainText(line);
    // Every position near the first cut, where the line breaks nearest to a part's length, and some
    // further off.
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, line);
    breaks.setPosition(kCut);
    const qsizetype cut = breaks.isAtBoundary() ? kCut : breaks.toNextBoundary();
    for (qsizetype p = kCut - 300; p < kCut + 300; p += std::abs(p - cut) < 12 ? 1 : 7) {
        showTopAt(p);
        QTest::keyClick(m_pane.get(), Qt::Key(key));
        QString expected = line;
        if (key == Qt::Key_Backspace)
            expected.remove(p - 1, 1);
        else if (key == Qt::Key_Delete)
            expected.remove(p, 1);
        else
            expected.insert(p, typed);
        QCOMPARE(m_pane->text(), expected);
        QVERIFY(checkRows(p - 400, p + 400) > 0);
        QVERIFY(m_pane->viewport()->rect().contains(m_pane->cursorRect(m_pane->cursorPosition())));
        m_pane->undo();
        QCOMPARE(m_pane->text(), line);
        QCOMPARE(m_pane->cursorPosition(), p);
        QVERIFY(checkRows(p - 400, p + 400) > 0);
        QVERIFY(m_pane->viewport()->rect().contains(m_pane->cursorRect(p)));
    }
}

void TestLongLines::randomEditsKeepTheRowsWhole() {
    // Edits of every size, across several parts and at their cuts, with undo and redo among them:
    // the text is the one edited as a string, and the rows around each edit are whole.
    std::mt19937 random(20261217);
    const auto pick = [&](qsizetype n) { return qsizetype(random() % quint32(std::max<qsizetype>(1, n))); };
    QString expected = latinWords(8 * kCut, 43);
    m_pane->setPlainText(expected);
    // The scroll bar appears, which narrows the rows.
    QApplication::processEvents();
    std::vector<QString> undone;
    std::vector<QString> history;
    for (int step = 0; step < 150; ++step) {
        const qsizetype length = expected.size();
        const qsizetype roll = pick(100);
        if (roll < 10 && !history.empty()) {
            m_pane->undo();
            undone.push_back(expected);
            expected = history.back();
            history.pop_back();
        } else if (roll < 15 && !undone.empty()) {
            m_pane->redo();
            history.push_back(expected);
            expected = undone.back();
            undone.pop_back();
        } else {
            const qsizetype from = pick(length + 1);
            const qsizetype span = roll < 40 ? 0 : roll < 80 ? pick(40) : pick(3 * kCut);
            const qsizetype to = std::min(length, from + span);
            // Now and then a break, which makes two lines of one.
            static const QStringList inserted = {QStringLiteral("x"), QStringLiteral(" "),
                                                 QStringLiteral("word "), QString(), QStringLiteral("\n")};
            QString text = inserted[int(pick(inserted.size()))];
            if (text == QLatin1String("\n") && pick(4) != 0)
                text.clear();
            if (pick(5) == 0)
                text = latinWords(pick(3 * kCut), quint32(step));
            m_pane->setSelection(from, to);
            m_pane->insertText(text);
            if (to > from || !text.isEmpty()) {
                history.push_back(expected);
                undone.clear();
                expected.replace(from, to - from, text);
            }
        }
        QCOMPARE(m_pane->text(), expected);
        QApplication::processEvents();
        const qsizetype caret = m_pane->cursorPosition();
        QVERIFY2(m_pane->viewport()->rect().contains(m_pane->cursorRect(caret)),
                 qPrintable(QStringLiteral("step %1 roll %2 caret %3 at (%4,%5) top %6 length %7 lines %8")
                                .arg(step)
                                .arg(roll)
                                .arg(caret)
                                .arg(m_pane->cursorRect(caret).x())
                                .arg(m_pane->cursorRect(caret).y())
                                .arg(m_pane->positionAt(QPoint(5, 6)))
                                .arg(expected.size())
                                .arg(m_pane->lineCount())));
        const qsizetype line = m_pane->lineOfPosition(caret);
        QVERIFY(checkRows(std::max(m_pane->lineStartPosition(line), caret - 600), caret + 600) > 0);
    }
    for (qsizetype line = 0; line < m_pane->lineCount(); ++line)
        QVERIFY(checkRows(m_pane->lineStartPosition(line), m_pane->lineEndPosition(line)) > 0);
}

void TestLongLines::selectionIsPaintedAcrossACut() {
    const QString line = latinWords(3 * kCut, 23);
    m_pane->setPlainText(line);
    const qsizetype from = kCut - 150;
    const qsizetype to = kCut + 150;
    const QColor highlight = m_pane->palette().color(QPalette::Highlight);
    int checked = 0;
    for (qsizetype top = from - 40; top < to + 40;) {
        showTopAt(top);
        m_pane->setSelection(from, to);
        const QImage shown = m_pane->viewport()->grab().toImage();
        qsizetype p = top;
        for (; p < to + 40; ++p) {
            const QRect box = m_pane->characterRect(p);
            if (!m_pane->viewport()->rect().contains(box))
                break;
            // The space that a row wraps at is not drawn, selected or not.
            if (line[p].isSpace() && m_pane->rowBounds(p).second == p + 1)
                continue;
            bool highlighted = false;
            for (int y = box.top(); y <= box.bottom(); ++y)
                highlighted |= shown.pixelColor(box.center().x(), y) == highlight;
            QVERIFY2(highlighted == (p >= from && p < to),
                     qPrintable(QStringLiteral("character %1 '%2' in (%3,%4 %5x%6), row %7-%8")
                                    .arg(p)
                                    .arg(line[p])
                                    .arg(box.x())
                                    .arg(box.y())
                                    .arg(box.width())
                                    .arg(box.height())
                                    .arg(m_pane->rowBounds(p).first)
                                    .arg(m_pane->rowBounds(p).second)));
            ++checked;
        }
        top = std::max(p, top + 1);
    }
    QVERIFY(checked > 300);
}

void TestLongLines::preeditShowsAtTheCaretPastACut() {
    // The input method's uncommitted text goes into the part that holds the caret, in its row.
    const QString line = latinWords(4 * kCut, 47);
    m_pane->setPlainText(line);
    QApplication::processEvents();
    for (const qsizetype position : {kCut / 2, 2 * kCut + 100, 3 * kCut + 5}) {
        showTopAt(position);
        m_pane->setSelection(position, position);
        const QRect caret = m_pane->cursorRect(position);
        const QImage before = m_pane->viewport()->grab().toImage();
        QInputMethodEvent preedit(QStringLiteral("WWW"), {});
        QApplication::sendEvent(m_pane.get(), &preedit);
        const QImage during = m_pane->viewport()->grab().toImage();
        QCOMPARE(m_pane->text(), line);
        int firstChanged = -1;
        for (int y = 0; y < before.height() && firstChanged < 0; ++y)
            for (int x = 0; x < before.width(); ++x)
                if (before.pixel(x, y) != during.pixel(x, y)) {
                    firstChanged = y;
                    break;
                }
        QVERIFY2(firstChanged >= caret.top() && firstChanged <= caret.bottom(),
                 qPrintable(QStringLiteral("changed from y %1, caret %2 to %3")
                                .arg(firstChanged)
                                .arg(caret.top())
                                .arg(caret.bottom())));
        // The text after the caret moved over by the preedit's width, not just the caret.
        int changedColumns = 0;
        for (int x = 0; x < before.width(); ++x) {
            bool changed = false;
            for (int y = caret.top(); y <= caret.bottom() && !changed; ++y)
                changed = before.pixel(x, y) != during.pixel(x, y);
            changedColumns += changed ? 1 : 0;
        }
        QVERIFY(changedColumns >= QFontMetrics(m_pane->font()).horizontalAdvance(QStringLiteral("WWW")));
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf8("中"));
        QApplication::sendEvent(m_pane.get(), &commit);
        QCOMPARE(m_pane->text(), QString(line).insert(position, QString::fromUtf8("中")));
        QCOMPARE(m_pane->cursorPosition(), position + 1);
        QVERIFY(checkRows(position - 300, position + 300) > 0);
        m_pane->undo();
    }
}

void TestLongLines::scrollBarGoesThroughEveryRow_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("one long line") << latinWords(4 * kCut, 29);
    QTest::newRow("a long line between short ones")
        << QStringLiteral("a\nb\n") + latinWords(3 * kCut, 31) + QStringLiteral("\nc\nd");
    QTest::newRow("a line a little taller than the view") << latinWords(600, 37) + QStringLiteral("\nend");
}

void TestLongLines::scrollBarGoesThroughEveryRow() {
    QFETCH(QString, text);
    m_pane->setPlainText(text);
    QApplication::processEvents();
    QScrollBar* bar = m_pane->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // One step of the bar is one row down: the row at the top is the one after the last top's.
    qsizetype top = m_pane->positionAt(QPoint(RowLayout::kMargin, 6));
    QCOMPARE(top, 0);
    for (int value = 1; value <= bar->maximum(); ++value) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(bar->value(), value);
        const qsizetype next = m_pane->positionAt(QPoint(RowLayout::kMargin, 6));
        QCOMPARE(next, m_pane->rowBounds(top).second);
        top = next;
        QApplication::processEvents();
    }
    // The last value shows the end of the text, and the first the start again.
    QVERIFY(m_pane->viewport()->rect().contains(m_pane->cursorRect(m_pane->textLength())));
    bar->setValue(0);
    QCOMPARE(m_pane->positionAt(QPoint(RowLayout::kMargin, 6)), 0);
    // Straight to the middle, once every row has been laid out: the row that many rows down.
    bar->setValue(bar->maximum() / 2);
    qsizetype middle = 0;
    for (int row = 0; row < bar->maximum() / 2; ++row)
        middle = m_pane->rowBounds(middle).second;
    QCOMPARE(m_pane->positionAt(QPoint(RowLayout::kMargin, 6)), middle);
}

void TestLongLines::wheelGoesThroughALongLine() {
    const QString line = latinWords(3 * kCut, 41);
    m_pane->setPlainText(line);
    QApplication::processEvents();
    const int notch = QApplication::wheelScrollLines();
    qsizetype top = 0;
    int notches = 0;
    for (;; ++notches) {
        qsizetype expected = top;
        for (int r = 0; r < notch && m_pane->rowBounds(expected).second < line.size(); ++r)
            expected = m_pane->rowBounds(expected).second;
        turnWheel(*m_pane, 1);
        QApplication::processEvents();
        const qsizetype next = m_pane->positionAt(QPoint(RowLayout::kMargin, 6));
        if (next == top)
            break;
        // The last notch goes only as far as shows the last row at the bottom.
        const QScrollBar* bar = m_pane->verticalScrollBar();
        if (bar->value() == bar->maximum() && next > top && next < expected) {
            top = next;
            continue;
        }
        QCOMPARE(next, expected);
        top = next;
    }
    QVERIFY(notches > line.size() / 40 / notch);
    QVERIFY(m_pane->viewport()->rect().contains(m_pane->cursorRect(line.size())));
    QCOMPARE(m_pane->cursorPosition(), 0);
    QCOMPARE(m_pane->verticalScrollBar()->value(), m_pane->verticalScrollBar()->maximum());
    turnWheel(*m_pane, -notches - 1);
    QCOMPARE(m_pane->positionAt(QPoint(RowLayout::kMargin, 6)), 0);
    QCOMPARE(m_pane->verticalScrollBar()->value(), 0);
}

void TestLongLines::barAtItsEndShowsTheEnd_data() {
    QTest::addColumn<QString>("text");
    // Rows are estimated from lengths for the lines not laid out yet; ideographs are wider than the
    // font's average character, so such lines take more rows than estimated.
    QTest::newRow("short lines of ideographs") << repeatedToLength(
        QString::fromUtf8("中文的句子没有空格也要在字与字之间换行中文的句子没有空格也要在\n"), 40000);
    QTest::newRow("long lines of ideographs") << repeatedToLength(
        repeatedToLength(QString::fromUtf8("中文的句子没有空格也要在字与字之间换行"), 3 * kCut) +
            QLatin1Char('\n'),
        20 * kCut);
    QTest::newRow("short Latin lines") << repeatedToLength(QStringLiteral("a line of words\n"), 40000);
}

void TestLongLines::barAtItsEndShowsTheEnd() {
    QFETCH(QString, text);
    m_pane->setPlainText(text);
    QApplication::processEvents();
    QScrollBar* bar = m_pane->verticalScrollBar();
    for (int round = 0; round < 3; ++round) {
        bar->setValue(bar->maximum());
        QApplication::processEvents();
        QVERIFY2(m_pane->viewport()->rect().contains(m_pane->cursorRect(m_pane->textLength())),
                 qPrintable(QStringLiteral("round %1, top at %2 of %3")
                                .arg(round)
                                .arg(m_pane->positionAt(QPoint(RowLayout::kMargin, 6)))
                                .arg(m_pane->textLength())));
        bar->setValue(bar->maximum() / 2);
        QApplication::processEvents();
    }
}

void TestLongLines::viewAfterSelectingToTheEnd_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("from"); // where the caret is before the key
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("committed");
    const QString words = latinWords(3000, 11);
    const QString ideographs =
        repeatedToLength(QString::fromUtf8("中文的句子没有空格也要在字与字之间换行"), 3000);
    const QString parts = latinWords(3 * kCut, 13);
    const QKeySequence toEnd(QStringLiteral("Ctrl+Shift+End"));
    // Text committed over a selection from a few rows down to the end leaves a text shorter than the
    // view, its caret on the row shown at the top: the view goes back to the text's start with the bar.
    QTest::newRow("words replaced") << words << qsizetype(150) << toEnd << QStringLiteral("x");
    QTest::newRow("ideographs replaced") << ideographs << qsizetype(100) << toEnd << QString::fromUtf8("中");
    QTest::newRow("a line in parts replaced") << parts << qsizetype(150) << toEnd << QStringLiteral("x");
    QTest::newRow("a long line after a short one replaced")
        << QStringLiteral("first\n") + ideographs << qsizetype(80) << toEnd << QStringLiteral("x");
    // Select all keeps the view on what one reads, as one selects all to copy it.
    QTest::newRow("select all") << words << qsizetype(0) << QKeySequence(QKeySequence::SelectAll)
                                << QString();
    QTest::newRow("select all in parts")
        << parts << qsizetype(0) << QKeySequence(QKeySequence::SelectAll) << QString();
}

void TestLongLines::viewAfterSelectingToTheEnd() {
    QFETCH(QString, text);
    QFETCH(qsizetype, from);
    QFETCH(QKeySequence, key);
    QFETCH(QString, committed);
    m_pane->setPlainText(text);
    m_pane->setSelection(from, from);
    QApplication::processEvents();
    QCOMPARE(m_pane->positionAt(QPoint(int(RowLayout::kMargin) + 1, 3)), 0);
    QTest::keySequence(m_pane.get(), key);
    if (!committed.isEmpty()) {
        QInputMethodEvent commit;
        commit.setCommitString(committed);
        QApplication::sendEvent(m_pane.get(), &commit);
    }
    QApplication::processEvents();
    // The view shows the text's start, where the bar says it is.
    QCOMPARE(m_pane->positionAt(QPoint(int(RowLayout::kMargin) + 1, 3)), 0);
    QCOMPARE(m_pane->verticalScrollBar()->value(), 0);
}

void TestLongLines::viewKeepsItsTopAcrossANewBreak_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pasted"); // or Return, where empty
    const QString words = latinWords(3000, 17);
    const QString ideographs =
        repeatedToLength(QString::fromUtf8("中文的句子没有空格也要在字与字之间换行"), 3000);
    const QString parts = latinWords(3 * kCut, 19);
    QTest::newRow("Return in words") << words << QString();
    QTest::newRow("Return in ideographs") << ideographs << QString();
    QTest::newRow("Return in a line in parts") << parts << QString();
    QTest::newRow("two lines pasted into a line in parts") << parts << QStringLiteral("two\nlines");
    QTest::newRow("Return in a long line after a short one")
        << QStringLiteral("first\n") + words << QString();
}

void TestLongLines::viewKeepsItsTopAcrossANewBreak() {
    QFETCH(QString, text);
    QFETCH(QString, pasted);
    m_pane->setPlainText(text);
    QApplication::processEvents();
    // Far into the line, the caret in the middle of the view.
    QTest::keyClick(m_pane.get(), Qt::Key_End, Qt::ControlModifier);
    QApplication::processEvents();
    const QPoint topLeft(int(RowLayout::kMargin) + 1, int(RowLayout::kMargin) + 1);
    const qsizetype top = m_pane->positionAt(topLeft);
    QVERIFY(top > 1000);
    QTest::mouseClick(m_pane->viewport(), Qt::LeftButton, {}, QPoint(100, m_pane->viewport()->height() / 2));
    const qsizetype caret = m_pane->cursorPosition();
    QVERIFY(caret > top);
    if (pasted.isEmpty()) {
        QTest::keyClick(m_pane.get(), Qt::Key_Return);
    } else {
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keySequence(m_pane.get(), QKeySequence::Paste);
    }
    QApplication::processEvents();
    // The rows above the caret stay where they were: the view neither goes back to the line's start
    // nor jumps to put the caret at its bottom.
    QCOMPARE(m_pane->positionAt(topLeft), top);
    QVERIFY(m_pane->viewport()->rect().contains(m_pane->cursorRect(m_pane->cursorPosition())));
}

QTEST_MAIN(TestLongLines)
#include "tst_longlines.moc"
