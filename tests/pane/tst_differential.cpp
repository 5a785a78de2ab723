// Random sequences of user events go to the pane and to QPlainTextEdit, the widget users know, and
// the two must agree after every event, apart from the differences listed in Chosen.
//
// QUORIN_DIFF_SEED=n replays one case (QUORIN_DIFF_EVENTS=m sets its length, QUORIN_DIFF_VERBOSE prints
// every event, QUORIN_DIFF_LONG_LINES=0 leaves long lines out of the texts); a failing case prints its
// seed and the shortest list of events that still fails.

#include <random>

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QWheelEvent>

#include "RowLayout.h"
#include "TextPane.h"

using quorin::pane::TextPane;

namespace {

// Where the pane departs from QPlainTextEdit on purpose. An event whose outcome differs is accepted only
// as one of these; the two widgets then start again from the pane's state.
enum class Chosen {
    // Copy gives the text as it is, U+00A0 included; QPlainTextEdit copies no-break spaces as spaces. The
    // pane holds the user's data, and a no-break space in a list is part of a line.
    RawCopyOfNoBreakSpace,
    // Backspace removes the whole grapheme before the caret, not its last code point: a user who sees
    // one character expects one key to remove it.
    WholeGraphemeBackspace,
    // Up on the first row goes to the start of the text and Down on the last row to its end, as in most
    // editors, and so do Page Up on the first page and Page Down on the last, with Shift or without;
    // QPlainTextEdit leaves the caret where it is.
    VerticalMoveBeyondTheText,
    // Page Up and Page Down move the view and the caret by a page of rows less one, whatever the rows'
    // heights, so that the same rows show again after Page Down and Page Up; QPlainTextEdit moves by the
    // view's height in pixels and puts the first row not wholly shown at the top. Where rows differ in
    // height (a fallback font for ideographs or emoji) or the last row shows in part, the two land a
    // few rows apart, each in the key's direction; the text and the anchor are the same.
    PageByRows,
    // Undo takes back a word at a time and brings back the caret and selection of before the edit;
    // QPlainTextEdit takes back a whole run of typing. Either way the text undone to is one it had.
    UndoStepsPerWord,
    // A double click selects a word by Unicode's rules: each ideograph and each emoji is a word, a change
    // of script ends one, and a mark stays with its base. QPlainTextEdit selects everything between
    // spaces, a whole sentence of Chinese, which has none.
    IdeographsAsWords,
    // A double click selects whole graphemes: a joiner or a mark typed after a space belongs to the
    // space. QPlainTextEdit starts the word after the space, and splits the grapheme.
    GraphemesKeptWhole,
    // A press at an edge of the selection starts a new selection; QPlainTextEdit starts dragging the
    // selection there. Only a press inside it drags, so that one can select on from either edge.
    PressAtSelectionEdgeSelects,
    // Shift+click extends the selection by characters to the click; QPlainTextEdit extends by words
    // after a double click, even after other clicks since, and not at all when the click is beside a word.
    ShiftClickExtendsByCharacters,
    // Shift+Return breaks the line with '\n', the pane's only break; QPlainTextEdit inserts U+2028.
    ShiftReturnIsALineBreak,
    // A third click selects a line only right after a double click, where it was; a key or a click
    // elsewhere in between makes it a click of its own. QPlainTextEdit counts it within the double-click
    // time whatever came between, and then selects the line the caret has gone to.
    ThirdClickRightAfterDoubleClick,
    // Private-use characters are typed; QPlainTextEdit of this Qt drops those of the BMP (U+E000 to
    // U+F8FF), where fonts of icons and rare ideographs put them, yet takes those beyond it.
    PrivateUseTyped,
    // In a right-to-left paragraph a row that wraps at a space shows that space at its left end. A click
    // there, or Up or Down into the row at its left edge, puts the caret before the space, on that row;
    // QPlainTextEdit puts it after the space, which is the next row's start, so Down skips a row.
    CaretStaysOnTheRightToLeftRow,
    // A paste of an empty clipboard changes nothing and leaves the view where it was; QPlainTextEdit
    // scrolls to the caret, which after Ctrl+A is the text's end.
    EmptyPasteKeepsTheView,
    // At the end of the text the pane leaves the same margin below the last row as above the first, and
    // its rows stand on whole pixels; QPlainTextEdit stands a few pixels higher there (a row more where
    // its bar, a row longer, has gone to its end), and keeps the fraction of a pixel it scrolled by,
    // also into a new text. A press goes to the same place in the text of both, when they stand less
    // than a row apart, or two with both bars at their end.
    ViewLessThanARowApart,
};

const char* nameOf(Chosen chosen) {
    switch (chosen) {
    case Chosen::RawCopyOfNoBreakSpace:
        return "raw copy of U+00A0";
    case Chosen::WholeGraphemeBackspace:
        return "whole-grapheme Backspace";
    case Chosen::VerticalMoveBeyondTheText:
        return "Up on the first row goes to the start, Down on the last to the end";
    case Chosen::PageByRows:
        return "Page Up and Page Down by rows";
    case Chosen::UndoStepsPerWord:
        return "undo steps per word, restoring the selection";
    case Chosen::IdeographsAsWords:
        return "ideographs as words";
    case Chosen::GraphemesKeptWhole:
        return "a double click keeps graphemes whole";
    case Chosen::PressAtSelectionEdgeSelects:
        return "a press at the selection's edge selects";
    case Chosen::ShiftClickExtendsByCharacters:
        return "Shift+click extends by characters";
    case Chosen::ShiftReturnIsALineBreak:
        return "Shift+Return as a line break";
    case Chosen::ThirdClickRightAfterDoubleClick:
        return "a third click right after the double click";
    case Chosen::PrivateUseTyped:
        return "private use typed";
    case Chosen::CaretStaysOnTheRightToLeftRow:
        return "the caret stays on a right-to-left row wrapped at a space";
    case Chosen::EmptyPasteKeepsTheView:
        return "an empty paste keeps the view";
    case Chosen::ViewLessThanARowApart:
        return "views less than a row apart";
    }
    return "";
}

// ASCII as it is, the rest as code points, so that a report shows what no terminal would.
QString quoted(const QString& text) {
    QString out;
    for (char32_t c : text.toUcs4())
        out += c >= 0x20 && c < 0x7f ? QString(QChar(c))
                                     : QStringLiteral("\\u%1").arg(uint(c), 4, 16, QChar('0'));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

struct Event {
    enum Kind {
        Type,
        Key,
        Click,
        ShiftClick,
        DoubleClick,
        Drag,
        Preedit,
        Commit,
        Wheel,
        DragOut
    } kind = Type;
    QString text;
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers;
    QPoint from, to;
    int notches = 0;

    QString describe() const {
        const auto point = [](QPoint p) { return QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y()); };
        switch (kind) {
        case Type:
            return QStringLiteral("type ") + quoted(text);
        case Key:
            return QStringLiteral("key ") + QKeySequence(modifiers | key).toString();
        case Click:
            return QStringLiteral("click ") + point(from);
        case ShiftClick:
            return QStringLiteral("shift+click ") + point(from);
        case DoubleClick:
            return QStringLiteral("double-click ") + point(from);
        case Drag:
            return QStringLiteral("drag ") + point(from) + QStringLiteral(" to ") + point(to);
        case Preedit:
            return QStringLiteral("preedit ") + quoted(text);
        case Commit:
            return QStringLiteral("commit ") + quoted(text);
        case Wheel:
            return QStringLiteral("wheel %1 notch(es)").arg(notches);
        case DragOut:
            return QStringLiteral("drag the selection from its middle out to another widget");
        }
        return {};
    }
};

struct Case {
    QString text;
    std::vector<Event> events;
};

struct State {
    QString text;
    qsizetype position = 0, anchor = 0;
    QString clipboard;
    bool operator==(const State&) const = default;
    QString describe() const {
        QString marked = text;
        if (anchor != position && anchor > position)
            marked.insert(anchor, QLatin1Char('^'));
        marked.insert(position, QLatin1Char('|'));
        if (anchor != position && anchor < position)
            marked.insert(anchor, QLatin1Char('^'));
        // The numbers too: in a long line no one counts to the caret.
        return QStringLiteral("caret %1 anchor %2 %3 clipboard %4")
            .arg(position)
            .arg(anchor)
            .arg(quoted(marked), quoted(clipboard));
    }
};

constexpr QSize kSize(300, 400);

const QStringList kWords = {
    QStringLiteral("alpha"),     QStringLiteral("be"),
    QStringLiteral("x"),         QString::fromUtf8("中文的句子没有空格也要在字与字之间换行"),
    QString::fromUtf8("שלום"),   QString::fromUtf8("e\u0301"),
    QString::fromUtf8("\u00a0"), QString::fromUtf8("😀"),
    QStringLiteral("  "),        QStringLiteral("\n"),
    QString::fromUtf8("عربي"),
};
const QStringList kLatin = {QStringLiteral("lorem"), QStringLiteral("ipsum"), QStringLiteral("dolor"),
                            QStringLiteral("sit"),   QStringLiteral("amet"),  QStringLiteral("consectetur")};
const QStringList kTyped = {
    QStringLiteral("a"),     QStringLiteral("b"),         QStringLiteral(" "),
    QString::fromUtf8("中"), QString::fromUtf8("é"),      QString::fromUtf8("\u0301"),
    QString::fromUtf8("😀"),  QString::fromUtf8("\u00a0"), QString::fromUtf8("ש"),
    QString::fromUtf8("𝒜"),  QString::fromUtf8("\u200d"), QString::fromUtf8("\ue000"),
};

struct KeyChoice {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
const KeyChoice kKeys[] = {
    {Qt::Key_Left, {}},
    {Qt::Key_Right, {}},
    {Qt::Key_Up, {}},
    {Qt::Key_Down, {}},
    {Qt::Key_Home, {}},
    {Qt::Key_End, {}},
    {Qt::Key_Left, Qt::ShiftModifier},
    {Qt::Key_Right, Qt::ShiftModifier},
    {Qt::Key_Up, Qt::ShiftModifier},
    {Qt::Key_Down, Qt::ShiftModifier},
    {Qt::Key_Home, Qt::ShiftModifier},
    {Qt::Key_End, Qt::ShiftModifier},
    {Qt::Key_Home, Qt::ControlModifier},
    {Qt::Key_End, Qt::ControlModifier},
    {Qt::Key_PageUp, {}},
    {Qt::Key_PageDown, {}},
    {Qt::Key_PageUp, Qt::ShiftModifier},
    {Qt::Key_PageDown, Qt::ShiftModifier},
    {Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier},
    {Qt::Key_Backspace, {}},
    {Qt::Key_Delete, {}},
    {Qt::Key_Return, {}},
    {Qt::Key_Return, Qt::ShiftModifier},
    {Qt::Key_A, Qt::ControlModifier},
    {Qt::Key_C, Qt::ControlModifier},
    {Qt::Key_X, Qt::ControlModifier},
    {Qt::Key_V, Qt::ControlModifier},
    {Qt::Key_Z, Qt::ControlModifier},
    {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier},
};

Case randomCase(unsigned seed, int eventCount) {
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    Case made;
    for (int i = pick(6); i > 0; --i)
        made.text += kWords[pick(int(kWords.size()))];
    // A long line of a few thousand characters, Latin words, Chinese or both, in one case of three, so
    // that the view scrolls within a line and rows far from its start are hit; now and then one laid
    // out in parts.
    if (qEnvironmentVariable("QUORIN_DIFF_LONG_LINES") != QLatin1String("0") && pick(3) == 0) {
        QString line;
        const int chinese = pick(3); // in none of its words, in all, or in some
        for (const int length = 1000 + (pick(4) == 0 ? pick(12000) : pick(4000)); line.size() < length;)
            line += chinese == 1 || (chinese == 2 && pick(3) == 0)
                        ? kWords[3]
                        : kLatin[pick(int(kLatin.size()))] + QLatin1Char(' ');
        made.text.insert(pick(int(made.text.size()) + 1), line);
    }
    const auto point = [&] { return QPoint(pick(kSize.width() - 4), pick(160)); };
    for (int i = 0; i < eventCount; ++i) {
        Event event;
        const int roll = pick(100);
        if (roll < 25) {
            event.kind = Event::Type;
            event.text = kTyped[pick(int(kTyped.size()))];
        } else if (roll < 75) {
            event.kind = Event::Key;
            const KeyChoice& choice = kKeys[pick(int(std::size(kKeys)))];
            event.key = choice.key;
            event.modifiers = choice.modifiers;
        } else if (roll < 90) {
            event.kind = roll < 82 ? Event::Click : roll < 86 ? Event::ShiftClick : Event::DoubleClick;
            event.from = point();
        } else if (roll < 93) {
            event.kind = Event::Drag;
            event.from = point();
            event.to = point();
        } else if (roll < 95) {
            // A selection made by the mouse, then dragged out.
            event.kind = Event::Drag;
            event.from = point();
            event.to = point();
            made.events.push_back(event);
            event = Event();
            event.kind = Event::DragOut;
        } else if (roll < 98) {
            // The wheel, and then often a key that goes to an end of the text or stays there.
            event.kind = Event::Wheel;
            event.notches = (pick(2) == 0 ? -1 : 1) * (1 + pick(6));
            if (pick(2) == 0) {
                made.events.push_back(event);
                event = Event();
                event.kind = Event::Key;
                event.key = pick(2) == 0 ? Qt::Key_Home : Qt::Key_End;
                event.modifiers = Qt::ControlModifier;
            }
        } else {
            event.kind = Event::Preedit;
            event.text = QStringLiteral("zh");
            made.events.push_back(event);
            event.kind = Event::Commit;
            event.text = QString::fromUtf8("中");
        }
        made.events.push_back(event);
    }
    return made;
}

// QPlainTextEdit noting the text it offers for a drag, which on Qt's offscreen platform goes nowhere.
class OfferingEdit : public QPlainTextEdit {
public:
    mutable QString offered;

protected:
    QMimeData* createMimeDataFromSelection() const override {
        QMimeData* data = QPlainTextEdit::createMimeDataFromSelection();
        offered = data->text();
        return data;
    }
};

// The pane keeping its drag, as a program elsewhere does until it has asked for the data, and ending it
// as the offscreen platform's drag does, at once and ignored.
class KeepingPane : public TextPane {
public:
    QPointer<QDrag> kept;

protected:
    Qt::DropAction execDrag(QDrag* drag, Qt::DropActions, Qt::DropAction) override {
        delete kept;
        kept = drag;
        return Qt::IgnoreAction;
    }
};

// What another widget shows once `data` is dropped on it.
QString droppedOnAnotherWidget(const QMimeData* data) {
    QPlainTextEdit target;
    target.show();
    const QPoint point(5, 5);
    QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target.viewport(), &enter);
    QDragMoveEvent move(point, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target.viewport(), &move);
    QDropEvent drop(point, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(target.viewport(), &drop);
    return target.toPlainText();
}

// The pane and QPlainTextEdit side by side, with the same size, font and wrapping.
class Pair {
public:
    explicit Pair(const QString& text) {
        const QFont font(QStringLiteral("DejaVu Sans"), 9);
        for (QWidget* widget : {static_cast<QWidget*>(&m_edit), static_cast<QWidget*>(&m_pane)}) {
            widget->setFont(font);
            widget->setFixedSize(kSize);
            widget->show();
        }
        m_edit.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_pane.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_pane.setTabChangesFocus(false);
        if (!QTest::qWaitForWindowExposed(&m_edit) || !QTest::qWaitForWindowExposed(&m_pane))
            qFatal("the widgets are not shown");
        restart({text, 0, 0, QString()});
    }

    State editState() const {
        const QTextCursor cursor = m_edit.textCursor();
        // The blocks as they are: toPlainText() would turn no-break spaces into spaces and line
        // separators into line feeds.
        QStringList blocks;
        for (QTextBlock block = m_edit.document()->begin(); block.isValid(); block = block.next())
            blocks << block.text();
        return {blocks.join(QLatin1Char('\n')), cursor.position(), cursor.anchor(),
                QGuiApplication::clipboard()->text()};
    }
    qsizetype panePositionAt(QPoint point) const { return m_pane.positionAt(point); }
    const TextPane& pane() const { return m_pane; }
    // Where each view is scrolled to, in its own units.
    std::pair<int, int> barValues() const {
        return {m_edit.verticalScrollBar()->value(), m_pane.verticalScrollBar()->value()};
    }
    State paneState() const {
        return {m_pane.text(), m_pane.cursorPosition(), m_pane.anchorPosition(),
                QGuiApplication::clipboard()->text()};
    }

    // Both widgets take `state` afresh, with no history.
    void restart(const State& state) {
        m_edit.setPlainText(state.text);
        QTextCursor cursor(m_edit.document());
        cursor.setPosition(int(state.anchor));
        cursor.setPosition(int(state.position), QTextCursor::KeepAnchor);
        m_edit.setTextCursor(cursor);
        m_pane.setPlainText(state.text);
        m_pane.setSelection(state.anchor, state.position);
        QGuiApplication::clipboard()->setText(state.clipboard);
        // QPlainTextEdit shows its scroll bar only once the new text is laid out, and until then lays
        // it out at the width without one: no one types within the same moment as the text arrives.
        QTest::qWait(0);
    }

    // How far QPlainTextEdit shows `position` below the pane, or 0 where they stand a row or more apart.
    int viewOffset(qsizetype position) const {
        QTextCursor cursor(m_edit.document());
        cursor.setPosition(int(position));
        const QRect pane = m_pane.cursorRect(position);
        const int offset = m_edit.cursorRect(cursor).top() - pane.top();
        // With both bars at their end QPlainTextEdit may stand a row higher still: its bar goes on by a
        // row that shows below the text, and it stays there when the text shrinks under the view.
        const QScrollBar* editBar = m_edit.verticalScrollBar();
        const QScrollBar* paneBar = m_pane.verticalScrollBar();
        const bool atTheEnd = editBar->maximum() > 0 && editBar->value() >= editBar->maximum() - 1 &&
                              paneBar->value() == paneBar->maximum();
        return std::abs(offset) < (atTheEnd ? 2 : 1) * pane.height() ? offset : 0;
    }

    // Whether the two show `position` at different heights.
    bool viewsApart(qsizetype position) const {
        QTextCursor cursor(m_edit.document());
        cursor.setPosition(int(position));
        return m_edit.cursorRect(cursor).top() != m_pane.cursorRect(position).top();
    }

    // Whether each shows the caret, QPlainTextEdit's first.
    std::pair<bool, bool> caretShown() const {
        return {m_edit.viewport()->rect().contains(m_edit.cursorRect().center()),
                m_pane.viewport()->rect().contains(m_pane.cursorRect(m_pane.cursorPosition()).center())};
    }

    // Where a press inside the selection goes, at its middle, if it is in view and has a middle.
    std::optional<QPoint> selectionMiddle() const {
        const qsizetype start = std::min(m_pane.cursorPosition(), m_pane.anchorPosition());
        const qsizetype end = std::max(m_pane.cursorPosition(), m_pane.anchorPosition());
        if (end - start < 2)
            return std::nullopt;
        const QRect caret = m_pane.cursorRect(start + (end - start) / 2);
        const QPoint point(caret.left() + 1, caret.center().y());
        if (!m_pane.viewport()->rect().contains(point))
            return std::nullopt;
        return point;
    }

    // What a drag out of each, the last event, gave another widget, QPlainTextEdit's first; the pane's
    // drag is asked for its data only now, after the drag has returned and events have gone round.
    std::pair<QString, QString> takeDropped() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QString edit = std::exchange(m_edit.offered, QString());
        QString pane;
        if (m_pane.kept)
            pane = droppedOnAnotherWidget(m_pane.kept->mimeData());
        else if (!edit.isEmpty())
            pane = QStringLiteral("(no drag)");
        delete m_pane.kept;
        return {edit.isEmpty() ? edit : droppedOnAnotherWidget([&] {
                    auto* data = new QMimeData;
                    data->setText(edit);
                    return data;
                }()),
                pane};
    }

    // Sends `event` to both, each starting from the same clipboard, the mouse's points moved down by
    // `editShift` for QPlainTextEdit; gives the states after it.
    std::pair<State, State> send(const Event& event, int editShift = 0) {
        const QString clipboard = QGuiApplication::clipboard()->text();
        Event shifted = event;
        if (editShift != 0) {
            // The pane takes a press in its top margin for one on its top row.
            const int margin = int(quorin::pane::RowLayout::kMargin);
            shifted.from.setY(std::max(event.from.y(), margin) + editShift);
            shifted.to.setY(std::max(event.to.y(), margin) + editShift);
        }
        deliver(&m_edit, m_edit.viewport(), shifted);
        const State edit = editState();
        QGuiApplication::clipboard()->setText(clipboard);
        deliver(&m_pane, m_pane.viewport(), event);
        return {edit, paneState()};
    }

private:
    static void deliver(QWidget* widget, QWidget* viewport, const Event& event) {
        switch (event.kind) {
        case Event::Type:
        case Event::Key: {
            const QString text = event.kind == Event::Type ? event.text : QString();
            QKeyEvent press(QEvent::KeyPress, event.key, event.modifiers, text);
            QApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, event.key, event.modifiers, text);
            QApplication::sendEvent(widget, &release);
            break;
        }
        case Event::Click:
            QTest::mouseClick(viewport, Qt::LeftButton, {}, event.from);
            break;
        case Event::ShiftClick:
            QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, event.from);
            break;
        case Event::DoubleClick:
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, event.from);
            break;
        case Event::Drag:
        case Event::DragOut:
            QTest::mousePress(viewport, Qt::LeftButton, {}, event.from);
            QTest::mouseMove(viewport, event.to);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, event.to);
            break;
        case Event::Wheel: {
            const QPoint inside(20, 20);
            QWheelEvent wheel(inside, viewport->mapToGlobal(inside), QPoint(),
                              QPoint(0, -event.notches * QWheelEvent::DefaultDeltasPerStep), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
            break;
        }
        case Event::Preedit: {
            QInputMethodEvent preedit(event.text,
                                      {{QInputMethodEvent::Cursor, int(event.text.size()), 1, {}}});
            QApplication::sendEvent(widget, &preedit);
            break;
        }
        case Event::Commit: {
            QInputMethodEvent commit;
            commit.setCommitString(event.text);
            QApplication::sendEvent(widget, &commit);
            break;
        }
        }
        // Double clicks count from the last click: a later click must not be a third one.
        QTest::qWait(0);
    }

    OfferingEdit m_edit;
    KeepingPane m_pane;
};

bool isBoundary(QTextBoundaryFinder::BoundaryType type, const QString& text, qsizetype position) {
    QTextBoundaryFinder finder(type, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

// Whether the paragraph holding `position` starts, in its first strong character, right to left.
bool inRightToLeftParagraph(const QString& text, qsizetype position) {
    const qsizetype start = text.lastIndexOf(QLatin1Char('\n'), position - 1) + 1;
    for (qsizetype i = start; i < text.size() && text[i] != QLatin1Char('\n'); ++i) {
        const QChar::Direction direction = text[i].direction();
        if (direction == QChar::DirL)
            return false;
        if (direction == QChar::DirR || direction == QChar::DirAL)
            return true;
    }
    return false;
}

bool collapsedBoth(const State& edit, const State& pane) {
    return edit.anchor == edit.position && pane.anchor == pane.position;
}

// Which chosen difference explains `pane` where QPlainTextEdit gave `edit`, if any; `texts` are those the
// text had since the widgets last started afresh; `pressed` is where the pane puts the mouse's press;
// `lateThirdClick`: the event presses where a double click was, with other events since.
std::optional<Chosen> explanation(const Event& event, const State& before, qsizetype pressed,
                                  const State& edit, const State& pane, const QStringList& texts,
                                  bool lateThirdClick) {
    const bool key = event.kind == Event::Key;
    const auto isKey = [&](Qt::Key k, Qt::KeyboardModifiers m = {}) {
        return key && event.key == k && event.modifiers == m;
    };
    const bool sameText = pane.text == edit.text;
    const auto [paneStart, paneEnd] = std::minmax(pane.position, pane.anchor);
    const auto [editStart, editEnd] = std::minmax(edit.position, edit.anchor);
    const auto [beforeStart, beforeEnd] = std::minmax(before.position, before.anchor);
    if (isKey(Qt::Key_Backspace) && before.position == before.anchor && pane.text.size() < edit.text.size() &&
        isBoundary(QTextBoundaryFinder::Grapheme, before.text, pane.position) &&
        edit.text.startsWith(pane.text.left(pane.position)))
        return Chosen::WholeGraphemeBackspace;
    if ((isKey(Qt::Key_C, Qt::ControlModifier) || isKey(Qt::Key_X, Qt::ControlModifier)) && sameText &&
        QString(pane.clipboard).replace(QChar(0x00a0), QLatin1Char(' ')) == edit.clipboard)
        return Chosen::RawCopyOfNoBreakSpace;
    const bool up = event.key == Qt::Key_Up || event.key == Qt::Key_PageUp;
    const bool vertical = key && (up || event.key == Qt::Key_Down || event.key == Qt::Key_PageDown);
    if (vertical && sameText && edit.position == before.position &&
        pane.position == (up ? 0 : pane.text.size()))
        return Chosen::VerticalMoveBeyondTheText;
    const bool page = key && (event.key == Qt::Key_PageUp || event.key == Qt::Key_PageDown);
    const auto onward = [&](qsizetype position) {
        return up ? position <= before.position : position >= before.position;
    };
    const bool anchorsAgree =
        event.modifiers.testFlag(Qt::ShiftModifier) ? edit.anchor == pane.anchor : collapsedBoth(edit, pane);
    if (page && sameText && anchorsAgree && onward(edit.position) && onward(pane.position))
        return Chosen::PageByRows;
    if (key && event.key == Qt::Key_Z && texts.contains(pane.text))
        return Chosen::UndoStepsPerWord;
    const bool nested =
        (editStart <= paneStart && paneEnd <= editEnd) || (paneStart <= editStart && editEnd <= paneEnd);
    if (event.kind == Event::DoubleClick && sameText && paneStart < paneEnd && nested &&
        isBoundary(QTextBoundaryFinder::Word, pane.text, paneStart) &&
        isBoundary(QTextBoundaryFinder::Word, pane.text, paneEnd))
        return Chosen::IdeographsAsWords;
    if (event.kind == Event::DoubleClick && sameText &&
        (!isBoundary(QTextBoundaryFinder::Grapheme, edit.text, editStart) ||
         !isBoundary(QTextBoundaryFinder::Grapheme, edit.text, editEnd)) &&
        isBoundary(QTextBoundaryFinder::Grapheme, pane.text, paneStart) &&
        isBoundary(QTextBoundaryFinder::Grapheme, pane.text, paneEnd))
        return Chosen::GraphemesKeptWhole;
    if (event.kind == Event::Drag && sameText && beforeStart < beforeEnd &&
        (pressed == beforeStart || pressed == beforeEnd))
        return Chosen::PressAtSelectionEdgeSelects;
    if (event.kind == Event::ShiftClick && sameText && pane.anchor == before.anchor &&
        pane.position == pressed)
        return Chosen::ShiftClickExtendsByCharacters;
    if (isKey(Qt::Key_Return, Qt::ShiftModifier) &&
        QString(edit.text).replace(QChar::LineSeparator, QLatin1Char('\n')) == pane.text)
        return Chosen::ShiftReturnIsALineBreak;
    // The pane's press as a click of its own: the caret there, or the selection extended to it; a press
    // inside the selection dragged it, and the release put the caret.
    const bool pressedInside = beforeStart < pressed && pressed < beforeEnd;
    if (lateThirdClick && sameText &&
        (event.kind == Event::ShiftClick ? pane.anchor == before.anchor && pane.position == pressed
         : event.kind == Event::Click
             ? pane.anchor == pressed && pane.position == pressed
             : pane.anchor == pressed || (pressedInside && pane.anchor == pane.position)))
        return Chosen::ThirdClickRightAfterDoubleClick;
    if (event.kind == Event::Type &&
        QChar::category(event.text.front().unicode()) == QChar::Other_PrivateUse &&
        edit.text == before.text && pane.text == QString(before.text).insert(before.position, event.text))
        return Chosen::PrivateUseTyped;
    const bool collapsed = edit.anchor == edit.position && pane.anchor == pane.position;
    if ((event.kind == Event::Click || (key && (event.key == Qt::Key_Up || event.key == Qt::Key_Down))) &&
        sameText && edit.position == pane.position + 1 && (edit.anchor == pane.anchor || collapsed) &&
        pane.text[pane.position].isSpace() && inRightToLeftParagraph(pane.text, pane.position))
        return Chosen::CaretStaysOnTheRightToLeftRow;
    return std::nullopt;
}

struct Outcome {
    qsizetype failedAt = -1; // the event after which the widgets differ unexplained, or -1
    QString difference;
};

Outcome play(const Case& played, std::map<Chosen, int>* seen = nullptr) {
    Pair pair(played.text);
    QStringList texts{played.text};
    std::optional<std::pair<qsizetype, QPoint>> doubleClick; // the last one's event and point
    for (qsizetype i = 0; i < qsizetype(played.events.size()); ++i) {
        Event event = played.events[size_t(i)];
        if (event.kind == Event::DragOut) {
            // From the middle of the selection up out of both widgets, where there is a selection.
            const std::optional<QPoint> middle = pair.selectionMiddle();
            if (!middle)
                continue;
            event.from = *middle;
            event.to = QPoint(middle->x(), -40);
        }
        const bool press = event.kind == Event::Click || event.kind == Event::ShiftClick ||
                           event.kind == Event::Drag || event.kind == Event::DragOut;
        const bool lateThirdClick =
            press && doubleClick && doubleClick->first < i - 1 &&
            (event.from - doubleClick->second).manhattanLength() < QApplication::startDragDistance();
        if (event.kind == Event::DoubleClick)
            doubleClick = {i, event.from};
        const State before = pair.paneState();
        const qsizetype pressed = pair.panePositionAt(event.from);
        const bool emptyPaste = event.kind == Event::Key && event.key == Qt::Key_V &&
                                event.modifiers == Qt::ControlModifier && before.clipboard.isEmpty();
        const std::pair<int, int> barsBefore = pair.barValues();
        const int editShift = press || event.kind == Event::DoubleClick ? pair.viewOffset(pressed) : 0;
        if (editShift != 0 && seen)
            ++(*seen)[Chosen::ViewLessThanARowApart];
        const auto [edit, pane] = pair.send(event, editShift);
        if (qEnvironmentVariableIsSet("QUORIN_DIFF_VERBOSE"))
            qDebug("%s (QPlainTextEdit's points %d px lower)\n  before %s\n  edit   %s\n  pane   %s",
                   qPrintable(event.describe()), editShift, qPrintable(before.describe()),
                   qPrintable(edit.describe()), qPrintable(pane.describe()));
        texts << edit.text;
        if (event.kind == Event::DragOut) {
            const auto [editDropped, paneDropped] = pair.takeDropped();
            if (editDropped != paneDropped)
                return {i,
                        QStringLiteral("after %1 the other widget got:\n  from QPlainTextEdit %2\n  from the "
                                       "pane           %3")
                            .arg(event.describe(), quoted(editDropped), quoted(paneDropped))};
        }
        // A key that moves the caret, or tries to, shows it, as QPlainTextEdit does.
        const bool caretKey =
            event.kind == Event::Key &&
            (event.key == Qt::Key_Home || event.key == Qt::Key_End || event.key == Qt::Key_Left ||
             event.key == Qt::Key_Right || event.key == Qt::Key_Up || event.key == Qt::Key_Down ||
             event.key == Qt::Key_PageUp || event.key == Qt::Key_PageDown);
        if (caretKey && edit == pane && pair.caretShown() != std::pair(true, true)) {
            const auto [editShows, paneShows] = pair.caretShown();
            if (editShows != paneShows)
                return {i, QStringLiteral("after %1 the caret is %2 in QPlainTextEdit, %3 in the pane")
                               .arg(event.describe(),
                                    editShows ? QStringLiteral("shown") : QStringLiteral("hidden"),
                                    paneShows ? QStringLiteral("shown") : QStringLiteral("hidden"))};
        }
        // The views are compared only here: elsewhere a view that parted shows in the next click.
        const std::pair<int, int> barsAfter = pair.barValues();
        if (edit == pane && emptyPaste && barsAfter.first != barsBefore.first &&
            barsAfter.second == barsBefore.second) {
            if (seen)
                ++(*seen)[Chosen::EmptyPasteKeepsTheView];
            pair.restart(pane);
            texts = QStringList{pane.text};
            continue;
        }
        const bool pageKey =
            event.kind == Event::Key && (event.key == Qt::Key_PageUp || event.key == Qt::Key_PageDown);
        if (edit == pane && pageKey && pair.viewsApart(pane.position)) {
            if (seen)
                ++(*seen)[Chosen::PageByRows];
            pair.restart(pane);
            texts = QStringList{pane.text};
            continue;
        }
        if (edit == pane)
            continue;
        if (const std::optional<Chosen> chosen =
                explanation(event, before, pressed, edit, pane, texts, lateThirdClick)) {
            if (seen)
                ++(*seen)[*chosen];
            pair.restart(pane);
            texts = QStringList{pane.text};
            continue;
        }
        return {i, QStringLiteral("after %1:\n  QPlainTextEdit %2\n  pane           %3")
                       .arg(event.describe(), edit.describe(), pane.describe())};
    }
    return {};
}

// The shortest list found by dropping events, one at a time, while the case still fails.
Case shrunk(Case failing) {
    failing.events.resize(size_t(play(failing).failedAt + 1));
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (size_t i = 0; i < failing.events.size(); ++i) {
            Case shorter = failing;
            shorter.events.erase(shorter.events.begin() + qsizetype(i));
            const Outcome outcome = play(shorter);
            if (outcome.failedAt >= 0) {
                shorter.events.resize(size_t(outcome.failedAt + 1));
                failing = shorter;
                dropped = true;
                break;
            }
        }
    }
    return failing;
}

} // namespace

class TestDifferential : public QObject {
    Q_OBJECT

private slots:
    void agreesWithPlainTextEdit_data();
    void agreesWithPlainTextEdit();
    void agreesOnTheSpaceARowWrapsAt_data();
    void agreesOnTheSpaceARowWrapsAt();
};

void TestDifferential::agreesWithPlainTextEdit_data() {
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("events");
    bool replay = false;
    const unsigned seed = qEnvironmentVariable("QUORIN_DIFF_SEED").toUInt(&replay);
    const int events = qEnvironmentVariableIntValue("QUORIN_DIFF_EVENTS");
    if (replay) {
        QTest::newRow("replayed seed") << seed << (events > 0 ? events : 60);
        return;
    }
    for (unsigned s = 1; s <= 40; ++s)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(s))) << s << 60;
}

void TestDifferential::agreesWithPlainTextEdit() {
    QFETCH(unsigned, seed);
    QFETCH(int, events);
    const Case played = randomCase(seed, events);
    std::map<Chosen, int> seen;
    const Outcome outcome = play(played, &seen);
    for (const auto& [chosen, count] : seen)
        qDebug("chosen difference \"%s\" %d time(s)", nameOf(chosen), count);
    if (outcome.failedAt < 0)
        return;
    const Case shortest = shrunk(played);
    QString report =
        QStringLiteral("seed %1 (QUORIN_DIFF_SEED=%1 QUORIN_DIFF_EVENTS=%2); shortest case from \"%3\":\n")
            .arg(seed)
            .arg(events)
            .arg(QString(shortest.text).replace(QLatin1Char('\n'), QLatin1String("\\n")));
    for (const Event& event : shortest.events)
        report += QStringLiteral("  ") + event.describe() + QLatin1Char('\n');
    report += play(shortest).difference;
    QFAIL(qPrintable(report));
}

void TestDifferential::agreesOnTheSpaceARowWrapsAt_data() {
    // A click on the space at which a left-to-right row wraps, or past the row's end, puts the caret
    // before that space, on the row clicked, in both.
    QTest::addColumn<int>("fromTheSpace"); // pixels right of the space's left edge
    QTest::newRow("the space's left half") << 1;
    QTest::newRow("the space's right half") << -1;
    QTest::newRow("past the row's end") << 12;
}

void TestDifferential::agreesOnTheSpaceARowWrapsAt() {
    QFETCH(int, fromTheSpace);
    const QString text = QStringLiteral("lorem ipsum dolor sit amet consectetur lorem ipsum dolor sit amet");
    Pair pair(text);
    const auto [start, end] = pair.pane().rowBounds(0);
    QCOMPARE(text[end - 1], QLatin1Char(' '));
    const QRect space = pair.pane().characterRect(end - 1);
    Event click;
    click.kind = Event::Click;
    click.from = QPoint(fromTheSpace < 0 ? space.right() : space.left() + fromTheSpace, space.center().y());
    click.from.setX(std::min(click.from.x(), kSize.width() - 20));
    const auto [edit, pane] = pair.send(click);
    QCOMPARE(pane.position, edit.position);
    QCOMPARE(pane.position, end - 1);
}

QTEST_MAIN(TestDifferential)
#include "tst_differential.moc"
