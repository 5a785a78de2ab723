#pragma once

#include <optional>
#include <utility>

#include <QBasicTimer>
#include <QPoint>
#include <QString>
#include <QTextLayout>
#include <QVariant>

#include "EditHistory.h"
#include "RowLayout.h"
#include "TextBuffer.h"
#include "ViewRows.h"

class QDrag;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMimeData;
class QMouseEvent;
class QObject;
class QTimerEvent;
class QUrl;

namespace quorin::pane {

/// The system's bytes of the local file that url names: its percent-encoded path decoded byte for
/// byte, so that a name that is not UTF-8 stays the name it is; empty for a remote file.
QByteArray localFileBytes(const QUrl& url);

/// The system's bytes of the first local file among what is dragged, if the drop may copy it; else
/// empty. One pane holds one file, and opening each in turn would leave only the last, behind as many
/// busy boxes and notices. Remote files cannot be read as files.
QByteArray droppedFileName(const QDropEvent& event);

/// What the view compares after a change to know which signals to send.
struct PaneState {
    qsizetype position, anchor;
    bool undo, redo;
};

/// What an action changed. SelectAll moves the caret without scrolling to it: one selects all to copy
/// or to replace, and the view stays on what one was reading.
enum class Change { Caret, SelectAll, Edit, WholeText };

/// What the control needs of the view that shows it, which is all it knows of it: the view is told of
/// every change and asked to scroll; its object takes the control's timers and owns its drags.
class TextView {
public:
    /// Sends the signals and repaints for what changed since `before`.
    virtual void changed(const PaneState& before, Change change) = 0;
    virtual void announceEdit(const TextSnapshot& previous, qsizetype position, qsizetype removed,
                              const QString& inserted) = 0;
    /// `wholeText`: the text was replaced as a whole, not edited in one place.
    virtual void announceReplacement(const TextSnapshot& previous, bool wholeText) = 0;
    virtual void ensureCursorVisible() = 0;
    virtual void scrollByRows(int rows) = 0;
    virtual void updateView() = 0;
    virtual void takeFocus() = 0;
    /// A local file was dropped to be opened.
    virtual void dropFile(const QByteArray& nativePath) = 0;
    /// Where the view's rows stand in the widget that input methods see.
    virtual QPoint viewOffset() const = 0;
    /// The object that takes the control's timer events, and that its drags belong to.
    virtual QObject* eventTarget() = 0;
    /// Whether a drop's source is this view.
    virtual bool isDragSource(const QObject* source) const = 0;
    /// Runs the drag of the selected text and gives what the target did; the drag is the platform's
    /// from then on, as another program may take its data after the call.
    virtual Qt::DropAction execDrag(QDrag* drag, Qt::DropActions actions, Qt::DropAction proposed) = 0;

protected:
    ~TextView() = default;
};

/// The pane's editing: the caret and selection, edits and their history, keys, input methods, the
/// mouse, the clipboard and drops. The view forwards its events here and is told of every change.
class TextControl {
public:
    TextControl(TextView& view, TextBuffer& buffer, RowLayout& layout, ViewRows& rows);

    qsizetype position() const { return m_position; }
    qsizetype anchor() const { return m_anchor; }
    bool hasSelection() const { return m_position != m_anchor; }
    QString selectedText() const;
    PaneState state() const { return {m_position, m_anchor, canUndo(), canRedo()}; }
    bool canUndo() const { return m_history.canUndo(); }
    bool canRedo() const { return m_history.canRedo(); }
    /// Where dragged text would go, or -1 when nothing is dragged over the pane.
    qsizetype dropPosition() const { return m_dropPosition; }
    /// Whether the input method wants the caret shown within its uncommitted text.
    bool preeditCursorShown() const { return m_preeditCursorShown; }
    void setTabChangesFocus(bool changesFocus) { m_tabChangesFocus = changesFocus; }
    bool tabChangesFocus() const { return m_tabChangesFocus; }

    void setPlainText(const QString& text);
    /// Takes a whole text in either form as one undo step.
    void replaceText(CompactText text);
    void replaceText(std::vector<std::shared_ptr<TextChunk>> chunks);
    void clear();
    void selectAll();
    void setSelection(qsizetype anchor, qsizetype position);
    void insertText(const QString& text);
    void deleteSelection();
    void copy();
    void cut();
    void paste();
    void undo();
    void redo();

    /// Whether the key edits or moves in the pane, so that a window shortcut on it must wait.
    bool isEditingKey(const QKeyEvent& event) const;
    void keyPress(QKeyEvent* event);
    void inputMethod(QInputMethodEvent* event);
    /// The answer to an input method's query about the text; none for what the widget answers.
    std::optional<QVariant> inputMethodQuery(Qt::InputMethodQuery query) const;
    void mousePress(QMouseEvent* event);
    void mouseMove(QMouseEvent* event);
    void mouseRelease(QMouseEvent* event);
    void mouseDoubleClick(QMouseEvent* event);
    /// Handles the control's own timers; false for another timer.
    bool timer(QTimerEvent* event);
    void dragEnter(QDragEnterEvent* event);
    void dragMove(QDragMoveEvent* event);
    void dragLeave();
    void drop(QDropEvent* event);

private:
    enum class Move {
        PrevChar,
        NextChar,
        Left,
        Right,
        PrevWord,
        NextWord,
        WordLeft,
        WordRight,
        RowStart,
        RowEnd,
        Up,
        Down,
        PageUp,
        PageDown,
        Start,
        End
    };
    enum class Unit { Character, Word, Line };
    struct KeyBinding;
    static const KeyBinding kKeyBindings[];
    static bool matches(const KeyBinding& binding, const QKeyEvent& event);

    void edit(qsizetype position, qsizetype removed, const QString& inserted, EditKind kind);
    void replaceSelection(const QString& inserted, EditKind kind);
    template <class Text> void swapIn(Text text, bool undoable);
    void restore(const EditStep* step, bool undone);
    void textChanged(const PaneState& before, Change change);
    void moveCaret(qsizetype position, bool keepAnchor);
    void moveBy(Move move, bool select);
    qsizetype movedPosition(Move move) const;
    qsizetype visualTarget(Move move) const;
    /// The offset a row or a page up or down at the preferred x; none past the first or the last row.
    std::optional<qsizetype> verticalTarget(Move move) const;
    void deleteBy(Move move);
    void deletePreviousWord();
    void deleteNextWord();
    void deletePreviousChar();
    void deleteNextChar();
    void insertLineBreak();
    void insertTab();
    void updatePrimarySelection();
    void dragSelection();
    void moveText(qsizetype start, qsizetype end, qsizetype to);
    void selectUnitAt(qsizetype position, Unit unit, bool extend);
    std::pair<qsizetype, qsizetype> unitAround(qsizetype position, Unit unit) const;

    TextView& m_view;
    TextBuffer& m_buffer;
    RowLayout& m_layout;
    ViewRows& m_rows;
    EditHistory m_history;
    qsizetype m_position = 0;
    qsizetype m_anchor = 0;
    qreal m_preferredX = -1;
    bool m_tabChangesFocus = true;
    bool m_preeditCursorShown = true;

    QBasicTimer m_autoScrollTimer;
    QBasicTimer m_tripleClickTimer;
    QPoint m_tripleClickPoint;
    QPoint m_lastMousePoint;
    bool m_selecting = false;
    Unit m_selectUnit = Unit::Character;
    qsizetype m_unitStart = 0;
    qsizetype m_unitEnd = 0;
    qsizetype m_dropPosition = -1;
    bool m_mightStartDrag = false;
    /// The selected text being dragged, while it is: its span and the data it carries, by which its drop
    /// is known where the platform gives no source.
    struct Dragging {
        qsizetype start, end;
        const QMimeData* data;
    };
    std::optional<Dragging> m_dragging;
};

} // namespace quorin::pane
