#pragma once

#include <QAccessibleWidget>

namespace quorin::pane {

class TextPane;
class TextSnapshot;

/// What a screen reader sees of a TextPane: a multi-line editable text with its caret and selection.
class TextPaneAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit TextPaneAccessible(TextPane* pane);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    TextPane* pane() const;
    std::pair<int, int> boundsAt(int offset, QAccessible::TextBoundaryType type) const;
};

/// Makes every TextPane answer screen readers through TextPaneAccessible; safe to call repeatedly.
void installTextPaneAccessibility();

/// Tells assistive technology that `removed` units of `before` at `position` became the `inserted` units
/// that `after` holds there.
void notifyTextChange(QWidget* pane, const TextSnapshot& before, const TextSnapshot& after,
                      qsizetype position, qsizetype removed, qsizetype inserted);
/// The same where only the two texts are known (undo, redo, a replacement of the whole text): all of
/// `before` replaced by all of `after` when `wholeText`, else the span between their common start and end.
void notifyTextChange(QWidget* pane, const TextSnapshot& before, const TextSnapshot& after, bool wholeText);
/// Tells assistive technology of a new selection, or of its end when it became empty.
void notifySelectionChange(QWidget* pane, qsizetype anchor, qsizetype position);
/// The longest text that one text event carries.
qsizetype maxTextEventLength();

} // namespace quorin::pane
