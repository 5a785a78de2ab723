/*
 * Tests that TextPane's accessibility layer reports edits and selection changes as Qt
 * accessibility events, and that its text interface answers queries for rows, attribute runs and
 * character boxes. An update handler installed once records each text and selection event in
 * g_events as a short line, so a data row can list the lines it expects after an action. Actions
 * are functions on the pane, built from key clicks, typing and pane calls. then() runs one action,
 * clears the record and runs the next, so only the last step's events are compared. Each test row
 * gets a fresh, shown, focused pane from init, and the geometry tests set a fixed-pitch font and
 * width so rows wrap at a known column.
 */
#include <functional>

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTest>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include "TextPane.h"
#include "TextPaneAccessible.h"

using quorin::pane::maxTextEventLength;
using quorin::pane::TextPane;

namespace {

using PaneAction = std::function<void(TextPane&)>;

// The events as the desktop's bridge reads them: kind, offset, and the texts that it sends on.
QStringList g_events;

// Texts of at most 24 units print as they are; a longer one prints as its length, e.g. a 30-unit
// text becomes "<30 units>", so a cut event can be checked by size alone.
QString shown(const QString& text) {
    return text.size() <= 24 ? text : QStringLiteral("<%1 units>").arg(text.size());
}

// Turns the insert, remove, update and selection kinds into lines such as "insert 2 c" or "select
// 1 2 caret 2", and ignores every other kind.
void recordEvent(QAccessibleEvent* event) {
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* insert = static_cast<QAccessibleTextInsertEvent*>(event);
        g_events << QStringLiteral("insert %1 %2")
                        .arg(insert->changePosition())
                        .arg(shown(insert->textInserted()));
        break;
    }
    case QAccessible::TextRemoved: {
        const auto* remove = static_cast<QAccessibleTextRemoveEvent*>(event);
        g_events
            << QStringLiteral("remove %1 %2").arg(remove->changePosition()).arg(shown(remove->textRemoved()));
        break;
    }
    case QAccessible::TextUpdated: {
        // Any other event of this type would be read past its end by the bridge.
        QVERIFY(dynamic_cast<QAccessibleTextUpdateEvent*>(event));
        // This line is reached only when the check above passed, since a failing QVERIFY returns
        // from this handler without recording and marks the running test failed.
        const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
        // The removed text comes before the inserted text, e.g. typing x over a selected "abc"
        // gives "update 0 abc x".
        g_events << QStringLiteral("update %1 %2 %3")
                        .arg(update->changePosition())
                        .arg(shown(update->textRemoved()), shown(update->textInserted()));
        break;
    }
    case QAccessible::TextSelectionChanged: {
        // The line gives the start, the end, then the caret, e.g. shift+right from 1 in "abc"
        // gives "select 1 2 caret 2".
        const auto* selection = static_cast<QAccessibleTextSelectionEvent*>(event);
        g_events << QStringLiteral("select %1 %2 caret %3")
                        .arg(selection->selectionStart())
                        .arg(selection->selectionEnd())
                        .arg(selection->cursorPosition());
        break;
    }
    default:
        break;
    }
}

PaneAction typing(const QString& text) {
    // keyClicks sends one key per character, so typing "cd" at offset 2 yields two events, "insert
    // 2 c" and "insert 3 d".
    return [text](TextPane& pane) { QTest::keyClicks(&pane, text); };
}

PaneAction key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    return [key, modifiers](TextPane& pane) { QTest::keyClick(&pane, key, modifiers); };
}

// Nesting composes: then(then(a, b), c) runs a, clears, runs b, clears, runs c, so only c's events
// are left for the comparison.
PaneAction then(PaneAction first, PaneAction second) {
    return [first, second](TextPane& pane) {
        first(pane);
        g_events.clear();
        second(pane);
    };
}

} // namespace

// Registering PaneAction with the meta-type system lets QTest data columns and QFETCH carry it.
Q_DECLARE_METATYPE(PaneAction)

class TestTextPaneAccessible : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void textEvents_data();
    void textEvents();
    void longReplacementIsCut();
    void selectionEvents_data();
    void selectionEvents();
    void rowsAreLines_data();
    void rowsAreLines();
    void attributeRunHoldsOffset_data();
    void attributeRunHoldsOffset();
    void characterRectIsTheGlyph_data();
    void characterRectIsTheGlyph();

private:
    // Sets a text whose rows hold `columns` of `sample`'s width in a font of fixed pitch.
    void showWrapped(const QString& text, int columns, QChar sample);
    QAccessibleTextInterface* accessibleText() const;

    // Created in init and reset in cleanup, so every data row starts on a new pane with an empty
    // undo history.
    std::unique_ptr<TextPane> m_pane;
};

void TestTextPaneAccessible::initTestCase() {
    QAccessible::installUpdateHandler(recordEvent);
    // Nothing listens on the offscreen platform; the hook stands in for the bridge a reader talks to.
    QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
    // Without a platform accessibility object the whole test case is skipped rather than run
    // against an inactive QAccessible.
    if (!platform)
        QSKIP("the platform has no accessibility");
    platform->setActive(true);
    // Confirms that setActive took effect before any test relies on recorded events.
    QVERIFY(QAccessible::isActive());
}

void TestTextPaneAccessible::init() {
    m_pane = std::make_unique<TextPane>();
    // With the scroll bar kept off, a growing text cannot narrow the viewport, which showWrapped
    // uses to size the rows.
    m_pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pane->resize(300, 200);
    m_pane->show();
    // Layout and the geometry queries (cursorRect, characterRect, mapToGlobal) need the window to
    // be exposed first.
    QVERIFY(QTest::qWaitForWindowExposed(m_pane.get()));
    m_pane->setFocus();
    // Drops the events caused by creating and showing the pane.
    g_events.clear();
}

void TestTextPaneAccessible::cleanup() {
    m_pane.reset();
}

QAccessibleTextInterface* TestTextPaneAccessible::accessibleText() const {
    return QAccessible::queryAccessibleInterface(m_pane.get())->textInterface();
}

void TestTextPaneAccessible::showWrapped(const QString& text, int columns, QChar sample) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(12);
    m_pane->setFont(font);
    // Whatever the pane is wider than its viewport is its own frame; 8 more pixels are added on
    // top of that.
    const qreal margins = m_pane->width() - m_pane->viewport()->width() + 8;
    // For example, with 12 columns and an advance of 7.2 pixels, the width is int(margins + 86.4 +
    // 1); the extra pixel keeps truncation from leaving room for only 11 columns.
    m_pane->setFixedWidth(int(margins + columns * QFontMetricsF(font).horizontalAdvance(sample) + 1));
    m_pane->setPlainText(text);
}

void TestTextPaneAccessible::textEvents_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<PaneAction>("action");
    QTest::addColumn<QStringList>("events");

    const PaneAction selectAll = [](TextPane& pane) { pane.selectAll(); };
    const PaneAction undo = [](TextPane& pane) { pane.undo(); };
    const PaneAction redo = [](TextPane& pane) { pane.redo(); };
    const auto replace = [](const QString& text) {
        return PaneAction([text](TextPane& pane) { pane.replaceText(text); });
    };
    const auto insert = [](const QString& text) {
        return PaneAction([text](TextPane& pane) { pane.insertText(text); });
    };

    // Each row gives the starting text, the caret, the action, and only the insert, remove and
    // update lines expected.
    QTest::newRow("typing") << "ab" << 2 << typing("cd") << QStringList{"insert 2 c", "insert 3 d"};
    QTest::newRow("backspace") << "ab" << 2 << key(Qt::Key_Backspace) << QStringList{"remove 1 b"};
    // In "a\nb" with the caret at 1, Delete removes the line break, reported as one removal at 1.
    QTest::newRow("delete of a line break")
        << "a\nb" << 1 << key(Qt::Key_Delete) << QStringList{"remove 1 \n"};
    // The selection is made by a step that then() clears. Typing x over it is expected as one
    // update, not as a remove followed by an insert.
    QTest::newRow("typing over a selection")
        << "abc" << 0 << then(selectAll, typing("x")) << QStringList{"update 0 abc x"};
    QTest::newRow("whole text replaced")
        << "ab" << 0 << replace("第二行中文") << QStringList{"update 0 ab 第二行中文"};
    QTest::newRow("whole text cleared")
        << "ab" << 0 << PaneAction([](TextPane& pane) { pane.clear(); }) << QStringList{"remove 0 ab"};
    // When one side of a change is empty, a plain insert or remove is expected, as here and in the
    // clear row above. When both sides hold text, an update is expected.
    QTest::newRow("empty text replaced") << "" << 0 << replace("x\ny") << QStringList{"insert 0 x\ny"};
    QTest::newRow("undo of typing") << "ab" << 2 << then(typing("cd"), undo) << QStringList{"remove 2 cd"};
    QTest::newRow("redo of typing") << "ab" << 2 << then(then(typing("cd"), undo), redo)
                                    << QStringList{"insert 2 cd"};
    QTest::newRow("undo of a deletion mid-line")
        << "abc" << 1 << then(key(Qt::Key_Delete), undo) << QStringList{"insert 1 b"};
    // setSelection(4, 7) selects "two" and the paste replaces it with "2\n3". The undo puts "two"
    // back, expected as one update at 4.
    QTest::newRow("undo of a paste over a selection")
        << "one two" << 0 << then([](TextPane& pane) { pane.setSelection(4, 7); }, then(insert("2\n3"), undo))
        << QStringList{"update 4 2\n3 two"};
    // Undoing "abd" back to "abc" is expected as an update of both whole texts from offset 0, not
    // of the last character only.
    QTest::newRow("undo of a replacement that keeps the start")
        << "abc" << 0 << then(replace("abd"), undo) << QStringList{"update 0 abd abc"};
    QTest::newRow("undo of a clear") << "ab" << 0 << then([](TextPane& pane) { pane.clear(); }, undo)
                                     << QStringList{"insert 0 ab"};
    QTest::newRow("redo of a replacement")
        << "ab" << 0 << then(then(replace("c"), undo), redo) << QStringList{"update 0 ab c"};
    // Both characters begin with the same high surrogate; the pair changes whole.
    QTest::newRow("undo keeps surrogate pairs whole")
        << QString::fromUtf8("x😀") << 1
        << then([](TextPane& pane) { pane.setSelection(1, 3); }, then(insert(QString::fromUtf8("😁")), undo))
        << QStringList{QString::fromUtf8("update 1 😁 😀")};
    // Even an undo that brings back the same text is expected to send an update.
    QTest::newRow("undo of a replacement by the same text")
        << "ab" << 0 << then(replace("ab"), undo) << QStringList{"update 0 ab ab"};
}

void TestTextPaneAccessible::textEvents() {
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(PaneAction, action);
    QFETCH(QStringList, events);
    m_pane->setPlainText(text);
    // An equal start and end put the caret at that offset with nothing selected.
    m_pane->setSelection(caret, caret);
    g_events.clear();
    action(*m_pane);
    // Keeps only the text-change lines, since the same action also sends selection events.
    const QStringList textEvents =
        g_events.filter(QRegularExpression(QStringLiteral("^(insert|remove|update)")));
    QCOMPARE(textEvents, events);
}

void TestTextPaneAccessible::longReplacementIsCut() {
    // A list of millions of lines reaches the bus as its start; a reader asks for the rest by range.
    const QString before = QStringLiteral("line\n").repeated(100000);
    const QString after = QStringLiteral("行\n").repeated(100000);
    m_pane->setPlainText(before);
    g_events.clear();
    m_pane->replaceText(after);
    const qsizetype limit = maxTextEventLength();
    QCOMPARE(g_events.filter(QStringLiteral("update")),
             QStringList{QStringLiteral("update 0 <%1 units> <%1 units>").arg(limit)});
    // The whole text stays readable through the interface: its full count, and by range its last
    // four units, two lines of "行\n".
    QCOMPARE(accessibleText()->characterCount(), after.size());
    QCOMPARE(accessibleText()->text(after.size() - 4, after.size()), QStringLiteral("行\n行\n"));
}

void TestTextPaneAccessible::selectionEvents_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<PaneAction>("action");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("shift+right") << "abc" << 1 << key(Qt::Key_Right, Qt::ShiftModifier)
                                 << QStringList{"select 1 2 caret 2"};
    QTest::newRow("shift+left twice") << "abc" << 3 << PaneAction([](TextPane& pane) {
        QTest::keyClick(&pane, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(&pane, Qt::Key_Left, Qt::ShiftModifier);
    }) << QStringList{"select 2 3 caret 2", "select 1 3 caret 1"};
    // Shift+End from 0 in "ab\ncd" selects only to the end of the first line, offset 2.
    QTest::newRow("shift+end") << "ab\ncd" << 0 << key(Qt::Key_End, Qt::ShiftModifier)
                               << QStringList{"select 0 2 caret 2"};
    // Ctrl+A selects all 5 units, with the caret at the end.
    QTest::newRow("ctrl+a") << "ab\ncd" << 1 << key(Qt::Key_A, Qt::ControlModifier)
                            << QStringList{"select 0 5 caret 5"};
    // After the cleared Shift+End step, Left is expected to leave an empty selection at 0, with
    // the caret at 0.
    QTest::newRow("a move that drops the selection")
        << "abc" << 0 << then(key(Qt::Key_End, Qt::ShiftModifier), key(Qt::Key_Left))
        << QStringList{"select 0 0 caret 0"};
    // Moving the caret with nothing selected is expected to send no selection event.
    QTest::newRow("a move without a selection") << "abc" << 0 << key(Qt::Key_Right) << QStringList{};
    QTest::newRow("mouse drag") << "abcdef" << 0 << PaneAction([](TextPane& pane) {
        const QPoint from = pane.cursorRect(1).center();
        const QPoint to = pane.cursorRect(4).center();
        QTest::mousePress(pane.viewport(), Qt::LeftButton, {}, from);
        // The move is sent by hand with the left button held, so the pane sees a drag from the
        // middle of offset 1's caret box to offset 4's.
        QMouseEvent move(QEvent::MouseMove, to, pane.viewport()->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane.viewport(), &move);
        QTest::mouseRelease(pane.viewport(), Qt::LeftButton, {}, to);
    }) << QStringList{"select 1 4 caret 4"};
}

void TestTextPaneAccessible::selectionEvents() {
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(PaneAction, action);
    QFETCH(QStringList, events);
    m_pane->setPlainText(text);
    m_pane->setSelection(caret, caret);
    g_events.clear();
    action(*m_pane);
    // The filter matches "select" anywhere in a line, which only selection lines contain.
    QCOMPARE(g_events.filter(QStringLiteral("select")), events);
}

void TestTextPaneAccessible::rowsAreLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("start");

    const QString words = QStringLiteral("alpha beta gamma\nend");
    // At 12 columns the line wraps after "alpha beta ", so its rows are 0 to 11, 11 to 17
    // ("gamma\n") and 17 to 20 ("end"). The space at 10 stays on the first row.
    QTest::newRow("first row of a wrapped line") << words << 12 << 3 << "alpha beta " << 0;
    QTest::newRow("the space a row wraps at") << words << 12 << 10 << "alpha beta " << 0;
    QTest::newRow("last row holds the break") << words << 12 << 16 << "gamma\n" << 11;
    QTest::newRow("unwrapped last line") << words << 12 << 19 << "end" << 17;
    // Offset 20 is the end of the text and is expected to fall on the last row.
    QTest::newRow("end of the text") << words << 12 << 20 << "end" << 17;
    const QString chinese = QString::fromUtf8("第一行\n第二行中文很长没有空格");
    // The sample is the first ideograph, so each row holds 5 ideographs: 4 to 9, 9 to 14, then 14
    // to 15, with no spaces needed for wrapping.
    QTest::newRow("ideographs wrapped anywhere, first row")
        << chinese << 5 << 5 << QString::fromUtf8("第二行中文") << 4;
    QTest::newRow("ideographs wrapped anywhere, last character of a row")
        << chinese << 5 << 8 << QString::fromUtf8("第二行中文") << 4;
    QTest::newRow("ideographs wrapped anywhere, second row")
        << chinese << 5 << 9 << QString::fromUtf8("很长没有空") << 9;
    QTest::newRow("a short line") << chinese << 5 << 1 << QString::fromUtf8("第一行\n") << 0;
}

void TestTextPaneAccessible::rowsAreLines() {
    QFETCH(QString, text);
    QFETCH(int, columns);
    QFETCH(int, offset);
    QFETCH(QString, row);
    QFETCH(int, start);
    showWrapped(text, columns, text.front());
    QAccessibleTextInterface* accessible = accessibleText();
    int rowStart = -1;
    int rowEnd = -1;
    QCOMPARE(accessible->textAtOffset(offset, QAccessible::LineBoundary, &rowStart, &rowEnd), row);
    QCOMPARE(rowStart, start);
    // The end of the row must be its start plus the returned text's length.
    QCOMPARE(rowEnd, start + row.size());
    // The row is the one the pane shows: every character of it on one height, the next row below.
    const int top = m_pane->characterRect(rowStart).top();
    for (int i = rowStart; i < rowEnd; ++i)
        QCOMPARE(m_pane->characterRect(i).top(), top);
    if (rowEnd < text.size())
        QVERIFY(m_pane->characterRect(rowEnd).top() > top);
    // Reading on by rows comes back to the same rows.
    if (rowEnd < text.size()) {
        int nextStart = -1;
        int nextEnd = -1;
        // The next row must begin where this one ends, and reading back from that start must give
        // this row again.
        accessible->textAfterOffset(offset, QAccessible::LineBoundary, &nextStart, &nextEnd);
        QCOMPARE(nextStart, rowEnd);
        int backStart = -1;
        int backEnd = -1;
        QCOMPARE(accessible->textBeforeOffset(nextStart, QAccessible::LineBoundary, &backStart, &backEnd),
                 row);
    }
}

void TestTextPaneAccessible::attributeRunHoldsOffset_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");

    const QString lines = QString::fromUtf8("第一行\n第二行中文");
    // Each run is one line together with its break, so offsets 0 to 3 of the first line all give 0
    // to 4.
    QTest::newRow("first character") << lines << 0 << 0 << 4;
    QTest::newRow("a line break") << lines << 3 << 0 << 4;
    QTest::newRow("last character of the text") << lines << 8 << 4 << 9;
    // The end of the text belongs to the last line, 4 to 9.
    QTest::newRow("end of the text") << lines << 9 << 4 << 9;
    // The empty middle line of "a\n\nb" is just its break, 2 to 3. An empty text gives an empty
    // run at 0.
    QTest::newRow("empty line") << QStringLiteral("a\n\nb") << 2 << 2 << 3;
    QTest::newRow("empty text") << QString() << 0 << 0 << 0;
}

void TestTextPaneAccessible::attributeRunHoldsOffset() {
    QFETCH(QString, text);
    QFETCH(int, offset);
    QFETCH(int, start);
    QFETCH(int, end);
    m_pane->setPlainText(text);
    int runStart = -1;
    int runEnd = -1;
    // Plain text has no attributes to report, but the run bounds are still expected to be set.
    QCOMPARE(accessibleText()->attributes(offset, &runStart, &runEnd), QString());
    QCOMPARE(runStart, start);
    QCOMPARE(runEnd, end);
}

void TestTextPaneAccessible::characterRectIsTheGlyph_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("offset");

    const QString words = QStringLiteral("alpha beta gamma");
    QTest::newRow("first letter") << words << 12 << 0;
    // At 12 columns, offset 9 is the "a" that ends "beta", the last letter before the row wraps.
    QTest::newRow("last letter of a wrapped row") << words << 12 << 9;
    QTest::newRow("last letter of the text") << words << 12 << 15;
    const QString chinese = QString::fromUtf8("第二行中文很长没有空格");
    // At 5 columns, offset 4 ends the first row of ideographs and offset 5 begins the second.
    QTest::newRow("last ideograph of a row wrapped anywhere") << chinese << 5 << 4;
    QTest::newRow("first ideograph of the next row") << chinese << 5 << 5;
    const QString hebrew = QString::fromUtf8("שלום עולם");
    // At 20 columns the Hebrew text fits on one row, so these rows test direction without
    // wrapping.
    QTest::newRow("right-to-left, first letter") << hebrew << 20 << 0;
    QTest::newRow("right-to-left, last letter") << hebrew << 20 << 8;
}

void TestTextPaneAccessible::characterRectIsTheGlyph() {
    QFETCH(QString, text);
    QFETCH(int, columns);
    QFETCH(int, offset);
    showWrapped(text, columns, text.front());
    const QRect glyph = m_pane->characterRect(offset);
    // The advance is taken in the pane's own font, for the one character at the offset.
    const qreal advance = QFontMetricsF(m_pane->font()).horizontalAdvance(text.at(offset));
    // Whole pixels around a box that starts between two.
    QVERIFY2(std::abs(glyph.width() - advance) <= 2,
             qPrintable(QStringLiteral("width %1, advance %2").arg(glyph.width()).arg(advance)));
    // The glyph box shares the caret's top and height, so it covers the row's full height.
    QCOMPARE(glyph.top(), m_pane->cursorRect(offset).top());
    QCOMPARE(glyph.height(), m_pane->cursorRect(offset).height());
    // The caret sits on the glyph's leading edge: its left in left-to-right text, its right otherwise.
    const int caret = m_pane->cursorRect(offset).left();
    const bool rightToLeft = text.at(offset).direction() == QChar::DirR;
    // QRect's right() is left + width - 1, so the trailing pixel edge is right() + 1. For example,
    // a glyph at left 10 with width 7 has right 16, and its edge is at 17.
    QVERIFY(std::abs((rightToLeft ? glyph.right() + 1 : glyph.left()) - caret) <= 1);
    // The interface gives the same box on the screen.
    const QRect onScreen = accessibleText()->characterRect(offset);
    QCOMPARE(onScreen.size(), glyph.size());
    // The interface's box is the viewport box mapped to screen coordinates, with the same size.
    QCOMPARE(onScreen.topLeft(), m_pane->viewport()->mapToGlobal(glyph.topLeft()));
}

// QTEST_MAIN creates the QApplication that widgets need, then runs initTestCase once and each test
// slot between init and cleanup.
QTEST_MAIN(TestTextPaneAccessible)
#include "tst_textpaneaccessible.moc"
