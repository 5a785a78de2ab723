#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QTextLayout>

#include "TextBuffer.h"

class QMenu;
class QMimeData;

/// A plain-text editing pane for long lists of lines: '\n' is its only line break, it wraps at its
/// width, lays out and paints only the lines in view, and undoes a whole-text replacement at once.
class TextPane : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(QString plainText READ text WRITE setPlainText NOTIFY textChanged USER true)
    Q_PROPERTY(bool tabChangesFocus READ tabChangesFocus WRITE setTabChangesFocus)

public:
    explicit TextPane(QWidget* parent = nullptr);
    ~TextPane() override;

    QString text() const;
    /// The text in the form that takes the least room, shared where the pane holds it so.
    quorin::CompactText compactText() const { return m_buffer.current()->compact(); }
    qsizetype lineCount() const;
    qsizetype textLength() const { return m_buffer.current()->length(); }
    void setPlainText(const QString& text);
    void replaceText(QString text);
    void replaceText(quorin::CompactText text);
    void clear();

    void selectAll();
    bool hasSelection() const { return m_position != m_anchor; }
    QString selectedText() const;
    qsizetype cursorPosition() const { return m_position; }
    qsizetype anchorPosition() const { return m_anchor; }
    void setSelection(qsizetype anchor, qsizetype position);
    void insertText(const QString& text);

    void copy();
    void cut();
    void paste();
    void undo();
    void redo();
    bool isUndoAvailable() const { return !m_undo.empty(); }
    bool isRedoAvailable() const { return !m_redo.empty(); }

    /// How long lines wrap at the pane's width; lines always wrap.
    QTextOption::WrapMode wordWrapMode() const { return m_wrapMode; }
    void setWordWrapMode(QTextOption::WrapMode mode);

    void setTabChangesFocus(bool changesFocus) { m_tabChangesFocus = changesFocus; }
    bool tabChangesFocus() const { return m_tabChangesFocus; }

    /// The menu the pane shows on a right click, owned by the caller.
    QMenu* createStandardContextMenu();
    /// Part of the text by UTF-16 offsets, clamped to the text.
    QString textRange(qsizetype start, qsizetype end) const;
    qsizetype lineOfPosition(qsizetype position) const;
    qsizetype lineStartPosition(qsizetype line) const;
    qsizetype lineEndPosition(qsizetype line) const;
    /// The caret's rectangle before the character at `position`, in the viewport's coordinates.
    QRect cursorRect(qsizetype position) const;
    /// The text offset nearest to a point of the viewport.
    qsizetype positionAt(QPoint point) const;
    /// The number of rows the line takes at the present width.
    int rowCountOfLine(qsizetype line) const;
    qsizetype firstVisibleLine() const { return m_topLine; }
    void ensureCursorVisible() { ensureVisible(m_position); }
    /// Scrolls the least that shows the row holding `position`.
    void ensureVisible(qsizetype position);

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    void textChanged();
    void selectionChanged();
    void cursorPositionChanged();
    void undoAvailable(bool available);
    void redoAvailable(bool available);
    void copyAvailable(bool available);
    void fileDropped(const QString& localPath);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;

private:
    enum class EditKind { Typing, DeleteBack, DeleteForward, Other };
    enum class Move {
        PrevChar,
        NextChar,
        PrevWord,
        NextWord,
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
    struct UndoStep {
        SnapshotPtr before, after;
        qsizetype beforePosition, beforeAnchor, afterPosition, afterAnchor;
        EditKind kind;
        bool wholeText = false;
    };
    struct CaretState {
        qsizetype position, anchor;
        bool undo, redo;
    };

    CaretState caretState() const { return {m_position, m_anchor, isUndoAvailable(), isRedoAvailable()}; }
    enum class Change { Caret, Edit, WholeText };
    void notify(const CaretState& before, Change change);
    void shiftLayouts(qsizetype line, qsizetype removedBreaks, qsizetype insertedBreaks);
    void discardRedo();
    static void releaseLater(std::vector<UndoStep> steps);
    static qsizetype undoCost(const UndoStep& step);
    void pushUndo(UndoStep step);
    void dropOldestUndo(qsizetype count);
    void edit(qsizetype position, qsizetype removed, const QString& inserted, EditKind kind);
    void replaceSelection(const QString& inserted, EditKind kind);
    void swapIn(quorin::CompactText text, bool undoable);
    void moveCaret(qsizetype position, bool keepAnchor);
    qsizetype movedPosition(Move move) const;
    void deleteBy(Move move);
    void updatePrimarySelection();
    void selectUnitAt(qsizetype position, Unit unit, bool extend);
    std::pair<qsizetype, qsizetype> unitAround(qsizetype position, Unit unit) const;

    const QTextLayout* layoutOf(qsizetype line) const;
    void invalidateLayouts();
    void swapLayouts();
    qreal lineHeight(qsizetype line) const;
    qreal rowTop(qsizetype line, int row) const;
    int rowOfPosition(qsizetype position) const;
    int viewportLimit() const;
    std::pair<qsizetype, int> topForBottomRow(qsizetype line, int row) const;
    void scrollToTop(qsizetype line, int row);
    void scrollByRows(int rows);
    void updateScrollRange();
    void restartBlinking();

    TextBuffer m_buffer;
    qsizetype m_position = 0;
    qsizetype m_anchor = 0;
    std::vector<UndoStep> m_undo;
    std::vector<UndoStep> m_redo;
    qsizetype m_undoCost = 0;
    bool m_mergeOpen = false;
    bool m_tabChangesFocus = true;
    QTextOption::WrapMode m_wrapMode = QTextOption::WrapAtWordBoundaryOrAnywhere;

    mutable std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> m_layouts;
    mutable std::weak_ptr<const TextSnapshot> m_laidOut;
    std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> m_stashed;
    std::weak_ptr<const TextSnapshot> m_stash;
    qsizetype m_topLine = 0;
    int m_topRow = 0;
    qsizetype m_lastTopLine = 0;
    bool m_syncingScrollBar = false;
    qreal m_preferredX = -1;

    QString m_preedit;
    QList<QTextLayout::FormatRange> m_preeditFormats;
    int m_preeditCursor = 0;
    bool m_preeditCursorShown = true;

    QBasicTimer m_blinkTimer;
    bool m_caretShown = false;
    QBasicTimer m_autoScrollTimer;
    QBasicTimer m_tripleClickTimer;
    QPoint m_tripleClickPoint;
    QPoint m_lastMousePoint;
    bool m_selecting = false;
    Unit m_selectUnit = Unit::Character;
    qsizetype m_unitStart = 0;
    qsizetype m_unitEnd = 0;
    qsizetype m_dropPosition = -1;
};
