/*
 * Tests TextPane through real Qt events in a small window. It also tests TextControl, with
 * ViewRows and RowLayout, through BareView, a widgetless view that records what the control asks
 * of it. States are written with '|' for the caret and '^' for the anchor. unmark turns such a
 * string into text and offsets for setup, and marked turns a pane's state back into one, so each
 * data row compares a whole state. init builds a fresh window holding the pane and a button before
 * every test, and cleanup deletes it. ScriptedDragPane and BareView end drags at once by dropping
 * the data themselves from execDrag.
 */
#include <optional>
#include <random>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLibraryInfo>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QTextCharFormat>
#include <QTranslator>
#include <QUrl>
#include <QWheelEvent>

#include "RowLayout.h"
#include "TextBuffer.h"
#include "TextControl.h"
#include "TextPane.h"
#include "ViewRows.h"
#include "randomedits.h"

using quorin::pane::TextPane;
using quorin::pane::TextSnapshot;
namespace pane = quorin::pane;

namespace {

// '|' marks the caret and '^' the anchor, when it differs from the caret.
struct Marked {
    // The text with both marks taken out.
    QString text;
    // Caret offset into text.
    qsizetype position = 0;
    // Equals position when the string has no '^'.
    qsizetype anchor = 0;
};

// Each mark takes the length of the text built so far, so it counts only the characters before it:
// "a^bc|d" gives "abcd", anchor 1, position 3. With no '|' the caret stays at 0.
Marked unmark(const QString& marked) {
    Marked result;
    qsizetype anchor = -1;
    for (QChar c : marked) {
        if (c == QLatin1Char('|'))
            result.position = result.text.size();
        else if (c == QLatin1Char('^'))
            anchor = result.text.size();
        else
            result.text += c;
    }
    result.anchor = anchor < 0 ? result.position : anchor;
    return result;
}

// The mark at the higher offset goes in first, so inserting the lower one cannot shift it: anchor
// 1 and caret 3 in "abcd" give "abc|d", then "a^bc|d".
QString marked(const TextPane& pane) {
    QString text = pane.text();
    const qsizetype position = pane.cursorPosition();
    const qsizetype anchor = pane.anchorPosition();
    if (anchor != position && anchor > position)
        text.insert(anchor, QLatin1Char('^'));
    text.insert(position, QLatin1Char('|'));
    if (anchor != position && anchor < position)
        text.insert(anchor, QLatin1Char('^'));
    return text;
}

// One key click per pair, in order, for QTestEventList::simulate.
QTestEventList keys(std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> list) {
    QTestEventList events;
    for (const auto& [key, modifiers] : list)
        events.addKeyClick(key, modifiers);
    return events;
}

// One key click per character of text.
QTestEventList typed(const QString& text) {
    QTestEventList events;
    events.addKeyClicks(text);
    return events;
}

// a is taken by value, so neither operand changes; lists are built as typed(...) + keys(...).
QTestEventList operator+(QTestEventList a, const QTestEventList& b) {
    // The list owns its events: the other list's are cloned, not shared.
    for (const QTestEvent* event : b)
        a.append(event->clone());
    return a;
}

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// One pixel right of the caret's left edge and halfway down: a point on the character after the
// caret, which the tests rely on to land at the caret's own position.
QPoint centreOf(const QRect& caret) {
    return QPoint(caret.left() + 1, caret.center().y());
}

// Drops `data` on `target` at `point` as the platform's drag loop would, with no key held; gives what
// the target did.
Qt::DropAction dropOn(QWidget* target, QPoint point, const QMimeData* data, Qt::DropActions actions,
                      Qt::DropAction proposed) {
    // Enter, move, then drop, in the order the drag loop sends them; a target that accepts the
    // enter may still refuse the drop.
    QDragEnterEvent enter(point, actions, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(point, actions, data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    QDropEvent drop(point, actions, data, Qt::LeftButton, {});
    drop.setDropAction(proposed);
    QApplication::sendEvent(target, &drop);
    // A refused drop reads as IgnoreAction, whatever action was proposed.
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

// The platform's drag loop waits for a real pointer, so this pane ends its own drags at once: it drops
// the drag's data on itself at `dropAt` as the loop would, or, with no point, gives the drag to another
// program that takes it as a move, and that asks for its data only after the drag has returned, as a
// program does under X11.
class ScriptedDragPane : public TextPane {
public:
    // Where this pane's own drag is dropped, in viewport coordinates; empty hands the drag to
    // another program.
    std::optional<QPoint> dropAt;
    // How many drags execDrag was asked to run.
    int drags = 0;
    // The drag handed over; QPointer turns null if the drag is deleted, which
    // dragMovesTheSelection checks.
    QPointer<QDrag> taken;

protected:
    // With dropAt set, the pane's own viewport is the drop target, so the drop goes through the
    // same enter, move and drop handling as one from elsewhere.
    Qt::DropAction execDrag(QDrag* drag, Qt::DropActions actions, Qt::DropAction proposed) override {
        ++drags;
        if (!dropAt) {
            taken = drag;
            // Reported as a move by the other program; the tests expect the pane's text to stay as
            // it was even so.
            return Qt::MoveAction;
        }
        return dropOn(viewport(), *dropAt, drag->mimeData(), actions, proposed);
    }
};

// The control and the view's rows on their own, with a view that does what the pane's widget does and
// notes what it was asked, and a view of a fixed size: the rules of keys, the mouse and drags without
// a widget.
class BareView : public QObject, public pane::TextView {
public:
    // Members are built in declaration order, buffer, layout, rows, control, each after what it
    // refers to; the initialiser list follows that order.
    explicit BareView(const QString& text)
        : m_rows(m_buffer, m_layout)
        , m_control(*this, m_buffer, m_layout, m_rows) {
        // A fixed font and a 200 by 100 view keep row heights and page lengths the same in every
        // run.
        m_layout.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        m_layout.setViewSize([] { return QSize(200, 100); });
        m_control.setPlainText(text);
    }
    pane::TextControl& control() { return m_control; }
    pane::ViewRows& rows() { return m_rows; }
    QString text() const { return m_buffer.current()->toString(); }
    // Same insertion order as the free marked: the higher offset's mark goes in first.
    QString marked() const {
        QString text = this->text();
        const qsizetype position = m_control.position();
        const qsizetype anchor = m_control.anchor();
        if (anchor > position)
            text.insert(anchor, QLatin1Char('^'));
        text.insert(position, QLatin1Char('|'));
        if (anchor < position)
            text.insert(anchor, QLatin1Char('^'));
        return text;
    }
    // The point in view coordinates that maps back to position, taken from the rows' caret
    // rectangle.
    QPoint pointOf(qsizetype position) const { return centreOf(m_rows.cursorRect(position)); }
    // An edit as another part of the program makes it, the caret and the view left alone.
    void replace(qsizetype at, qsizetype removed, const QString& inserted) {
        // Counted before the buffer changes, since the removed text is gone afterwards.
        const qsizetype removedBreaks = m_buffer.current()->mid(at, removed).count(QLatin1Char('\n'));
        m_buffer.replace(at, removed, inserted);
        // Only the rows are told, with the feeds removed and inserted, so they can shift lines and
        // keep the top on its text.
        m_rows.textEdited(at, removed, inserted.size(), removedBreaks, inserted.count(QLatin1Char('\n')));
    }

    // The text of each drag execDrag was asked to run, in order.
    QStringList dragged;
    // The native path dropFile last received; empty when no file was dropped.
    QByteArray droppedFile;
    // How many times scrollByRows ran.
    int scrolls = 0;
    // Where the view's own drag is dropped, as the platform's loop would drop it; none: elsewhere.
    std::optional<qsizetype> dropAt;

    // Drops `data` before `position` as the platform's drag loop does, with no key held.
    void drop(qsizetype position, const QMimeData* data, Qt::DropAction proposed) {
        // Same enter, move and drop order as dropOn, but handed to the control's handlers
        // directly, at the caret's place before position.
        const QPoint point = pointOf(position);
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(point, actions, data, Qt::LeftButton, {});
        m_control.dragEnter(&enter);
        QDragMoveEvent move(point, actions, data, Qt::LeftButton, {});
        m_control.dragMove(&move);
        QDropEvent drop(point, actions, data, Qt::LeftButton, {});
        drop.setDropAction(proposed);
        m_control.drop(&drop);
    }

    // A whole new text resets the rows before the scroll limit is refreshed, and any edit
    // refreshes the limit as well.
    void changed(const pane::PaneState& before, pane::Change change) override {
        if (change == pane::Change::WholeText)
            m_rows.textSwapped();
        if (change == pane::Change::Edit || change == pane::Change::WholeText)
            m_rows.updateScrollLimit();
        // A caret that moved is brought into view, except after select all, which leaves the view
        // where it was.
        if (change != pane::Change::SelectAll && m_control.position() != before.position)
            ensureCursorVisible();
    }
    void announceEdit(const TextSnapshot&, qsizetype, qsizetype, const QString&) override {}
    void announceReplacement(const TextSnapshot&, bool) override {}
    void ensureCursorVisible() override {
        // The top changes only when topShowing gives one for the caret's position.
        if (const auto top = m_rows.topShowing(m_control.position()))
            m_rows.setTop(*top);
    }
    void scrollByRows(int rows) override {
        ++scrolls;
        // scrolledBy works out the top that many rows away.
        m_rows.setTop(m_rows.scrolledBy(rows));
    }
    void updateView() override {}
    void takeFocus() override {}
    void dropFile(const QByteArray& nativePath) override { droppedFile = nativePath; }
    QPoint viewOffset() const override { return {}; }
    QObject* eventTarget() override { return this; }
    // Any drag whose source is this object is the view's own.
    bool isDragSource(const QObject* source) const override { return source == this; }
    // Records the text and, with dropAt set, drops it back into the view. Copy is returned even
    // when the drop moved the text, and the data rows still expect a move.
    Qt::DropAction execDrag(QDrag* drag, Qt::DropActions, Qt::DropAction proposed) override {
        dragged << drag->mimeData()->text();
        if (dropAt)
            drop(*dropAt, drag->mimeData(), proposed);
        return Qt::CopyAction;
    }

protected:
    // Timers started on this object, the view's event target, reach the control here.
    void timerEvent(QTimerEvent* event) override { m_control.timer(event); }

private:
    pane::TextBuffer m_buffer;
    // Built after m_buffer, which it refers to, and before m_rows, which takes it.
    pane::RowLayout m_layout{m_buffer};
    pane::ViewRows m_rows;
    pane::TextControl m_control;
};

// Plays steps on the bare view: "key SEQUENCE", a mouse event at the caret's place before a position:
// "press N", "shift+press N", "move N", "release N", "double N", or a drop from elsewhere there:
// "drop N TEXT", "drop-file N URL".
void play(BareView& view, const QStringList& steps) {
    for (const QString& step : steps) {
        // The verb is the first word, and the argument is everything after the first space, so a
        // dropped text keeps its spaces.
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const QString argument = step.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("key")) {
            // Only the sequence's first combination is sent, as one key press with no release.
            const QKeyCombination combination = QKeySequence(argument)[0];
            QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
            view.control().keyPress(&press);
            continue;
        }
        if (verb == QLatin1String("drop") || verb == QLatin1String("drop-file")) {
            QMimeData data;
            // After the position comes the rest of the argument: the text to drop or a URL.
            const QString payload = argument.section(QLatin1Char(' '), 1);
            if (verb == QLatin1String("drop"))
                data.setText(payload);
            else
                data.setUrls({QUrl(payload)});
            // Copy is proposed, as for a drop from another program with no key held.
            view.drop(argument.section(QLatin1Char(' '), 0, 0).toLongLong(), &data, Qt::CopyAction);
            continue;
        }
        // Every mouse verb acts at the caret's place before the numbered offset.
        const QPoint point = view.pointOf(argument.toLongLong());
        const bool shift = verb == QLatin1String("shift+press");
        if (verb == QLatin1String("press") || shift) {
            QMouseEvent event(QEvent::MouseButtonPress, point, point, Qt::LeftButton, Qt::LeftButton,
                              shift ? Qt::ShiftModifier : Qt::NoModifier);
            view.control().mousePress(&event);
        } else if (verb == QLatin1String("move")) {
            // The move carries the left button as held, so the control sees a drag rather than a
            // hover.
            QMouseEvent event(QEvent::MouseMove, point, point, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            view.control().mouseMove(&event);
        } else if (verb == QLatin1String("release")) {
            // No button is held after the release.
            QMouseEvent event(QEvent::MouseButtonRelease, point, point, Qt::LeftButton, Qt::NoButton,
                              Qt::NoModifier);
            view.control().mouseRelease(&event);
        } else if (verb == QLatin1String("double")) {
            QMouseEvent event(QEvent::MouseButtonDblClick, point, point, Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            view.control().mouseDoubleClick(&event);
        } else {
            // A misspelt step ends the run instead of passing silently.
            qFatal("no such step: %s", qPrintable(step));
        }
    }
}

} // namespace

// Each test runs in a window built by init and removed by cleanup, so no state carries from one
// test to the next.
class TestTextPane : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void snapshotMatchesPlainString();
    void controlRulesWithoutAWidget_data();
    void controlRulesWithoutAWidget();
    void dropRulesWithoutAWidget_data();
    void dropRulesWithoutAWidget();
    void topKeepsTheTextItShows_data();
    void topKeepsTheTextItShows();
    void editingKeys_data();
    void editingKeys();
    void typedTextIsKept_data();
    void typedTextIsKept();
    void endOfAWrappedRow_data();
    void endOfAWrappedRow();
    void clicksBelowTheText_data();
    void clicksBelowTheText();
    void pressInsideTheSelectionDrags();
    void dragMovesTheSelection_data();
    void dragMovesTheSelection();
    void wheelScrollsByRows_data();
    void wheelScrollsByRows();
    void keysThatKeepTheCaretShowIt_data();
    void keysThatKeepTheCaretShowIt();
    void tabMovesFocusUntilAccepted();
    void undoSteps_data();
    void undoSteps();
    void redoKeys_data();
    void redoKeys();
    void wholeTextReplacementIsOneStep();
    void replacementSharesTheBuffer();
    void clipboardKeys_data();
    void clipboardKeys();
    void pasteTurnsBreaksIntoLineFeeds_data();
    void pasteTurnsBreaksIntoLineFeeds();
    void signalsFollowState();
    void inputMethodPreeditAndCommit();
    void inputMethodReplacesBesideTheSelection_data();
    void inputMethodReplacesBesideTheSelection();
    void inputMethodQueries();
    void mouseSelection();
    void thirdClickSelectsALine_data();
    void thirdClickSelectsALine();
    void doubleClickSelectsAWord_data();
    void doubleClickSelectsAWord();
    void dragAutoScrolls();
    void primarySelection();
    void wrapsLongLinesAtWidth_data();
    void wrapsLongLinesAtWidth();
    void endOfLongTextShown();
    void layoutsFollowEdits();
    void contextMenu();
    void accessibleText();
    void accessibleEditing();
    void dropFileOrText();
    void lookOfThePane();
    void caretBlinksWhileFocused();

private:
    void show(const QString& markedText);

    // Owns the window; the pane and the button belong to it through the layout and go when it is
    // reset.
    std::unique_ptr<QWidget> m_window;
    TextPane* m_pane = nullptr;
    QPushButton* m_next = nullptr;
};

void TestTextPane::init() {
    m_window = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(m_window.get());
    m_pane = new TextPane;
    // A fixed 220 by 120 pane keeps wrapping, page lengths and click points the same from run to
    // run.
    m_pane->setFixedSize(220, 120);
    // Somewhere for focus to go: the Tab and caret-blink tests move focus here.
    m_next = new QPushButton(QStringLiteral("next"));
    layout->addWidget(m_pane);
    layout->addWidget(m_next);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Without a window manager nobody else activates the window.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_pane->setFocus();
}

void TestTextPane::cleanup() {
    m_window.reset();
}

void TestTextPane::show(const QString& markedText) {
    const Marked start = unmark(markedText);
    // Sets the text, then the selection from the marks, anchor first.
    m_pane->setPlainText(start.text);
    m_pane->setSelection(start.anchor, start.position);
}

void TestTextPane::snapshotMatchesPlainString() {
    // Random edits on the pieces and on a plain string must agree in text and in every line lookup.
    const RandomEdits edits{20240611,
                            400,
                            QStringLiteral("alpha\nbeta\n\ngamma"),
                            [](const QString& text) { return quorin::CompactText(text); },
                            QStringLiteral("ab\n\n中 "),
                            5,
                            7,
                            {QStringLiteral("big\n").repeated(20000)},
                            61,
                            97};
    // Only the whole text and the line lookups of compareLines are checked after each edit here.
    playRandomEdits(edits, [](const TextSnapshot& text, const QString& reference, std::mt19937&) {
        QCOMPARE(text.toString(), reference);
        compareLines(text, reference);
    });
}

void TestTextPane::controlRulesWithoutAWidget_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("dragged");
    const QStringList none;
    QTest::newRow("Ctrl+Right to the next word")
        << "|one two" << QStringList{"key Ctrl+Right"} << "one |two" << none;
    // In a right-to-left line Left moves forward in the text, so Ctrl+Left reaches the start of
    // the next word.
    QTest::newRow("Ctrl+Left goes on in a right-to-left line")
        << QString::fromUtf8("|שלום עולם") << QStringList{"key Ctrl+Left"} << QString::fromUtf8("שלום |עולם")
        << none;
    QTest::newRow("Shift+End selects to the row's end")
        << "a|bc\nd" << QStringList{"key Shift+End"} << "a^bc|\nd" << none;
    // The 100-pixel view holds both lines, so Page Down from the first reaches the end of the
    // text.
    QTest::newRow("Page Down on the last page goes to the end")
        << "a|b\ncd" << QStringList{"key PgDown"} << "ab\ncd|" << none;
    QTest::newRow("Ctrl+Delete takes the word")
        << "one |two three" << QStringList{"key Ctrl+Del"} << "one |three" << none;
    // Press and release in place put the caret before the character under the point, moving it
    // from 3 to 1.
    QTest::newRow("a click puts the caret")
        << "abc|d" << QStringList{"press 1", "release 1"} << "a|bcd" << none;
    // The press is outside the empty selection, so the move selects from 1 to 4.
    QTest::newRow("a drag from outside the selection selects")
        << "abcdef|" << QStringList{"press 1", "move 4", "release 4"} << "a^bcd|ef" << none;
    QTest::newRow("Shift+click extends the selection")
        << "a|bcdef" << QStringList{"shift+press 4", "release 4"} << "a^bcd|ef" << none;
    QTest::newRow("a double click selects the word")
        << "one two" << QStringList{"double 5"} << "one ^two|" << none;
    // There is no release: the move starts the drag, which is recorded in dragged and leaves the
    // selection as it was.
    QTest::newRow("a press inside the selection and a move drag its text")
        << "a^bcd|ef" << QStringList{"press 2", "move 6"} << "a^bcd|ef" << QStringList{"bcd"};
    // A press and release in one place inside the selection drop it and put the caret there.
    QTest::newRow("a press inside the selection and a release put the caret")
        << "a^bcd|ef" << QStringList{"press 2", "release 2"} << "ab|cdef" << none;
    // 4 is the selection's end, not inside it, so the press starts a new selection rather than a
    // drag.
    QTest::newRow("a press at the selection's edge starts a new one")
        << "a^bcd|ef" << QStringList{"press 4", "move 6", "release 6"} << "abcd^ef|" << none;
}

void TestTextPane::controlRulesWithoutAWidget() {
    QFETCH(QString, before);
    QFETCH(QStringList, steps);
    QFETCH(QString, after);
    QFETCH(QStringList, dragged);
    const Marked start = unmark(before);
    BareView view(start.text);
    view.control().setSelection(start.anchor, start.position);
    play(view, steps);
    QCOMPARE(view.marked(), after);
    // dragged lists each drag's text, empty for rows that start none.
    QCOMPARE(view.dragged, dragged);
}

void TestTextPane::dropRulesWithoutAWidget_data() {
    // The selection dragged from inside it and dropped by the loop before `dropAt` (-1: in another
    // program), or a drop from elsewhere; one undo puts the text back.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<qsizetype>("dropAt");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QByteArray>("file");
    // In "abcdef", "bc" leaves, giving "adef", and goes in before the 'f' that was at 5: "adebcf",
    // with "bc" selected.
    QTest::newRow("own text dropped further on moves there")
        << "a^bc|def" << QStringList{"press 2", "move 6"} << qsizetype(5) << "ade^bc|f" << QByteArray();
    // "de" leaves "abcdef" and goes in before 'b' at 1: "adebcf".
    QTest::newRow("own text dropped back in the line moves there")
        << "abc^de|f" << QStringList{"press 4", "move 0"} << qsizetype(1) << "a^de|bcf" << QByteArray();
    // 3 lies inside the selection from 1 to 4, so nothing moves.
    QTest::newRow("own text dropped inside itself stays")
        << "a^bcd|e" << QStringList{"press 2", "move 5"} << qsizetype(3) << "a^bcd|e" << QByteArray();
    // With no dropAt the view's execDrag drops nothing, so the text stays.
    QTest::newRow("own text taken by another program stays")
        << "a^bc|def" << QStringList{"press 2", "move 6"} << qsizetype(-1) << "a^bc|def" << QByteArray();
    // A drop from elsewhere inserts at 1 and leaves the caret after what it brought.
    QTest::newRow("text from elsewhere goes in where it is dropped")
        << "ab|c" << QStringList{"drop 1 xy"} << qsizetype(-1) << "axy|bc" << QByteArray();
    // A URL drop hands its local path to dropFile and leaves the text alone.
    QTest::newRow("a file dropped is to be opened, the text kept")
        << "ab|c" << QStringList{"drop-file 1 file:///home/me/list.txt"} << qsizetype(-1) << "ab|c"
        << QByteArray("/home/me/list.txt");
}

void TestTextPane::dropRulesWithoutAWidget() {
    QFETCH(QString, before);
    QFETCH(QStringList, steps);
    QFETCH(qsizetype, dropAt);
    QFETCH(QString, after);
    QFETCH(QByteArray, file);
    const Marked start = unmark(before);
    BareView view(start.text);
    view.control().setSelection(start.anchor, start.position);
    // Left unset for -1, so the view's own drag is dropped nowhere.
    if (dropAt >= 0)
        view.dropAt = dropAt;
    play(view, steps);
    QCOMPARE(view.marked(), after);
    QCOMPARE(view.droppedFile, file);
    // Only rows that changed the text check undo, which must bring it all back in one step.
    if (after != before) {
        view.control().undo();
        QCOMPARE(view.text(), start.text);
    }
}

void TestTextPane::topKeepsTheTextItShows_data() {
    // Forty lines "line 10" to "line 49", the top at the start of "line 20"; an edit replaces
    // `removed` characters at `at` by `inserted`. The top stays on the text it showed.
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("topLine");
    const int line = 8; // "line NN\n"
    QTest::newRow("a line inserted above") << 0 << 0 << "new\n"
                                           << "line 20";
    QTest::newRow("a line removed above") << line << line << QString() << "line 20";
    QTest::newRow("a character typed below") << 12 * line << 0 << "x"
                                             << "line 20";
    QTest::newRow("the line before it joined with it") << 10 * line - 1 << 1 << QString() << "line 20";
    QTest::newRow("its own text removed") << 10 * line << line << QString() << "line 21";
}

void TestTextPane::topKeepsTheTextItShows() {
    QFETCH(int, at);
    QFETCH(int, removed);
    QFETCH(QString, inserted);
    QFETCH(QString, topLine);
    QString text;
    for (int line = 10; line < 50; ++line)
        text += QStringLiteral("line %1\n").arg(line);
    BareView view(text);
    view.rows().updateScrollLimit();
    view.rows().setTop(pane::RowPlace{10, 0, 0});
    QCOMPARE(view.rows().topPosition(), 10 * 8);
    view.replace(at, removed, inserted);
    const qsizetype top = view.rows().topPosition();
    // The text from the top to the next feed: the line the top shows.
    const QString shown = view.text().mid(top, view.text().indexOf(QLatin1Char('\n'), top) - top);
    QCOMPARE(shown, topLine);
}

void TestTextPane::editingKeys_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QString>("after");

    QTest::newRow("typing inserts at the caret") << "ab|c" << typed("XY") << "abXY|c";
    QTest::newRow("typing replaces the selection") << "a^bc|d" << typed("X") << "aX|d";
    QTest::newRow("enter inserts a line feed") << "ab|cd" << keys({{Qt::Key_Return, kNone}}) << "ab\n|cd";
    // 😀 is a surrogate pair, two units, and one Backspace takes both.
    QTest::newRow("backspace removes a surrogate pair")
        << QString::fromUtf8("a😀|b") << keys({{Qt::Key_Backspace, kNone}}) << "a|b";
    // e with a combining acute is two units but one character, and Backspace removes both.
    QTest::newRow("backspace removes a base with its mark")
        << QString::fromUtf8("ae\u0301|b") << keys({{Qt::Key_Backspace, kNone}}) << "a|b";
    QTest::newRow("delete removes a base with its mark")
        << QString::fromUtf8("a|e\u0301b") << keys({{Qt::Key_Delete, kNone}}) << "a|b";
    QTest::newRow("backspace joins lines") << "a\n|b" << keys({{Qt::Key_Backspace, kNone}}) << "a|b";
    QTest::newRow("delete at line end joins lines") << "a|\nb" << keys({{Qt::Key_Delete, kNone}}) << "a|b";
    QTest::newRow("backspace removes only the selection")
        << "a^bc|d" << keys({{Qt::Key_Backspace, kNone}}) << "a|d";
    QTest::newRow("backspace at the start changes nothing")
        << "|ab" << keys({{Qt::Key_Backspace, kNone}}) << "|ab";
    QTest::newRow("right steps over a surrogate pair")
        << QString::fromUtf8("|😀x") << keys({{Qt::Key_Right, kNone}}) << QString::fromUtf8("😀|x");
    QTest::newRow("left collapses the selection to its start")
        << "a^bc|d" << keys({{Qt::Key_Left, kNone}}) << "a|bcd";
    QTest::newRow("right at line end goes to the next line")
        << "a|\nb" << keys({{Qt::Key_Right, kNone}}) << "a\n|b";
    QTest::newRow("shift+right selects")
        << "|abc" << keys({{Qt::Key_Right, kShift}, {Qt::Key_Right, kShift}}) << "^ab|c";
    QTest::newRow("ctrl+right goes to the next word")
        << "|one two" << keys({{Qt::Key_Right, kCtrl}}) << "one |two";
    QTest::newRow("ctrl+shift+left selects the word before")
        << "one two|" << keys({{Qt::Key_Left, kCtrlShift}}) << "one |two^";
    QTest::newRow("ctrl+backspace deletes the word before")
        << "one two|" << keys({{Qt::Key_Backspace, kCtrl}}) << "one |";
    QTest::newRow("end goes to the line end") << "a|bc\nd" << keys({{Qt::Key_End, kNone}}) << "abc|\nd";
    QTest::newRow("home goes to the line start") << "x\nab|c" << keys({{Qt::Key_Home, kNone}}) << "x\n|abc";
    QTest::newRow("shift+home selects to the line start")
        << "x\nab|c" << keys({{Qt::Key_Home, kShift}}) << "x\n|ab^c";
    QTest::newRow("down keeps the column") << "ab|c\nxyz" << keys({{Qt::Key_Down, kNone}}) << "abc\nxy|z";
    // The column of "abc|" is kept through the one-letter line and used again on "abcd".
    QTest::newRow("down through a short line keeps the column")
        << "abc|\nx\nabcd" << keys({{Qt::Key_Down, kNone}, {Qt::Key_Down, kNone}}) << "abc\nx\nabc|d";
    QTest::newRow("up on the first line goes to its start")
        << "ab|c" << keys({{Qt::Key_Up, kNone}}) << "|abc";
    QTest::newRow("shift+down selects a line") << "|ab\ncd" << keys({{Qt::Key_Down, kShift}}) << "^ab\n|cd";
    // Shift+Down on the last row goes to its end, 10. Up then drops the selection and goes up from
    // there, to column 3 of "abcdef".
    QTest::newRow("shift+down on the last row, then up, starts from the end")
        << "abcdef\nx|yz" << keys({{Qt::Key_Down, kShift}, {Qt::Key_Up, kNone}}) << "abc|def\nxyz";
    // Unlike Shift+Down, Shift+Page Down at the end keeps the column of "x|yz", 1, so Up lands
    // after 'a'.
    QTest::newRow("shift+page down on the last page, then up, keeps the column")
        << "abcdef\nx|yz" << keys({{Qt::Key_PageDown, kShift}, {Qt::Key_Up, kNone}}) << "a|bcdef\nxyz";
    QTest::newRow("shift+down on a right-to-left last row, then up, starts from its end")
        << QString::fromUtf8("ab\n|שלום") << keys({{Qt::Key_Down, kShift}, {Qt::Key_Up, kNone}})
        << QString::fromUtf8("|ab\nשלום");
    QTest::newRow("shift+up on the first row, then down, starts from the start")
        << "ab|cdef\nxyz" << keys({{Qt::Key_Up, kShift}, {Qt::Key_Down, kNone}}) << "abcdef\n|xyz";
    QTest::newRow("up on the first row keeps the column")
        << QString::fromUtf8("\n|שלום")
        << keys({{Qt::Key_Up, kNone}, {Qt::Key_Up, kNone}, {Qt::Key_Down, kShift}})
        << QString::fromUtf8("^\n|שלום");
    QTest::newRow("ctrl+end goes to the end") << "|a\nb" << keys({{Qt::Key_End, kCtrl}}) << "a\nb|";
    QTest::newRow("ctrl+shift+home selects to the start")
        << "a\nb|" << keys({{Qt::Key_Home, kCtrlShift}}) << "|a\nb^";
    // How far a page goes depends on the rows shown, so this row's after column is not what the
    // test compares.
    QTest::newRow("page down goes a view lower")
        << "|1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12" << keys({{Qt::Key_PageDown, kNone}})
        << "1\n2\n3\n4\n5\n6\n|7\n8\n9\n10\n11\n12";
    QTest::newRow("select all") << "a|\nb" << keys({{Qt::Key_A, kCtrl}}) << "^a\nb|";
    // Down goes to the empty last line at 7, and Delete there removes nothing. Up must then start
    // from the caret's own column, 0, not the 6 it had before Down.
    QTest::newRow("delete at the end, then up, starts from the caret")
        << "abcdef|\n"
        << keys({{Qt::Key_Down, kNone}, {Qt::Key_Delete, kNone}, {Qt::Key_Up, kNone}}) << "|abcdef\n";
    QTest::newRow("backspace at the start, then down, starts from the caret")
        << "\nabcdef|" << keys({{Qt::Key_Up, kNone}, {Qt::Key_Backspace, kNone}, {Qt::Key_Down, kNone}})
        << "\n|abcdef";
    // Down takes the caret to 9, the end of "xy", keeping column 5. Select all then puts the caret
    // at 9 again, and Shift+Up goes from there, landing at 2 rather than 5.
    QTest::newRow("shift+up after select all starts from the end")
        << "abcde|f\nxy" << keys({{Qt::Key_Down, kNone}, {Qt::Key_A, kCtrl}, {Qt::Key_Up, kShift}})
        << "^ab|cdef\nxy";
    // Escape brings no text to insert.
    QTest::newRow("control characters are not typed") << "a|" << keys({{Qt::Key_Escape, kNone}}) << "a|";
    QTest::newRow("left goes on in a right-to-left line")
        << QString::fromUtf8("|שלום") << keys({{Qt::Key_Left, kNone}}) << QString::fromUtf8("ש|לום");
    QTest::newRow("right goes back in a right-to-left line")
        << QString::fromUtf8("של|ום") << keys({{Qt::Key_Right, kNone}}) << QString::fromUtf8("ש|לום");
    QTest::newRow("left at a right-to-left line's end goes to the next line")
        << QString::fromUtf8("שלום|\nx") << keys({{Qt::Key_Left, kNone}}) << QString::fromUtf8("שלום\n|x");
    QTest::newRow("shift+left selects on in a right-to-left line")
        << QString::fromUtf8("ש|לום") << keys({{Qt::Key_Left, kShift}}) << QString::fromUtf8("ש^ל|ום");
    QTest::newRow("left collapses a right-to-left selection to its end")
        << QString::fromUtf8("ש^ל|ום") << keys({{Qt::Key_Left, kNone}}) << QString::fromUtf8("של|ום");
    QTest::newRow("ctrl+left goes on in a right-to-left line")
        << QString::fromUtf8("|שלום עולם") << keys({{Qt::Key_Left, kCtrl}})
        << QString::fromUtf8("שלום |עולם");
    QTest::newRow("ctrl+right goes back in a right-to-left line")
        << QString::fromUtf8("שלום עו|לם") << keys({{Qt::Key_Right, kCtrl}})
        << QString::fromUtf8("שלום |עולם");
    QTest::newRow("ctrl+shift+left selects on in a right-to-left line")
        << QString::fromUtf8("|שלום עולם") << keys({{Qt::Key_Left, kCtrlShift}})
        << QString::fromUtf8("^שלום |עולם");
    // The first strong letter, 'a', makes the paragraph left to right, so Right moves forward
    // through the Hebrew too.
    QTest::newRow("a paragraph led by Latin letters stays left to right")
        << QString::fromUtf8("a|שלום") << keys({{Qt::Key_Right, kNone}}) << QString::fromUtf8("aש|לום");
}

void TestTextPane::editingKeys() {
    QFETCH(QString, before);
    QFETCH(QTestEventList, events);
    QFETCH(QString, after);
    // A fixed font, so the row height used for the page-down row is known.
    m_pane->setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    show(before);
    events.simulate(m_pane);
    if (QByteArray(QTest::currentDataTag()) == "page down goes a view lower") {
        // The rows shown decide how far a page goes; the expectation is written for them.
        const int rows = int(m_pane->viewport()->height() / QFontMetricsF(m_pane->font()).height()) - 1;
        const QString text = unmark(before).text;
        qsizetype line = 0;
        qsizetype position = 0;
        // Walks rows feeds in the unmarked text to find where that line starts.
        for (; line < rows; ++line)
            position = text.indexOf(QLatin1Char('\n'), position) + 1;
        QCOMPARE(m_pane->cursorPosition(), position);
        return;
    }
    QCOMPARE(marked(*m_pane), after);
}

void TestTextPane::typedTextIsKept_data() {
    QTest::addColumn<QStringList>("keys"); // the text of each key event, one event a key
    QTest::addColumn<QString>("after");
    QTest::newRow("a letter beyond the BMP between letters")
        << QStringList{"x", QString::fromUtf8("𝒜"), "y"} << QString::fromUtf8("x𝒜y|");
    QTest::newRow("an emoji") << QStringList{QString::fromUtf8("👍")} << QString::fromUtf8("👍|");
    QTest::newRow("a zero-width joiner alone")
        << QStringList{"a", QString(QChar(0x200d))} << QStringLiteral("a\u200d|");
    // One private-use character from the BMP and one from plane 15, a surrogate pair; both count
    // as text.
    QTest::newRow("private use") << QStringList{QString(QChar(0xe000)), QString::fromUcs4(U"\U000F0001")}
                                 << QString(QChar(0xe000)) + QString::fromUcs4(U"\U000F0001") + "|";
    // 0x07 is a control character, which the row expects to be dropped.
    QTest::newRow("a control character is not text") << QStringList{"a", QString(QChar(0x07))} << "a|";
    // 0xd835 is a high surrogate with no low one after it.
    QTest::newRow("a lone surrogate is not text") << QStringList{"a", QString(QChar(0xd835))} << "a|";
}

void TestTextPane::typedTextIsKept() {
    QFETCH(QStringList, keys);
    QFETCH(QString, after);
    show(QStringLiteral("|"));
    for (const QString& text : keys) {
        // Key_unknown with no modifiers, so only the event's text decides what goes in.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(m_pane, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(m_pane, &release);
    }
    QCOMPARE(marked(*m_pane), after);
}

void TestTextPane::endOfAWrappedRow_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("wrapsAtSpace");
    const QString chinese = QString::fromUtf8("中文的句子没有空格也要在字与字之间换行才能看得见全部内容");
    const QString words =
        QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu");
    // With no spaces to break at, rows break between characters, and End lands after the first
    // row's last one.
    QTest::newRow("End, Chinese without spaces") << chinese << Qt::KeyboardModifiers() << false;
    QTest::newRow("Shift+End, Chinese without spaces") << chinese << kShift << false;
    // Words wrap at a space, and End stops before that space so the caret stays on the row.
    QTest::newRow("End, words") << words << Qt::KeyboardModifiers() << true;
    QTest::newRow("Shift+End, words") << words << kShift << true;
}

void TestTextPane::endOfAWrappedRow() {
    QFETCH(QString, line);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, wrapsAtSpace);
    show(QLatin1Char('|') + line);
    // The line must wrap, or the row end would be the line end.
    QVERIFY(m_pane->rowCountOfLine(0) > 1);
    const int firstRow = m_pane->cursorRect(0).top();
    qsizetype rowEnd = 0;
    // Advances while the next offset's caret is still on the first row.
    while (m_pane->cursorRect(rowEnd + 1).top() == firstRow)
        ++rowEnd;
    // rowEnd is now the last offset shown on the first row; the row's own end is the offset after it.
    QTest::keyClick(m_pane, Qt::Key_End, modifiers);
    // With Shift the anchor stays at 0, where the caret started; without it the selection is
    // empty.
    QCOMPARE(m_pane->anchorPosition(), modifiers ? 0 : m_pane->cursorPosition());
    if (wrapsAtSpace) {
        // Before the space it wraps at, so that the caret stays on its row.
        QCOMPARE(line[rowEnd], QLatin1Char(' '));
        QCOMPARE(m_pane->cursorPosition(), rowEnd);
    } else {
        QCOMPARE(m_pane->cursorPosition(), rowEnd + 1);
    }
}

void TestTextPane::clicksBelowTheText_data() {
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QString>("after");
    // A click below the text goes to its end, 25.
    QTest::newRow("click") << "click"
                           << "first line\nlast line here|";
    // Shift keeps the anchor at 2, where show put the caret, and extends to the end.
    QTest::newRow("shift+click") << "shift+click"
                                 << "fi^rst line\nlast line here|";
    // The double click picks the last word of the last line.
    QTest::newRow("double click") << "double click"
                                  << "first line\nlast line ^here|";
    // Pressing at 2 and dragging below selects from 2 to the end.
    QTest::newRow("drag") << "drag"
                          << "fi^rst line\nlast line here|";
}

void TestTextPane::clicksBelowTheText() {
    QFETCH(QString, gesture);
    QFETCH(QString, after);
    show(QStringLiteral("fi|rst line\nlast line here"));
    QWidget* view = m_pane->viewport();
    // Below the last line, left of its end: the end of the text, not the offset under the mouse's x.
    const QPoint below(centreOf(m_pane->cursorRect(2)).x(),
                       m_pane->cursorRect(m_pane->textLength()).bottom() + 20);
    // The point must still be inside the viewport, or the events would miss the pane.
    QVERIFY(below.y() < view->height());
    if (gesture == QLatin1String("click")) {
        QTest::mouseClick(view, Qt::LeftButton, {}, below);
    } else if (gesture == QLatin1String("shift+click")) {
        QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, below);
    } else if (gesture == QLatin1String("double click")) {
        QTest::mouseDClick(view, Qt::LeftButton, {}, below);
    } else {
        QTest::mousePress(view, Qt::LeftButton, {}, centreOf(m_pane->cursorRect(2)));
        QTest::mouseMove(view, below);
        QTest::mouseRelease(view, Qt::LeftButton, {}, below);
    }
    QCOMPARE(marked(*m_pane), after);
}

void TestTextPane::pressInsideTheSelectionDrags() {
    // The drag ends at once: the platform's loop would wait for a real pointer, which X11 never sends.
    ScriptedDragPane pane;
    pane.setFixedSize(220, 120);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.setPlainText(QStringLiteral("abcde"));
    pane.setSelection(1, 4);
    QWidget* view = pane.viewport();
    // A press and a release inside the selection put the caret there.
    QTest::mouseClick(view, Qt::LeftButton, {}, centreOf(pane.cursorRect(2)));
    QCOMPARE(marked(pane), QStringLiteral("ab|cde"));
    // A click without movement starts no drag.
    QCOMPARE(pane.drags, 0);

    // A press inside it and a move drag the selected text; the selection is not replaced by a new one.
    pane.setSelection(1, 4);
    QTest::mousePress(view, Qt::LeftButton, {}, centreOf(pane.cursorRect(2)));
    // The move goes a drag distance past the point after the last character, far enough from the
    // press to start a drag.
    QTest::mouseMove(view, centreOf(pane.cursorRect(5)) + QPoint(QApplication::startDragDistance(), 0));
    // With no dropAt the drag is handed out, and text and selection stay.
    QCOMPARE(pane.drags, 1);
    QCOMPARE(pane.selectedText(), QStringLiteral("bcd"));
    QTest::mouseRelease(view, Qt::LeftButton, {}, centreOf(pane.cursorRect(5)));
    // The release after the drag changes nothing.
    QCOMPARE(pane.text(), QStringLiteral("abcde"));
}

void TestTextPane::dragMovesTheSelection_data() {
    // The selection is dragged from inside it and dropped before the character at `dropAt`, or, at -1, in
    // another program.
    QTest::addColumn<QString>("before");
    QTest::addColumn<qsizetype>("dropAt");
    QTest::addColumn<QString>("after");
    QTest::newRow("forward within the line") << "a^bc|def" << qsizetype(5) << "ade^bc|f";
    QTest::newRow("back within the line") << "abc^de|f" << qsizetype(1) << "a^de|bcf";
    // In "abcd\nxyz", "bc" leaves, giving "ad\nxyz", and goes in before 'z', which was at 7.
    QTest::newRow("to another line") << "a^bc|d\nxyz" << qsizetype(7) << "ad\nxy^bc|z";
    // Caret 1 and anchor 3 move the same way: "bc" goes before 6, the end of "abcdef", giving
    // "adefbc", with the new selection running forward.
    QTest::newRow("a selection made backwards") << "a|bc^def" << qsizetype(6) << "adef^bc|";
    QTest::newRow("inside the selection itself") << "a^bcd|e" << qsizetype(2) << "a^bcd|e";
    // 4 is the selection's end, so the text would land where it already is: nothing moves and no
    // undo step is left.
    QTest::newRow("at the selection's end") << "a^bcd|e" << qsizetype(4) << "a^bcd|e";
    // The other program asks for a move, yet the pane's text stays as it was.
    QTest::newRow("into another program, which asks to move") << "a^bc|def" << qsizetype(-1) << "a^bc|def";
}

void TestTextPane::dragMovesTheSelection() {
    QFETCH(QString, before);
    QFETCH(qsizetype, dropAt);
    QFETCH(QString, after);
    ScriptedDragPane pane;
    pane.setFixedSize(220, 120);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const Marked start = unmark(before);
    pane.setPlainText(start.text);
    pane.setSelection(start.anchor, start.position);
    if (dropAt >= 0)
        pane.dropAt = centreOf(pane.cursorRect(dropAt));
    // One past the selection's start, so the press lands on its second character, inside it
    // whichever way it was made.
    const qsizetype inside = std::min(start.anchor, start.position) + 1;
    const QPoint press = centreOf(pane.cursorRect(inside));
    QTest::mousePress(pane.viewport(), Qt::LeftButton, {}, press);
    // One pixel past the drag distance, straight down, so the move starts the drag.
    QTest::mouseMove(pane.viewport(), press + QPoint(0, QApplication::startDragDistance() + 1));
    QCOMPARE(pane.drags, 1);
    // execDrag has already dropped by the time mouseMove returns, so the result shows at once.
    QCOMPARE(marked(pane), after);
    if (dropAt < 0) {
        // The other program takes the text once the drag has returned and events have gone round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(pane.taken);
        QPlainTextEdit other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // The other widget is offered copy or move and asked to move, and must take the dragged
        // text.
        QVERIFY(dropOn(other.viewport(), QPoint(5, 5), pane.taken->mimeData(),
                       Qt::CopyAction | Qt::MoveAction, Qt::MoveAction) != Qt::IgnoreAction);
        QCOMPARE(other.toPlainText(),
                 QString(start.text)
                     .mid(std::min(start.anchor, start.position), std::abs(start.anchor - start.position)));
        // The test owns the drag from here and deletes it.
        delete pane.taken;
    }
    // One undo step puts a move back, caret and selection too; nothing else left one.
    QCOMPARE(pane.isUndoAvailable(), after != before);
    if (after != before) {
        pane.undo();
        QCOMPARE(marked(pane), before);
        // The move was the only step, so none is left once it is undone.
        QVERIFY(!pane.isUndoAvailable());
        pane.redo();
        QCOMPARE(marked(pane), after);
    }
    // The drag's loop took the release: a press outside the selection then selects, it drags nothing.
    const QPoint first = centreOf(pane.cursorRect(0));
    QTest::mousePress(pane.viewport(), Qt::LeftButton, {}, first);
    QTest::mouseMove(pane.viewport(), centreOf(pane.cursorRect(pane.textLength())));
    // Still one drag: in these rows the press at 0 is never inside the selection, so the move
    // selects instead.
    QCOMPARE(pane.drags, 1);
    QCOMPARE(pane.anchorPosition(), 0);
    QCOMPARE(pane.cursorPosition(), pane.textLength());
}

void TestTextPane::wheelScrollsByRows_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("one long line") << QStringLiteral("word ").repeated(400);
    // Two short lines, then one that wraps into more rows than the view holds.
    QTest::newRow("a line taller than the view after short ones")
        << QStringLiteral("a\nb\n") + QStringLiteral("word ").repeated(400);
    QTest::newRow("short lines") << QStringLiteral("line\n").repeated(100);
}

void TestTextPane::wheelScrollsByRows() {
    QFETCH(QString, text);
    show(QLatin1Char('|') + text);
    const int rowHeight = m_pane->cursorRect(0).height();
    const int top = m_pane->cursorRect(0).top();
    // Positive notches scroll down: the vertical angle delta is negative, 120 per notch.
    const auto turn = [&](int notches) {
        const QPoint inside(20, 20);
        QWheelEvent wheel(inside, m_pane->viewport()->mapToGlobal(inside), QPoint(),
                          QPoint(0, -notches * QWheelEvent::DefaultDeltasPerStep), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_pane->viewport(), &wheel);
    };
    // How many rows one notch scrolls, from the platform's setting.
    const int notch = QApplication::wheelScrollLines();
    // The offset at the start of the row one notch below the first: with 3 rows a notch, the point
    // sits halfway down the fourth row.
    const qsizetype rowsDown = m_pane->positionAt(QPoint(5, top + notch * rowHeight + rowHeight / 2));
    turn(1);
    // The row a notch below the first is now the first shown; the caret did not move.
    QCOMPARE(m_pane->cursorRect(rowsDown).top(), top);
    QCOMPARE(m_pane->cursorPosition(), 0);
    turn(-1);
    // One notch back up puts the first row at the top again.
    QCOMPARE(m_pane->cursorRect(0).top(), top);
    // Far down, the end of the text shows at the bottom and no further.
    turn(1000);
    const QRect end = m_pane->cursorRect(m_pane->textLength());
    QVERIFY(m_pane->viewport()->rect().contains(end));
    // The end lies in the bottom two rows, so the view did not stop short of it.
    QVERIFY(end.bottom() > m_pane->viewport()->height() - 2 * rowHeight);
}

void TestTextPane::keysThatKeepTheCaretShowIt_data() {
    // The caret stays at `position` of forty short lines while the wheel turns the view away from it;
    // the key then brings it back into view, as QPlainTextEdit does, though the caret does not move.
    QTest::addColumn<qsizetype>("position");
    QTest::addColumn<int>("notches");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    const qsizetype line = QStringLiteral("line 10\n").size();
    QTest::newRow("Ctrl+Home at the start")
        << qsizetype(0) << 20 << int(Qt::Key_Home) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Shift+Home at the start")
        << qsizetype(0) << 20 << int(Qt::Key_Home) << int(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("Home at a row's start") << line << 20 << int(Qt::Key_Home) << int(Qt::NoModifier);
    QTest::newRow("End at a row's end") << 2 * line - 1 << 20 << int(Qt::Key_End) << int(Qt::NoModifier);
    QTest::newRow("Left at the start") << qsizetype(0) << 20 << int(Qt::Key_Left) << int(Qt::NoModifier);
    // -1 stands for the end of the text, resolved once the text is set, and -20 turns the wheel up
    // from there.
    QTest::newRow("Ctrl+End at the end")
        << qsizetype(-1) << -20 << int(Qt::Key_End) << int(Qt::ControlModifier);
    QTest::newRow("Right at the end") << qsizetype(-1) << -20 << int(Qt::Key_Right) << int(Qt::NoModifier);
}

void TestTextPane::keysThatKeepTheCaretShowIt() {
    QFETCH(qsizetype, position);
    QFETCH(int, notches);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QString text;
    for (int line = 10; line < 50; ++line)
        text += QStringLiteral("line %1\n").arg(line);
    text.chop(1);
    m_pane->setPlainText(text);
    if (position < 0)
        position = m_pane->textLength();
    m_pane->setSelection(position, position);
    const QRect view = m_pane->viewport()->rect();
    // setSelection must already show the caret before the wheel moves the view away.
    QVERIFY(view.contains(m_pane->cursorRect(position)));
    const QPoint inside(20, 20);
    QWheelEvent wheel(inside, m_pane->viewport()->mapToGlobal(inside), QPoint(),
                      QPoint(0, -notches * QWheelEvent::DefaultDeltasPerStep), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_pane->viewport(), &wheel);
    // The wheel alone has taken the caret out of view.
    QVERIFY(!view.contains(m_pane->cursorRect(position)));
    QTest::keyClick(m_pane, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The key moves nothing; only the view follows the caret.
    QCOMPARE(m_pane->cursorPosition(), position);
    QVERIFY(view.contains(m_pane->cursorRect(position)));
}

void TestTextPane::tabMovesFocusUntilAccepted() {
    show(QStringLiteral("a|"));
    // Tab moves focus by default.
    QVERIFY(m_pane->tabChangesFocus());
    QTest::keyClick(m_pane, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_next);
    // Moving focus inserts no tab.
    QCOMPARE(m_pane->text(), QStringLiteral("a"));

    m_pane->setTabChangesFocus(false);
    m_pane->setFocus();
    QTest::keyClick(m_pane, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_pane);
    // With tabChangesFocus off, Tab is typed.
    QCOMPARE(marked(*m_pane), QStringLiteral("a\t|"));
}

void TestTextPane::undoSteps_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QStringList>("undone");

    // undone lists the marked state after each undo in turn; after the last, no undo may be left.
    QTest::newRow("a typed word is one step") << "|" << typed("abc") << QStringList{"|"};
    // The space ends the first word: the first undo takes "cd", the second "ab ".
    QTest::newRow("a new word starts a step") << "|" << typed("ab cd") << QStringList{"ab |", "|"};
    QTest::newRow("a new line starts a step")
        << "|" << typed("ab") + keys({{Qt::Key_Return, kNone}}) + typed("cd") << QStringList{"ab\n|", "|"};
    // Left ends the step, so the "c" typed at 1 is undone alone and the caret returns to 1.
    QTest::newRow("a caret move ends the step")
        << "|" << typed("ab") + keys({{Qt::Key_Left, kNone}}) + typed("c") << QStringList{"a|b", "|"};
    QTest::newRow("backspaces merge")
        << "abc|" << keys({{Qt::Key_Backspace, kNone}, {Qt::Key_Backspace, kNone}}) << QStringList{"abc|"};
    QTest::newRow("typing then deleting are two steps")
        << "|" << typed("ab") + keys({{Qt::Key_Backspace, kNone}}) << QStringList{"ab|", "|"};
    // Undo brings the selection back as it was, anchor and caret.
    QTest::newRow("overwriting a selection brings it back")
        << "a^bc|d" << typed("XY") << QStringList{"a^bc|d"};
    // Ctrl+Z has already undone the typing, so no step is left.
    QTest::newRow("undo by the key") << "|" << typed("ab") + keys({{Qt::Key_Z, kCtrl}}) << QStringList{};
}

void TestTextPane::undoSteps() {
    QFETCH(QString, before);
    QFETCH(QTestEventList, events);
    QFETCH(QStringList, undone);
    show(before);
    events.simulate(m_pane);
    for (const QString& expected : undone) {
        QVERIFY(m_pane->isUndoAvailable());
        m_pane->undo();
        QCOMPARE(marked(*m_pane), expected);
    }
    QVERIFY(!m_pane->isUndoAvailable());
}

void TestTextPane::redoKeys_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("ctrl+y") << Qt::Key_Y << kCtrl;
    QTest::newRow("ctrl+shift+z") << Qt::Key_Z << kCtrlShift;
}

void TestTextPane::redoKeys() {
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    show(QStringLiteral("|"));
    QTest::keyClicks(m_pane, QStringLiteral("ab"));
    // Typing "ab" is one step, so one Ctrl+Z empties the text.
    QTest::keyClick(m_pane, Qt::Key_Z, kCtrl);
    QCOMPARE(m_pane->text(), QString());
    QVERIFY(m_pane->isRedoAvailable());
    QTest::keyClick(m_pane, key, modifiers);
    QCOMPARE(marked(*m_pane), QStringLiteral("ab|"));
    // Redo used the only step there was.
    QVERIFY(!m_pane->isRedoAvailable());
}

void TestTextPane::wholeTextReplacementIsOneStep() {
    show(QStringLiteral("old\ntext|"));
    QTest::keyClicks(m_pane, QStringLiteral("!"));
    m_pane->replaceText(QStringLiteral("new\nlines\n"));
    // The replacement puts the caret at 0 and gives three lines, the last one empty.
    QCOMPARE(marked(*m_pane), QStringLiteral("|new\nlines\n"));
    QCOMPARE(m_pane->lineCount(), 3);
    m_pane->undo();
    // Undo brings back the text typed before, and its caret.
    QCOMPARE(marked(*m_pane), QStringLiteral("old\ntext!|"));
    m_pane->redo();
    QCOMPARE(m_pane->text(), QStringLiteral("new\nlines\n"));

    // One whole text is kept to go back to: a second replacement lets the one before the first go.
    m_pane->clear();
    QCOMPARE(m_pane->text(), QString());
    QCOMPARE(m_pane->lineCount(), 1);
    m_pane->undo();
    QCOMPARE(m_pane->text(), QStringLiteral("new\nlines\n"));
    // "old\ntext!" can no longer be reached: only the last whole text is kept to go back to.
    QVERIFY(!m_pane->isUndoAvailable());
    m_pane->redo();
    QCOMPARE(m_pane->text(), QString());
    // setPlainText clears both undo and redo.
    m_pane->setPlainText(QStringLiteral("fresh"));
    QVERIFY(!m_pane->isUndoAvailable());
    QVERIFY(!m_pane->isRedoAvailable());
}

void TestTextPane::replacementSharesTheBuffer() {
    QString big;
    for (int i = 0; i < 100000; ++i)
        big += QString::number(i) + QLatin1Char('\n');
    // The data pointer before the move, to show later that the pane keeps this very buffer.
    const QChar* data = big.constData();
    m_pane->replaceText(std::move(big));
    QCOMPARE(m_pane->lineCount(), 100001);
    // text() gives back the same storage, with no copy.
    QCOMPARE(m_pane->text().constData(), data);
    // The expression reduces to lineEndPosition(49999) + 1: the next line starts one past the
    // feed.
    QCOMPARE(m_pane->lineStartPosition(50000), QString::number(49999).size() +
                                                   m_pane->lineEndPosition(49999) -
                                                   QString::number(49999).size() + 1);
    m_pane->setSelection(m_pane->lineStartPosition(1), m_pane->lineStartPosition(1));
    QTest::keyClicks(m_pane, QStringLiteral("x"));
    QVERIFY(m_pane->text().startsWith(QStringLiteral("0\nx1\n2\n")));
    // The first undo takes the typed x, the second the replacement, back to the pane's empty
    // start.
    m_pane->undo();
    m_pane->undo();
    QCOMPARE(m_pane->text(), QString());
}

void TestTextPane::clipboardKeys_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("clipboard");

    // Anchor 1 and caret 5 select across a no-break space and a feed: "b", the space, the feed and
    // "c".
    const QString nbsp = QString::fromUtf8("a^b\u00A0\nc|d");
    QTest::newRow("ctrl+c keeps no-break spaces")
        << nbsp << Qt::Key_C << kCtrl << nbsp << QString::fromUtf8("b\u00A0\nc");
    QTest::newRow("ctrl+insert copies")
        << nbsp << Qt::Key_Insert << kCtrl << nbsp << QString::fromUtf8("b\u00A0\nc");
    QTest::newRow("ctrl+x cuts") << "a^bc|d" << Qt::Key_X << kCtrl << "a|d"
                                 << "bc";
    QTest::newRow("shift+delete cuts") << "a^bc|d" << Qt::Key_Delete << kShift << "a|d"
                                       << "bc";
    QTest::newRow("ctrl+v pastes over the selection") << "a^bc|d" << Qt::Key_V << kCtrl << "aclip|d"
                                                      << "clip";
    QTest::newRow("shift+insert pastes") << "a|d" << Qt::Key_Insert << kShift << "aclip|d"
                                         << "clip";
    // Nothing is selected, so the clipboard keeps the "clip" set before each row.
    QTest::newRow("copy without a selection keeps the clipboard") << "ab|" << Qt::Key_C << kCtrl << "ab|"
                                                                  << "clip";
}

void TestTextPane::clipboardKeys() {
    QFETCH(QString, before);
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, after);
    QFETCH(QString, clipboard);
    // Every row starts with "clip" on the clipboard, the text the paste rows expect.
    QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
    show(before);
    QTest::keyClick(m_pane, key, modifiers);
    QCOMPARE(marked(*m_pane), after);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
}

void TestTextPane::pasteTurnsBreaksIntoLineFeeds_data() {
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("pasted");
    QTest::newRow("CR LF") << "a\r\nb\r\n"
                           << "a\nb\n";
    QTest::newRow("CR") << "a\rb"
                        << "a\nb";
    QTest::newRow("LF") << "a\nb"
                        << "a\nb";
    QTest::newRow("paragraph separator") << QString::fromUtf8("a\u2029b") << "a\nb";
    // A lone CR and a CR LF each become one feed, so "a\r\r\n" gives "a\n\n"; the no-break space
    // is kept.
    QTest::newRow("mixed, no-break space kept")
        << QString::fromUtf8("a\r\r\n\u00A0\n") << QString::fromUtf8("a\n\n\u00A0\n");
}

void TestTextPane::pasteTurnsBreaksIntoLineFeeds() {
    QFETCH(QString, clipboard);
    QFETCH(QString, pasted);
    QGuiApplication::clipboard()->setText(clipboard);
    show(QStringLiteral("x|y"));
    m_pane->paste();
    QCOMPARE(m_pane->text(), QLatin1Char('x') + pasted + QLatin1Char('y'));
    // One line more than the feeds pasted.
    QCOMPARE(m_pane->lineCount(), pasted.count(QLatin1Char('\n')) + 1);
    m_pane->undo();
    // The paste is one step, and undo restores the caret too.
    QCOMPARE(marked(*m_pane), QStringLiteral("x|y"));
}

void TestTextPane::signalsFollowState() {
    QSignalSpy changed(m_pane, &TextPane::textChanged);
    QSignalSpy copyAvailable(m_pane, &TextPane::copyAvailable);
    QSignalSpy undoAvailable(m_pane, &TextPane::undoAvailable);
    QSignalSpy selection(m_pane, &TextPane::selectionChanged);
    QSignalSpy caret(m_pane, &TextPane::cursorPositionChanged);
    QTest::keyClicks(m_pane, QStringLiteral("ab"));
    // One textChanged per typed character.
    QCOMPARE(changed.size(), 2);
    // undoAvailable fires once, when the first step appears, not for every character.
    QCOMPARE(undoAvailable.size(), 1);
    QCOMPARE(undoAvailable[0][0].toBool(), true);
    QCOMPARE(caret.size(), 2);
    // Typing with nothing selected changes no selection.
    QCOMPARE(selection.size(), 0);
    m_pane->selectAll();
    // Select all makes copying possible, reported once.
    QCOMPARE(copyAvailable.size(), 1);
    QCOMPARE(copyAvailable[0][0].toBool(), true);
    QCOMPARE(selection.size(), 1);
    // Both characters were one step, so one undo empties the text and leaves no undo.
    m_pane->undo();
    QCOMPARE(undoAvailable.size(), 2);
    QCOMPARE(undoAvailable[1][0].toBool(), false);
    // With the text gone nothing is selected, so copying is no longer possible.
    QCOMPARE(copyAvailable.last()[0].toBool(), false);
}

void TestTextPane::inputMethodPreeditAndCommit() {
    show(QStringLiteral("ab|c"));
    const QRect before = m_pane->cursorRect(m_pane->cursorPosition());
    QTextCharFormat underline;
    underline.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    // A five-letter preedit, underlined, with the input method's cursor after its last letter.
    QInputMethodEvent preedit(QStringLiteral("zhong"), {{QInputMethodEvent::TextFormat, 0, 5, underline},
                                                        {QInputMethodEvent::Cursor, 5, 1, {}}});
    QApplication::sendEvent(m_pane, &preedit);
    // The preedit is shown, not inserted.
    QCOMPARE(m_pane->text(), QStringLiteral("abc"));
    // The preedit shows at the caret, which now stands after it.
    QVERIFY(m_pane->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() > before.left() + 10);

    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("中"));
    QApplication::sendEvent(m_pane, &commit);
    QCOMPARE(marked(*m_pane), QStringLiteral("ab中|c"));
    // One committed character is narrower than the five-letter preedit, so the caret ends under 30
    // pixels from where it started.
    QCOMPARE(m_pane->cursorRect(m_pane->cursorPosition()).left() - before.left() < 30, true);

    QInputMethodEvent replace;
    // Start -1 and length 1: the commit replaces the one character before the caret.
    replace.setCommitString(QStringLiteral("文"), -1, 1);
    QApplication::sendEvent(m_pane, &replace);
    QCOMPARE(marked(*m_pane), QStringLiteral("ab文|c"));

    show(QStringLiteral("a^bc|d"));
    // A preedit over a selection first removes the selected text.
    QInputMethodEvent overSelection(QStringLiteral("x"), {});
    QApplication::sendEvent(m_pane, &overSelection);
    QCOMPARE(marked(*m_pane), QStringLiteral("a|d"));
    QInputMethodEvent done;
    done.setCommitString(QStringLiteral("字"));
    QApplication::sendEvent(m_pane, &done);
    QCOMPARE(marked(*m_pane), QStringLiteral("a字|d"));
    // Removing the selection and committing are one undo step, which brings the selection back.
    m_pane->undo();
    QCOMPARE(marked(*m_pane), QStringLiteral("a^bc|d"));
}

void TestTextPane::inputMethodReplacesBesideTheSelection_data() {
    // An input method's commit that replaces text beside the caret: the selection goes first, then the
    // replacement counted from where the caret is then, as QPlainTextEdit does it.
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("replacementStart");
    QTest::addColumn<int>("replacementLength");
    QTest::addColumn<QString>("after");
    QTest::newRow("the character before the caret") << "ab|c" << -1 << 1 << "a文|c";
    // "cd" goes first, leaving "ab|e"; then 'b', the character before the caret, is replaced.
    QTest::newRow("the character before a selection") << "ab^cd|e" << -1 << 1 << "a文|e";
    QTest::newRow("before a selection made backwards") << "ab|cd^e" << -1 << 1 << "a文|e";
    // "bc" goes, leaving "a|de"; start 0 is the character at the caret, 'd'.
    QTest::newRow("the character after a selection") << "a^bc|de" << 0 << 1 << "a文|e";
    // After "d" goes the caret is at 3, and the two characters before it, "bc", are replaced.
    QTest::newRow("two characters before a selection") << "abc^d|e" << -2 << 2 << "a文|e";
}

void TestTextPane::inputMethodReplacesBesideTheSelection() {
    QFETCH(QString, before);
    QFETCH(int, replacementStart);
    QFETCH(int, replacementLength);
    QFETCH(QString, after);
    show(before);
    QInputMethodEvent replace;
    replace.setCommitString(QString::fromUtf8("文"), replacementStart, replacementLength);
    QApplication::sendEvent(m_pane, &replace);
    QCOMPARE(marked(*m_pane), after);
    // One undo restores text and selection as before.
    m_pane->undo();
    QCOMPARE(marked(*m_pane), before);
}

void TestTextPane::inputMethodQueries() {
    // Anchor 8 and caret 11 in the whole text, 2 and 5 within "second".
    show(QStringLiteral("first\nse^con|d\nthird"));
    QCOMPARE(m_pane->inputMethodQuery(Qt::ImEnabled).toBool(), true);
    // The surrounding text is the caret's line alone, without its feed, and the positions below
    // count from its start.
    QCOMPARE(m_pane->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("second"));
    QCOMPARE(m_pane->inputMethodQuery(Qt::ImCursorPosition).toInt(), 5);
    QCOMPARE(m_pane->inputMethodQuery(Qt::ImAnchorPosition).toInt(), 2);
    QCOMPARE(m_pane->inputMethodQuery(Qt::ImCurrentSelection).toString(), QStringLiteral("con"));
    QCOMPARE(m_pane->inputMethodQuery(Qt::ImFont).value<QFont>(), m_pane->font());
    QVERIFY(m_pane->inputMethodQuery(Qt::ImHints).toInt() & Qt::ImhMultiLine);
    const QRect caret = m_pane->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QVERIFY(m_pane->rect().contains(caret));
    // The rectangle is in the pane's coordinates: the viewport's offset plus the caret's place
    // within it.
    QCOMPARE(caret.top(), m_pane->viewport()->pos().y() + m_pane->cursorRect(m_pane->cursorPosition()).top());
}

void TestTextPane::mouseSelection() {
    show(QStringLiteral("one two three\nsecond line\nlast|"));
    QWidget* view = m_pane->viewport();
    // 4 is the 't' of "two", and 9 the 'h' of "three".
    const QPoint atT = centreOf(m_pane->cursorRect(4));
    const QPoint atH = centreOf(m_pane->cursorRect(9));
    QTest::mouseClick(view, Qt::LeftButton, {}, atT);
    QCOMPARE(marked(*m_pane), QStringLiteral("one |two three\nsecond line\nlast"));

    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, atH);
    // Shift+click keeps the anchor at 4 and moves the caret to 9.
    QCOMPARE(marked(*m_pane), QStringLiteral("one ^two t|hree\nsecond line\nlast"));

    // A plain press at 9 starts again there, and the drag to 16, inside "second", selects from 9.
    QTest::mousePress(view, Qt::LeftButton, {}, atH);
    QTest::mouseMove(view, centreOf(m_pane->cursorRect(16)));
    QTest::mouseRelease(view, Qt::LeftButton, {}, centreOf(m_pane->cursorRect(16)));
    QCOMPARE(marked(*m_pane), QStringLiteral("one two t^hree\nse|cond line\nlast"));

    QTest::mouseDClick(view, Qt::LeftButton, {}, centreOf(m_pane->cursorRect(5)));
    QCOMPARE(m_pane->selectedText(), QStringLiteral("two"));
    // At the place of the double click, this is a third click, and takes the whole line with its
    // feed.
    QTest::mouseClick(view, Qt::LeftButton, {}, centreOf(m_pane->cursorRect(5)));
    QCOMPARE(m_pane->selectedText(), QStringLiteral("one two three\n"));
}

void TestTextPane::thirdClickSelectsALine_data() {
    QTest::addColumn<QString>("between");
    QTest::addColumn<QString>("after");
    QTest::newRow("right after the double click") << "nothing"
                                                  << "one two three\n^second line|";
    // A key between the double click and the third click makes the third one plain.
    QTest::newRow("after a key") << "key"
                                 << "one two three\nsec|ond line";
    QTest::newRow("after a click elsewhere") << "click"
                                             << "one two three\nsec|ond line";
    // Two pixels above the row still counts as the same place, so the third click selects the line
    // the double click was on.
    QTest::newRow("a few pixels onto the row above") << "above"
                                                     << "one two three\n^second line|";
}

void TestTextPane::thirdClickSelectsALine() {
    QFETCH(QString, between);
    QFETCH(QString, after);
    show(QStringLiteral("one two three\nsecond line"));
    QWidget* view = m_pane->viewport();
    // 17 is the 'o' of "second".
    const QPoint point = centreOf(m_pane->cursorRect(17));
    QTest::mouseDClick(view, Qt::LeftButton, {}, point);
    QCOMPARE(m_pane->selectedText(), QStringLiteral("second"));
    if (between == QLatin1String("key"))
        QTest::keyClick(m_pane, Qt::Key_Right);
    else if (between == QLatin1String("click"))
        QTest::mouseClick(view, Qt::LeftButton, {}, centreOf(m_pane->cursorRect(2)));
    const QPoint third =
        between == QLatin1String("above") ? QPoint(point.x(), m_pane->cursorRect(17).top() - 2) : point;
    QTest::mouseClick(view, Qt::LeftButton, {}, third);
    QCOMPARE(marked(*m_pane), after);
}

void TestTextPane::doubleClickSelectsAWord_data() {
    // '|' is where the double click lands: just after that caret position.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("within a word") << "one t|wo"
                                   << "one ^two|";
    QTest::newRow("at a word's end before a space") << "one| two"
                                                    << "^one| two";
    QTest::newRow("at a word's start after a space") << "one |two"
                                                     << "one ^two|";
    // Between two pairs of spaces, the word before, "a", is taken.
    QTest::newRow("between spaces, the word before") << "a  |  b"
                                                     << "^a|    b";
    QTest::newRow("between no-break spaces, the word before")
        << QString::fromUtf8("中\u00a0|\u00a0x") << QString::fromUtf8("^中|\u00a0\u00a0x");
    // Past the last word on the line, the word before is still taken.
    QTest::newRow("spaces at a line's end, past the last word") << "ab  | "
                                                                << "^ab|   ";
    // Before the line's first word there is no word before, so nothing is selected.
    QTest::newRow("spaces at a line's start") << " |  b"
                                              << " |  b";
    QTest::newRow("past a line's end, nothing") << "a  |"
                                                << "a  |";
    QTest::newRow("an ideograph after a no-break space")
        << QString::fromUtf8("b\u00a0|中文") << QString::fromUtf8("b\u00a0^中|文");
    QTest::newRow("an emoji after a no-break space")
        << QString::fromUtf8("\u00a0\u00a0|😀\u00a0") << QString::fromUtf8("\u00a0\u00a0^😀|\u00a0");
    QTest::newRow("a lone joiner") << QString::fromUtf8("|\u200d") << QString::fromUtf8("^\u200d|");
    // The joiner stays with the space before it, and both are selected.
    QTest::newRow("a joiner after a space stays with it")
        << QString::fromUtf8("x \u200d|") << QString::fromUtf8("x^ \u200d|");
}

void TestTextPane::doubleClickSelectsAWord() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    const Marked start = unmark(before);
    show(start.text);
    // The double click lands at the caret's place before the '|'.
    QTest::mouseDClick(m_pane->viewport(), Qt::LeftButton, {}, centreOf(m_pane->cursorRect(start.position)));
    QCOMPARE(marked(*m_pane), after);
}

void TestTextPane::dragAutoScrolls() {
    QString text;
    // 200 short lines, far more than the view holds.
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    show(QLatin1Char('|') + text);
    QWidget* view = m_pane->viewport();
    QTest::mousePress(view, Qt::LeftButton, {}, centreOf(m_pane->cursorRect(0)));
    // Twenty pixels below the viewport, button still held.
    QTest::mouseMove(view, QPoint(10, view->height() + 20));
    QTRY_VERIFY(m_pane->firstVisibleLine() > 5);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(10, view->height() + 20));
    QCOMPARE(m_pane->anchorPosition(), 0);
    QVERIFY(m_pane->lineOfPosition(m_pane->cursorPosition()) > 5);
}

void TestTextPane::primarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        QSKIP("this platform has no primary selection");
    show(QStringLiteral("one two|"));
    QTest::mouseDClick(m_pane->viewport(), Qt::LeftButton, {}, centreOf(m_pane->cursorRect(5)));
    // The primary selection may be set after the event returns, so the test polls.
    QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("two"));
    QTest::mouseClick(m_pane->viewport(), Qt::MiddleButton, {}, centreOf(m_pane->cursorRect(0)));
    // The middle click at 0 inserts the selection before "one".
    QCOMPARE(m_pane->text(), QStringLiteral("twoone two"));
}

void TestTextPane::wrapsLongLinesAtWidth_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("words") << QStringLiteral(
        "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu");
    QTest::newRow("Chinese without spaces")
        << QString::fromUtf8("中文的句子没有空格也要在字与字之间换行才能看得见全部内容");
}

void TestTextPane::wrapsLongLinesAtWidth() {
    QFETCH(QString, line);
    show(line + QStringLiteral("\nshort|"));
    QCOMPARE(m_pane->lineCount(), 2);
    QVERIFY(m_pane->rowCountOfLine(0) > 1);
    QCOMPARE(m_pane->rowCountOfLine(1), 1);
    // Every caret place on the long line, its end included, lies within the viewport's width.
    for (qsizetype i = 0; i <= line.size(); ++i)
        QVERIFY2(m_pane->cursorRect(i).right() <= m_pane->viewport()->width(),
                 qPrintable(QString::number(i)));
    // The line's end lies on a lower row than its start.
    QVERIFY(m_pane->cursorRect(line.size()).top() > m_pane->cursorRect(0).top());
    const int rows = m_pane->rowCountOfLine(0);
    m_pane->setFixedWidth(m_pane->width() * 2);
    // At twice the width the line must be laid out again with fewer rows.
    QVERIFY(m_pane->rowCountOfLine(0) < rows);
    // Wrapping adds no characters to the text.
    QCOMPARE(m_pane->text(), line + QStringLiteral("\nshort"));
}

void TestTextPane::endOfLongTextShown() {
    QString text;
    for (int i = 0; i < 100000; ++i)
        text += QStringLiteral("%1\n").arg(i);
    text += QStringLiteral("end");
    m_pane->replaceText(text);
    QTest::keyClick(m_pane, Qt::Key_End, kCtrl);
    QCOMPARE(m_pane->cursorPosition(), text.size());
    // Ctrl+End scrolled the view to the last lines.
    QVERIFY(m_pane->firstVisibleLine() > 99990);
    const QRect caret = m_pane->cursorRect(m_pane->cursorPosition());
    QVERIFY(m_pane->viewport()->rect().contains(caret));
    // With the end shown, the scroll bar is at its maximum.
    QCOMPARE(m_pane->verticalScrollBar()->value(), m_pane->verticalScrollBar()->maximum());
    QTest::keyClick(m_pane, Qt::Key_Home, kCtrl);
    QCOMPARE(m_pane->firstVisibleLine(), 0);
    m_pane->verticalScrollBar()->setValue(50000);
    QCOMPARE(m_pane->firstVisibleLine(), 50000);
    // A point near the viewport's top left lies in that line's first row.
    QCOMPARE(m_pane->positionAt(QPoint(5, 6)), m_pane->lineStartPosition(50000));
}

void TestTextPane::layoutsFollowEdits() {
    // Laid-out lines are kept across edits; each must still be the layout of its own line.
    const QString wrapped = QStringLiteral("long words ").repeated(20);
    show(QStringLiteral("|a\n") + wrapped + QStringLiteral("\nc"));
    // Repainted after each change, so any layout kept from before it gets used.
    m_pane->viewport()->repaint();
    QCOMPARE(m_pane->rowCountOfLine(0), 1);
    const int rows = m_pane->rowCountOfLine(1);
    QVERIFY(rows > 1);
    // Return at 0 adds an empty line first: the wrapped line moves from 1 to 2, and "c" to 3.
    QTest::keyClick(m_pane, Qt::Key_Return);
    m_pane->viewport()->repaint();
    QCOMPARE(m_pane->rowCountOfLine(1), 1);
    QCOMPARE(m_pane->rowCountOfLine(2), rows);
    QCOMPARE(m_pane->rowCountOfLine(3), 1);
    // Delete at the end of the wrapped line joins "c" to it.
    m_pane->setSelection(m_pane->lineEndPosition(2), m_pane->lineEndPosition(2));
    QTest::keyClick(m_pane, Qt::Key_Delete);
    QCOMPARE(m_pane->lineCount(), 3);
    // The wrapped line keeps its row count with "c" joined to it.
    QCOMPARE(m_pane->rowCountOfLine(2), rows);
    QVERIFY(m_pane->cursorRect(m_pane->textLength()).top() >
            m_pane->cursorRect(m_pane->lineStartPosition(2)).top());
    m_pane->setSelection(0, m_pane->lineEndPosition(1));
    QTest::keyClicks(m_pane, wrapped);
    QCOMPARE(m_pane->rowCountOfLine(0), rows);
    QCOMPARE(m_pane->rowCountOfLine(1), rows);

    // Undo and redo of a replacement come back to the layouts of the text they bring back.
    m_pane->replaceText(QStringLiteral("short\n") + wrapped);
    m_pane->viewport()->repaint();
    QCOMPARE(m_pane->rowCountOfLine(0), 1);
    m_pane->undo();
    m_pane->viewport()->repaint();
    // Undo brings back both wrapped lines with their row counts.
    QCOMPARE(m_pane->rowCountOfLine(0), rows);
    QCOMPARE(m_pane->rowCountOfLine(1), rows);
    m_pane->redo();
    QCOMPARE(m_pane->rowCountOfLine(0), 1);
    QCOMPARE(m_pane->rowCountOfLine(1), rows);
    // Wider pane, then undo: the text brought back must be laid out for the new width, with fewer
    // rows.
    m_pane->setFixedWidth(m_pane->width() * 2);
    m_pane->undo();
    QVERIFY(m_pane->rowCountOfLine(0) < rows);
}

void TestTextPane::contextMenu() {
    QTranslator qtTexts;
    // The menu's texts come from Qt's own translations; without the Chinese ones the expected list
    // cannot match.
    if (!qtTexts.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QSKIP("Qt's Chinese translations are not installed");
    QCoreApplication::installTranslator(&qtTexts);
    QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
    show(QStringLiteral("a^b|c"));
    std::unique_ptr<QMenu> menu(m_pane->createStandardContextMenu());
    QStringList items;
    // Each item as its text before the tab that precedes the shortcut, with " (off)" when
    // disabled, or "-" for a separator.
    for (QAction* action : menu->actions())
        items << (action->isSeparator() ? QStringLiteral("-")
                                        : action->text().section(QLatin1Char('\t'), 0, 0) +
                                              (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    // Undo and redo are off with no history; the rest are on, with a selection made and text on
    // the clipboard.
    QCOMPARE(items, (QStringList{"撤消(&U) (off)", "重做(&R) (off)", "-", "剪切(&T)", "复制(&C)", "粘贴(&P)",
                                 "删除", "-", "全选"}));
    QCOMPARE(menu->actions()[0]->text().section(QLatin1Char('\t'), 1),
             QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText));
    // Item 6 deletes the selection.
    menu->actions()[6]->trigger();
    QCOMPARE(marked(*m_pane), QStringLiteral("a|c"));
    menu.reset(m_pane->createStandardContextMenu());
    // A new menu enables undo now that there is a step, and disables cut with nothing selected.
    QVERIFY(menu->actions()[0]->isEnabled());
    QVERIFY(!menu->actions()[3]->isEnabled());
    menu->actions()[0]->trigger();
    QCOMPARE(marked(*m_pane), QStringLiteral("a^b|c"));
    // Removed again, so later tests see untranslated texts.
    QCoreApplication::removeTranslator(&qtTexts);
}

void TestTextPane::accessibleText() {
    // "one two\nsecond", 14 units, with anchor 10 and caret 12.
    show(QStringLiteral("one two\nse^co|nd"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(m_pane);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QVERIFY(accessible->state().multiLine);
    QVERIFY(accessible->state().editable);
    QAccessibleTextInterface* text = accessible->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 14);
    QCOMPARE(text->text(0, 14), QStringLiteral("one two\nsecond"));
    QCOMPARE(text->cursorPosition(), 12);
    QCOMPARE(text->selectionCount(), 1);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    QCOMPARE(start, 10);
    QCOMPARE(end, 12);
    QCOMPARE(text->textAtOffset(5, QAccessible::WordBoundary, &start, &end), QStringLiteral("two"));
    QCOMPARE(start, 4);
    // A line's text includes its feed; the last line has none.
    QCOMPARE(text->textAtOffset(5, QAccessible::LineBoundary, &start, &end), QStringLiteral("one two\n"));
    QCOMPARE(text->textAtOffset(9, QAccessible::LineBoundary, &start, &end), QStringLiteral("second"));
    QCOMPARE(start, 8);
    QCOMPARE(text->textAtOffset(9, QAccessible::CharBoundary, &start, &end), QStringLiteral("e"));
    // The line after offset 5's line, and the one before offset 9's, are the neighbours across the
    // feed.
    QCOMPARE(text->textAfterOffset(5, QAccessible::LineBoundary, &start, &end), QStringLiteral("second"));
    QCOMPARE(text->textBeforeOffset(9, QAccessible::LineBoundary, &start, &end), QStringLiteral("one two\n"));
    const QRect second = text->characterRect(9);
    QVERIFY(second.width() > 1);
    QVERIFY(second.top() > text->characterRect(1).top());
    // The character's centre maps back to its own offset.
    QCOMPARE(text->offsetAtPoint(second.center()), 9);
    // Selection 0 set from 4 to 7 selects "two".
    text->setSelection(0, 4, 7);
    QCOMPARE(m_pane->selectedText(), QStringLiteral("two"));
}

void TestTextPane::accessibleEditing() {
    show(QStringLiteral("hello world|"));
    QAccessibleEditableTextInterface* editable =
        QAccessible::queryAccessibleInterface(m_pane)->editableTextInterface();
    QVERIFY(editable);
    editable->insertText(5, QStringLiteral(","));
    QCOMPARE(m_pane->text(), QStringLiteral("hello, world"));
    editable->deleteText(0, 7);
    QCOMPARE(m_pane->text(), QStringLiteral("world"));
    editable->replaceText(0, 1, QStringLiteral("W"));
    QCOMPARE(m_pane->text(), QStringLiteral("World"));
}

void TestTextPane::dropFileOrText() {
    show(QStringLiteral("abc|"));
    QSignalSpy dropped(m_pane, &TextPane::fileDropped);
    // Heap-allocated, and deleted by the test after the drop.
    auto* file = new QMimeData;
    file->setUrls({QUrl::fromLocalFile(QStringLiteral("/data/list.txt"))});
    // URLs win over text: the text in this data must not be inserted.
    file->setText(QStringLiteral("not inserted"));
    const QPoint inside = centreOf(m_pane->cursorRect(1));
    QDragEnterEvent enter(inside, Qt::CopyAction, file, Qt::LeftButton, {});
    QApplication::sendEvent(m_pane->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent dropFile(inside, Qt::CopyAction, file, Qt::LeftButton, {});
    QApplication::sendEvent(m_pane->viewport(), &dropFile);
    // One fileDropped, with the local path.
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped[0][0].toString(), QStringLiteral("/data/list.txt"));
    QCOMPARE(m_pane->text(), QStringLiteral("abc"));
    delete file;

    QMimeData words;
    // A CR LF in dropped text becomes one feed, as in a paste.
    words.setText(QStringLiteral("X\r\nY"));
    QDragEnterEvent enterText(inside, Qt::CopyAction, &words, Qt::LeftButton, {});
    QApplication::sendEvent(m_pane->viewport(), &enterText);
    QVERIFY(enterText.isAccepted());
    QDropEvent dropText(inside, Qt::CopyAction, &words, Qt::LeftButton, {});
    QApplication::sendEvent(m_pane->viewport(), &dropText);
    // Inserted at 1, where the drop point is, with the caret after it.
    QCOMPARE(marked(*m_pane), QStringLiteral("aX\nY|bc"));
    // A text drop emits no fileDropped.
    QCOMPARE(dropped.size(), 1);
}

void TestTextPane::lookOfThePane() {
    QCOMPARE(m_pane->frameStyle(), int(QFrame::StyledPanel | QFrame::Sunken));
    QCOMPARE(m_pane->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(m_pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(m_pane->viewport()->backgroundRole(), QPalette::Base);
    QVERIFY(m_pane->testAttribute(Qt::WA_InputMethodEnabled));
    // Three spaces selected from 0 to 3: no glyph covers the highlight inside them.
    show(QStringLiteral("^   |x"));
    // The selection is painted in the highlight colour, the text in the text colour.
    QPalette colours = m_pane->palette();
    // Pure colours, so the pixel checks can compare exactly.
    colours.setColor(QPalette::Highlight, QColor(0, 0, 255));
    colours.setColor(QPalette::Base, QColor(255, 255, 0));
    m_pane->setPalette(colours);
    const QImage picture = m_pane->viewport()->grab().toImage();
    const QRect caret = m_pane->cursorRect(1);
    // Inside the selected spaces the pixel has the highlight colour.
    QCOMPARE(picture.pixelColor(caret.left() + 1, caret.center().y()), QColor(0, 0, 255));
    // The bottom right, away from any text, shows the base colour.
    QCOMPARE(picture.pixelColor(picture.width() - 3, picture.height() - 3), QColor(255, 255, 0));
}

void TestTextPane::caretBlinksWhileFocused() {
    // A flash time below 2 gives no blinking to wait for.
    if (QGuiApplication::styleHints()->cursorFlashTime() < 2)
        QSKIP("the platform asks for a caret that does not blink");
    show(QStringLiteral("ab|"));
    QVERIFY(m_pane->hasFocus());
    const QRect around = m_pane->cursorRect(2).adjusted(-2, 0, 2, 0);
    const auto caretArea = [&] { return m_pane->viewport()->grab(around).toImage(); };
    // The caret's area with focus elsewhere, where no caret is drawn.
    const QImage blank = [&] {
        m_next->setFocus();
        return caretArea();
    }();
    m_pane->setFocus();
    // With focus back, the caret shows at once.
    QCOMPARE_NE(caretArea(), blank);
    // Then it blinks off and on again; QTRY polls until each happens.
    QTRY_COMPARE(caretArea(), blank);
    QTRY_COMPARE_NE(caretArea(), blank);
}

// QTEST_MAIN creates the QApplication that the widgets, the clipboard and the drags need.
QTEST_MAIN(TestTextPane)
#include "tst_textpane.moc"
