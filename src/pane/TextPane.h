#pragma once

#include <memory>

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QTextOption>

#include "RowLayout.h"
#include "TextBuffer.h"
#include "TextControl.h"
#include "ViewRows.h"

class QDrag;
class QDropEvent;
class QMenu;

namespace quorin::pane {

/// A plain-text editing pane for long lists of lines: '\n' is its only line break, it wraps at its
/// width, lays out and paints only the rows in view (a long line in parts), scrolls by rows, and
/// undoes a whole-text replacement at once.
class TextPane : public QAbstractScrollArea, private TextView {
    Q_OBJECT
    Q_PROPERTY(QString plainText READ text WRITE setPlainText NOTIFY textChanged USER true)
    Q_PROPERTY(bool tabChangesFocus READ tabChangesFocus WRITE setTabChangesFocus)

public:
    explicit TextPane(QWidget* parent = nullptr);
    ~TextPane() override;

    QString text() const;
    /// The text in the form that takes the least room, shared where the pane holds it so.
    CompactText compactText() const { return m_buffer.current()->compact(); }
    qsizetype lineCount() const;
    qsizetype textLength() const { return m_buffer.current()->length(); }
    /// The text as it stands, shared: a state that no later edit changes.
    const SnapshotPtr& snapshot() const { return m_buffer.current(); }
    void setPlainText(const QString& text) { m_control.setPlainText(text); }
    /// Takes text as it is, shared, not copied.
    void replaceText(QString text) { m_control.replaceText(CompactText(std::move(text))); }
    void replaceText(CompactText text) { m_control.replaceText(std::move(text)); }
    /// Takes the chunks in order as the whole text, one undo step, as the other replacements.
    void replaceText(std::vector<std::shared_ptr<TextChunk>> chunks) {
        m_control.replaceText(std::move(chunks));
    }
    void clear() { m_control.clear(); }

    void selectAll() { m_control.selectAll(); }
    bool hasSelection() const { return m_control.hasSelection(); }
    QString selectedText() const { return m_control.selectedText(); }
    qsizetype cursorPosition() const { return m_control.position(); }
    qsizetype anchorPosition() const { return m_control.anchor(); }
    void setSelection(qsizetype anchor, qsizetype position) { m_control.setSelection(anchor, position); }
    void insertText(const QString& text) { m_control.insertText(text); }

    void copy() { m_control.copy(); }
    void cut() { m_control.cut(); }
    void paste() { m_control.paste(); }
    void undo() { m_control.undo(); }
    void redo() { m_control.redo(); }
    bool isUndoAvailable() const { return m_control.canUndo(); }
    bool isRedoAvailable() const { return m_control.canRedo(); }

    /// How long lines wrap at the pane's width; lines always wrap.
    QTextOption::WrapMode wordWrapMode() const { return m_layout.wrapMode(); }
    void setWordWrapMode(QTextOption::WrapMode mode);

    void setTabChangesFocus(bool changesFocus) { m_control.setTabChangesFocus(changesFocus); }
    bool tabChangesFocus() const { return m_control.tabChangesFocus(); }

    /// The menu the pane shows on a right click, owned by the caller.
    QMenu* createStandardContextMenu();
    /// Part of the text by UTF-16 offsets, clamped to the text.
    QString textRange(qsizetype start, qsizetype end) const;
    qsizetype lineOfPosition(qsizetype position) const;
    qsizetype lineStartPosition(qsizetype line) const;
    qsizetype lineEndPosition(qsizetype line) const;
    /// The caret's rectangle before the character at `position`, in the viewport's coordinates.
    QRect cursorRect(qsizetype position) const { return m_rows.cursorRect(position); }
    /// The box of the glyph at `position`, in the viewport's coordinates; the caret's for a line break.
    QRect characterRect(qsizetype position) const { return m_rows.characterRect(position); }
    /// The displayed row holding `position`, from its first character to the next row's: rows tile the
    /// text, and a line's break belongs to its last row.
    std::pair<qsizetype, qsizetype> rowBounds(qsizetype position) const;
    /// The text offset nearest to a point of the viewport.
    qsizetype positionAt(QPoint point) const { return m_rows.positionAt(point); }
    /// The number of rows the line takes at the present width; for the parts of a long line not laid
    /// out yet, an estimate from their length.
    int rowCountOfLine(qsizetype line) const { return m_layout.rowCount(line); }
    qsizetype firstVisibleLine() const { return m_rows.top().line; }
    /// Whether the rows in view are those of their whole lines. After a jump far into a long line they
    /// are laid out from a part's start at once, and settle into the whole line's a moment later.
    bool rowsSettled() const { return m_rows.rowsSettled(); }
    void ensureCursorVisible() override { ensureVisible(m_control.position()); }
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
    void fileDropped(const QByteArray& nativePath);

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
    void wheelEvent(QWheelEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    /// Runs the drag of the selected text and gives what the target did; the drag is the platform's
    /// from then on, as another program may take its data after the call. QDrag::exec waits in the
    /// platform's drag loop for a real pointer; a test hands the drag's data to a drop instead.
    Qt::DropAction execDrag(QDrag* drag, Qt::DropActions actions, Qt::DropAction proposed) override;

private:
    void changed(const PaneState& before, Change change) override;
    void announceEdit(const TextSnapshot& previous, qsizetype position, qsizetype removed,
                      const QString& inserted) override;
    void announceReplacement(const TextSnapshot& previous, bool wholeText) override;
    void scrollByRows(int rows) override;
    void updateView() override;
    void takeFocus() override;
    void dropFile(const QByteArray& nativePath) override;
    QPoint viewOffset() const override;
    QObject* eventTarget() override { return this; }
    bool isDragSource(const QObject* source) const override;
    void scrollToTop(RowPlace place);
    void updateScrollRange();
    void restartBlinking();

    TextBuffer m_buffer;
    RowLayout m_layout{m_buffer};
    ViewRows m_rows{m_buffer, m_layout};
    TextControl m_control{*this, m_buffer, m_layout, m_rows};
    bool m_syncingScrollBar = false;
    QBasicTimer m_blinkTimer;
    QBasicTimer m_settleTimer;
    bool m_caretShown = false;
    int m_wheelAngle = 0;
};

} // namespace quorin::pane
