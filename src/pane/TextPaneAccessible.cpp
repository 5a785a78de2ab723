/*
 * Exposes a TextPane to screen readers through Qt's accessibility layer, and sends the text,
 * selection and caret events they listen for. A factory installed once gives each TextPane a
 * TextPaneAccessible, which answers text, selection, geometry and editing queries by calling the
 * pane. Lines and paragraphs come from the pane's line index. Characters, words and sentences come
 * from QTextBoundaryFinder run over a window of the current line. The notifiers do nothing unless
 * accessibility is active. The two-snapshot form finds the changed span from the common start and
 * end, then sends exactly one event whose texts are capped at kMaxEventText units.
 */
#include "TextPaneAccessible.h"

#include <algorithm>
#include <tuple>

#include <QScrollBar>
#include <QTextBoundaryFinder>

#include "TextBuffer.h"
#include "TextPane.h"

namespace quorin::pane {

namespace {

// A screen reader asks for the text it reads by range; an event that carried a replaced list of millions
// of lines would cost every listener its time, and past the bus's message limit the bus drops the program.
constexpr qsizetype kMaxEventText = 1 << 16;

// Cuts the text to at most kMaxEventText units. When the cut lands just after a high surrogate,
// that half is dropped so the event never ends inside a pair. A text that was not cut is returned
// whole.
QString eventText(const TextSnapshot& text, qsizetype position, qsizetype count) {
    QString part = text.mid(position, std::min(count, kMaxEventText));
    if (count > kMaxEventText && !part.isEmpty() && part.back().isHighSurrogate())
        part.chop(1);
    return part;
}

// Compares in blocks that grow, so a change near the start costs little and one near the end of a long
// text does not copy it character by character.
template <typename Block> qsizetype matchingLength(qsizetype limit, Block block) {
    // done counts the units already known to be equal, and each block starts there. Block sizes
    // run 256, 512, and so on up to 65536, then stay at 65536. Example: limit 1000 and a first
    // difference at unit 868. The blocks of 256 and 512 match, so done is 768. The next block is
    // min(1024, 232) = 232 units, its mismatch is at 100, and the result is 868.
    qsizetype done = 0;
    for (qsizetype size = 256; done < limit; size = std::min<qsizetype>(size * 2, 1 << 16)) {
        const qsizetype count = std::min(size, limit - done);
        // The callback returns the two pieces covering [done, done + count). Pieces of different
        // sizes count as no match at all.
        const auto [left, right] = block(done, count);
        const qsizetype same =
            left.size() == right.size()
                ? std::mismatch(left.begin(), left.end(), right.begin()).first - left.begin()
                : 0;
        done += same;
        // A block that matches only in part ends the search, and done is then the exact length.
        if (same < count)
            break;
    }
    return done;
}

// Length of the longest common prefix in UTF-16 units, never past the shorter text.
qsizetype commonStart(const TextSnapshot& a, const TextSnapshot& b) {
    const qsizetype limit = std::min(a.length(), b.length());
    qsizetype same = matchingLength(limit, [&](qsizetype done, qsizetype count) {
        return std::pair{a.mid(done, count), b.mid(done, count)};
    });
    // The two halves of a surrogate pair change together.
    if (same > 0 && same < limit && (a.at(same).isLowSurrogate() || b.at(same).isLowSurrogate()))
        --same;
    return same;
}

// Length of the common suffix, at most limit. The caller passes the shorter length less the common
// start, so the prefix and suffix never overlap. Each block is cut from the end and reversed, so
// std::mismatch finds the first difference counted from the end.
qsizetype commonEnd(const TextSnapshot& a, const TextSnapshot& b, qsizetype limit) {
    qsizetype same = matchingLength(limit, [&](qsizetype done, qsizetype count) {
        QString left = a.mid(a.length() - done - count, count);
        QString right = b.mid(b.length() - done - count, count);
        std::reverse(left.begin(), left.end());
        std::reverse(right.begin(), right.end());
        return std::pair{std::move(left), std::move(right)};
    });
    // The suffix's first unit sits at length - same. A low surrogate there has its high half
    // outside the match, so that unit is given back.
    if (same > 0 && same < limit &&
        (a.at(a.length() - same).isLowSurrogate() || b.at(b.length() - same).isLowSurrogate()))
        --same;
    return same;
}

// Only an object whose meta class name is exactly TextPane's gets the interface, and qobject_cast
// then yields the typed pointer. Anything else returns null, so Qt goes on to its other factories.
QAccessibleInterface* paneFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(TextPane::staticMetaObject.className()) && object &&
        object->isWidgetType())
        if (auto* pane = qobject_cast<TextPane*>(object))
            return new TextPaneAccessible(pane);
    return nullptr;
}

} // namespace

void installTextPaneAccessibility() {
    // The function-local static runs its initializer only on the first call, so the factory is
    // installed at most once, however many panes call this.
    static const bool installed = [] {
        QAccessible::installFactory(paneFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

qsizetype maxTextEventLength() {
    return kMaxEventText;
}

// Sends one event for a change already located. removed is counted in before and inserted in
// after, both starting at position. Positions are narrowed to int because the Qt event classes
// take int.
void notifyTextChange(QWidget* pane, const TextSnapshot& before, const TextSnapshot& after,
                      qsizetype position, qsizetype removed, qsizetype inserted) {
    // Nothing is built when no assistive technology listens, or when the change removes and
    // inserts nothing.
    if (!QAccessible::isActive() || (removed == 0 && inserted == 0))
        return;
    // Qt's bridge to the desktop reads every text event as the class its type names, so each change goes
    // as exactly one of the three.
    const QString removedText = eventText(before, position, removed);
    const QString insertedText = eventText(after, position, inserted);
    // Both sides non-empty gives one update event with the old and new text. Otherwise a remove or
    // an insert is sent alone.
    if (removed > 0 && inserted > 0) {
        QAccessibleTextUpdateEvent event(pane, int(position), removedText, insertedText);
        QAccessible::updateAccessibility(&event);
    } else if (removed > 0) {
        QAccessibleTextRemoveEvent event(pane, int(position), removedText);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextInsertEvent event(pane, int(position), insertedText);
        QAccessible::updateAccessibility(&event);
    }
}

void notifyTextChange(QWidget* pane, const TextSnapshot& before, const TextSnapshot& after, bool wholeText) {
    if (!QAccessible::isActive())
        return;
    // A new text goes as QPlainTextEdit sends one, all removed and all inserted.
    if (wholeText) {
        notifyTextChange(pane, before, after, 0, before.length(), after.length());
        return;
    }
    // Example: before "abc" and after "abXc". The common start is 2, the end search is limited to
    // min(3, 4) - 2 = 1 and finds "c", so end is 1. The call removes 3 - 2 - 1 = 0 units and
    // inserts 4 - 2 - 1 = 1 unit, "X", at 2.
    const qsizetype start = commonStart(before, after);
    // Limiting the end to what the start leaves keeps start + end within both lengths, so neither
    // count is ever negative. Example: "aa" to "aaa" gives start 2 and limit 0, so one unit is
    // inserted at 2.
    const qsizetype end = commonEnd(before, after, std::min(before.length(), after.length()) - start);
    notifyTextChange(pane, before, after, start, before.length() - start - end, after.length() - start - end);
}

void notifySelectionChange(QWidget* pane, qsizetype anchor, qsizetype position) {
    if (!QAccessible::isActive())
        return;
    // The event carries the ordered range and, apart from it, the caret at position. A selection
    // made backwards therefore reports its caret at the range's start.
    QAccessibleTextSelectionEvent event(pane, int(std::min(anchor, position)),
                                        int(std::max(anchor, position)));
    event.setCursorPosition(int(position));
    QAccessible::updateAccessibility(&event);
}

TextPaneAccessible::TextPaneAccessible(TextPane* pane)
    : QAccessibleWidget(pane, QAccessible::EditableText) {}

TextPane* TextPaneAccessible::pane() const {
    return static_cast<TextPane*>(widget());
}

// Both text interfaces are answered by this same object. Every other interface type goes to
// QAccessibleWidget.
void* TextPaneAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

// The widget's own state, with the flags of a multi-line, editable, selectable and focusable text
// always set on top.
QAccessible::State TextPaneAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.multiLine = true;
    state.editable = true;
    state.selectableText = true;
    state.focusable = true;
    return state;
}

QString TextPaneAccessible::text(QAccessible::Text type) const {
    // Value is the whole text. Every other role comes from QAccessibleWidget.
    if (type == QAccessible::Value)
        return pane()->text();
    return QAccessibleWidget::text(type);
}

void TextPaneAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    // Only index 0 exists. Any other index, or an empty selection, leaves 0, 0. The range is
    // ordered whichever end holds the caret.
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
    // Collapses the selection at the caret rather than moving the caret.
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
    // The caret is moved as an empty selection at position.
    pane()->setSelection(position, position);
}

QString TextPaneAccessible::text(int startOffset, int endOffset) const {
    return pane()->textRange(startOffset, endOffset);
}

// Returns [start, end) of the unit of the given type that holds offset. textAtOffset,
// textBeforeOffset, textAfterOffset and attributes all build on it.
std::pair<int, int> TextPaneAccessible::boundsAt(int offset, QAccessible::TextBoundaryType type) const {
    // Lines come from the line index, so no boundary search ever runs over the whole text.
    const int length = characterCount();
    // An offset outside the text is clamped to [0, length] first, so the lookups below get a valid
    // position.
    offset = std::clamp(offset, 0, length);
    const qsizetype line = pane()->lineOfPosition(offset);
    const int lineStart = int(pane()->lineStartPosition(line));
    const int lineEnd = int(pane()->lineEndPosition(line));
    switch (type) {
    case QAccessible::LineBoundary:
        // A line is a row as laid out on screen, so a wrapped line gives several.
        return pane()->rowBounds(offset);
    case QAccessible::ParagraphBoundary:
        // A paragraph runs one unit past its line end, which takes in the break. On the last line
        // this is capped at the text's length.
        return {lineStart, std::min(length, lineEnd + 1)};
    case QAccessible::NoBoundary:
        return {0, length};
    case QAccessible::CharBoundary:
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary:
        break;
    }
    // At the line end sits the break itself, a unit of one. At the very end of the text the pair
    // is empty, length to length.
    if (offset == lineEnd)
        return {offset, std::min(length, offset + 1)};
    // The text around the offset, not the whole line, which may hold millions of characters: a
    // sentence longer than this is read in pieces.
    constexpr int kReach = 4096;
    // Example: offset 10000 in a line from 0 to 20000 reads [5904, 14096). Near a line's ends the
    // window stops at them.
    const int windowStart = std::max(lineStart, offset - kReach);
    const int windowEnd = std::min(lineEnd, offset + kReach);
    const QString lineText = pane()->textRange(windowStart, windowEnd);
    const auto finderType = type == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
                            : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(finderType, lineText);
    finder.setPosition(offset - windowStart);
    qsizetype start = offset - windowStart;
    // Off a boundary, the unit starts at the previous one; on a boundary, it starts there.
    // Example: a line "hello world" at offset 8, by word, gives previous boundary 6 and next
    // boundary 11, so [6, 11).
    if (!finder.isAtBoundary())
        start = finder.toPreviousBoundary();
    finder.setPosition(start);
    qsizetype end = finder.toNextBoundary();
    // With no next boundary inside the window, the unit runs to the window's end.
    if (end < 0)
        end = lineText.size();
    return {windowStart + int(start), windowStart + int(end)};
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
    // The unit before is the one that holds the offset just before the current unit's start. A
    // unit starting at 0 has none, reported as -1, -1 with an empty text.
    const int current = boundsAt(offset, boundaryType).first;
    if (current <= 0) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return textAtOffset(current - 1, boundaryType, startOffset, endOffset);
}

QString TextPaneAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
    // The unit after starts where the current one ends. Ending at the text's length means there is
    // none, reported as -1, -1.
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
    // The pane answers in viewport coordinates. Only the corner is mapped to the screen; the size
    // is kept.
    const QRect local = pane()->characterRect(offset);
    return QRect(pane()->viewport()->mapToGlobal(local.topLeft()), local.size());
}

int TextPaneAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint local = pane()->viewport()->mapFromGlobal(point);
    // A point outside the viewport gives -1 instead of the nearest offset.
    if (!pane()->viewport()->rect().contains(local))
        return -1;
    return int(pane()->positionAt(local));
}

void TextPaneAccessible::scrollToSubstring(int startIndex, int endIndex) {
    // The end is asked for first and the start last, so the start is the last position the view is
    // moved to show.
    pane()->ensureVisible(endIndex);
    pane()->ensureVisible(startIndex);
}

QString TextPaneAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    // The pane has one look throughout; a run per line keeps a reader from asking for the whole text,
    // and a run that holds the offset keeps it from cutting a line's last character.
    std::tie(*startOffset, *endOffset) = boundsAt(offset, QAccessible::ParagraphBoundary);
    return {};
}

void TextPaneAccessible::deleteText(int startOffset, int endOffset) {
    replaceText(startOffset, endOffset, QString());
}

void TextPaneAccessible::insertText(int offset, const QString& text) {
    replaceText(offset, offset, text);
}

void TextPaneAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    // Selects the range, then hands the text to the pane's insert at that selection. deleteText
    // passes an empty text and insertText an empty range, so all three edits take this one path.
    pane()->setSelection(startOffset, endOffset);
    pane()->insertText(text);
}

} // namespace quorin::pane
