#include "TextPaneAccessible.h"

#include <algorithm>

#include <QScrollBar>
#include <QTextBoundaryFinder>

#include "TextPane.h"

namespace quorin::pane {

namespace {

QAccessibleInterface* paneFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(TextPane::staticMetaObject.className()) && object &&
        object->isWidgetType())
        if (auto* pane = qobject_cast<TextPane*>(object))
            return new TextPaneAccessible(pane);
    return nullptr;
}

} // namespace

void installTextPaneAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(paneFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

TextPaneAccessible::TextPaneAccessible(TextPane* pane)
    : QAccessibleWidget(pane, QAccessible::EditableText) {}

TextPane* TextPaneAccessible::pane() const {
    return static_cast<TextPane*>(widget());
}

void* TextPaneAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TextPaneAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.multiLine = true;
    state.editable = true;
    state.selectableText = true;
    state.focusable = true;
    return state;
}

QString TextPaneAccessible::text(QAccessible::Text type) const {
    if (type == QAccessible::Value)
        return pane()->text();
    return QAccessibleWidget::text(type);
}

void TextPaneAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !pane()->hasSelection())
        return;
    *startOffset = int(std::min(pane()->cursorPosition(), pane()->anchorPosition()));
    *endOffset = int(std::max(pane()->cursorPosition(), pane()->anchorPosition()));
}

int TextPaneAccessible::selectionCount() const {
    return pane()->hasSelection() ? 1 : 0;
}

void TextPaneAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void TextPaneAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        pane()->setSelection(pane()->cursorPosition(), pane()->cursorPosition());
}

void TextPaneAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0)
        pane()->setSelection(startOffset, endOffset);
}

int TextPaneAccessible::cursorPosition() const {
    return int(pane()->cursorPosition());
}

void TextPaneAccessible::setCursorPosition(int position) {
    pane()->setSelection(position, position);
}

QString TextPaneAccessible::text(int startOffset, int endOffset) const {
    return pane()->textRange(startOffset, endOffset);
}

std::pair<int, int> TextPaneAccessible::boundsAt(int offset, QAccessible::TextBoundaryType type) const {
    // Lines come from the line index, so no boundary search ever runs over the whole text.
    const int length = characterCount();
    offset = std::clamp(offset, 0, length);
    const qsizetype line = pane()->lineOfPosition(offset);
    const int lineStart = int(pane()->lineStartPosition(line));
    const int lineEnd = int(pane()->lineEndPosition(line));
    switch (type) {
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary:
        return {lineStart, std::min(length, lineEnd + 1)};
    case QAccessible::NoBoundary:
        return {0, length};
    case QAccessible::CharBoundary:
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary:
        break;
    }
    if (offset == lineEnd)
        return {offset, std::min(length, offset + 1)};
    const QString lineText = pane()->textRange(lineStart, lineEnd);
    const auto finderType = type == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
                            : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(finderType, lineText);
    finder.setPosition(offset - lineStart);
    qsizetype start = offset - lineStart;
    if (!finder.isAtBoundary())
        start = finder.toPreviousBoundary();
    finder.setPosition(start);
    qsizetype end = finder.toNextBoundary();
    if (end < 0)
        end = lineText.size();
    return {lineStart + int(start), lineStart + int(end)};
}

QString TextPaneAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
    const auto [start, end] = boundsAt(offset, boundaryType);
    *startOffset = start;
    *endOffset = end;
    return text(start, end);
}

QString TextPaneAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int* startOffset, int* endOffset) const {
    const int current = boundsAt(offset, boundaryType).first;
    if (current <= 0) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return textAtOffset(current - 1, boundaryType, startOffset, endOffset);
}

QString TextPaneAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
    const int current = boundsAt(offset, boundaryType).second;
    if (current >= characterCount()) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return textAtOffset(current, boundaryType, startOffset, endOffset);
}

int TextPaneAccessible::characterCount() const {
    return int(pane()->textLength());
}

QRect TextPaneAccessible::characterRect(int offset) const {
    const QRect caret = pane()->cursorRect(offset);
    const QRect next = pane()->cursorRect(offset + 1);
    const int width =
        next.top() == caret.top() && next.left() > caret.left() ? next.left() - caret.left() : 1;
    const QRect local(caret.left(), caret.top(), width, caret.height());
    return QRect(pane()->viewport()->mapToGlobal(local.topLeft()), local.size());
}

int TextPaneAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint local = pane()->viewport()->mapFromGlobal(point);
    if (!pane()->viewport()->rect().contains(local))
        return -1;
    return int(pane()->positionAt(local));
}

void TextPaneAccessible::scrollToSubstring(int startIndex, int endIndex) {
    pane()->ensureVisible(endIndex);
    pane()->ensureVisible(startIndex);
}

QString TextPaneAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}

void TextPaneAccessible::deleteText(int startOffset, int endOffset) {
    replaceText(startOffset, endOffset, QString());
}

void TextPaneAccessible::insertText(int offset, const QString& text) {
    replaceText(offset, offset, text);
}

void TextPaneAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    pane()->setSelection(startOffset, endOffset);
    pane()->insertText(text);
}

} // namespace quorin::pane
