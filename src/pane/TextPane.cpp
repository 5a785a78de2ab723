/*
 * Runs a plain-text editing widget as a scroll area that owns the text buffer, the row layout, the
 * rows in view and the editing control, which are built in that order because each takes the ones
 * before it. Input events are handed to the control, and the control reports back through the
 * TextView calls here, which send the signals, scroll and repaint. The vertical bar counts
 * displayed rows, and m_syncingScrollBar stops the pane's own bar updates from coming back as user
 * scrolls. Painting draws only the lines that meet the clip; if the rows in view are unsettled, a
 * zero timer settles them a few milliseconds at a time.
 */
#include "TextPane.h"

#include <algorithm>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextCharFormat>
#include <QWheelEvent>

#include "TextPaneAccessible.h"

namespace quorin::pane {

namespace {

// Looks the label up in the QWidgetTextControl translation context. Where the platform binds the
// standard key, the native shortcut text is appended after a tab, which QMenu shows as the
// action's shortcut column; an unbound key adds nothing.
QString actionText(const char* source, QKeySequence::StandardKey key) {
    QString text = QCoreApplication::translate("QWidgetTextControl", source);
    const QKeySequence shortcut(key);
    if (!shortcut.isEmpty())
        text += QLatin1Char('\t') + shortcut.toString(QKeySequence::NativeText);
    return text;
}

} // namespace

TextPane::TextPane(QWidget* parent)
    : QAbstractScrollArea(parent) {
    installTextPaneAccessibility();
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setInputMethodHints(Qt::ImhMultiLine);
    setAcceptDrops(true);
    // Rows always wrap at the width, so there is never anything to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setAcceptDrops(true);
    // The bar counts displayed rows, so one arrow step on the bar scrolls one row.
    verticalScrollBar()->setSingleStep(1);
    m_layout.setFont(font());
    // The layout asks for the viewport's size each time it needs it, so it follows resizes without
    // being told.
    m_layout.setViewSize([this] { return viewport()->size(); });
    // Gives the empty text a valid range and page step before the first paint.
    updateScrollRange();
}

TextPane::~TextPane() = default;

QString TextPane::text() const {
    return m_buffer.current()->toString();
}

qsizetype TextPane::lineCount() const {
    return m_buffer.current()->lineCount();
}

QString TextPane::textRange(qsizetype start, qsizetype end) const {
    return m_buffer.current()->mid(start, end - start);
}

qsizetype TextPane::lineOfPosition(qsizetype position) const {
    return m_buffer.current()->lineOf(position);
}

qsizetype TextPane::lineStartPosition(qsizetype line) const {
    return m_buffer.current()->lineStart(line);
}

qsizetype TextPane::lineEndPosition(qsizetype line) const {
    return m_buffer.current()->lineEnd(line);
}

// Compares the control's state with `before` to decide which signals to send. For example, caret 3
// and anchor 3 before, then caret 7 and anchor 3 after, sends selectionChanged,
// copyAvailable(true) and cursorPositionChanged. Moving a bare caret sends no selectionChanged,
// since neither state has a selection.
void TextPane::changed(const PaneState& before, Change change) {
    const qsizetype position = m_control.position();
    const qsizetype anchor = m_control.anchor();
    // Keeps the input method's uncommitted text at the caret before anything is laid out or
    // painted.
    m_layout.movePreedit(position);
    const bool textEdited = change == Change::Edit || change == Change::WholeText;
    if (textEdited) {
        if (change == Change::WholeText)
            m_rows.textSwapped();
        updateScrollRange();
        emit textChanged();
    }
    const bool hadSelection = before.position != before.anchor;
    if (position != before.position || anchor != before.anchor) {
        if (hadSelection || hasSelection()) {
            emit selectionChanged();
            notifySelectionChange(this, anchor, position);
        }
        // Only a flip between having and not having a selection is reported, not every resize of
        // one.
        if (hadSelection != hasSelection())
            emit copyAvailable(hasSelection());
    }
    if (position != before.position || textEdited) {
        if (change != Change::SelectAll)
            ensureCursorVisible();
        emit cursorPositionChanged();
        if (QAccessible::isActive()) {
            QAccessibleTextCursorEvent event(this, int(position));
            QAccessible::updateAccessibility(&event);
        }
    }
    if (before.undo != isUndoAvailable())
        emit undoAvailable(isUndoAvailable());
    if (before.redo != isRedoAvailable())
        emit redoAvailable(isRedoAvailable());
    // Any change shows the caret at once and restarts its blink period.
    restartBlinking();
    viewport()->update();
}

void TextPane::announceEdit(const TextSnapshot& previous, qsizetype position, qsizetype removed,
                            const QString& inserted) {
    notifyTextChange(this, previous, *m_buffer.current(), position, removed, inserted.size());
}

void TextPane::announceReplacement(const TextSnapshot& previous, bool wholeText) {
    notifyTextChange(this, previous, *m_buffer.current(), wholeText);
}

void TextPane::updateView() {
    viewport()->update();
}

void TextPane::takeFocus() {
    setFocus();
}

void TextPane::dropFile(const QByteArray& nativePath) {
    emit fileDropped(nativePath);
}

QPoint TextPane::viewOffset() const {
    return viewport()->pos();
}

bool TextPane::isDragSource(const QObject* source) const {
    return source == this || source == viewport();
}

std::pair<qsizetype, qsizetype> TextPane::rowBounds(qsizetype position) const {
    const TextSnapshot& text = *m_buffer.current();
    // The position is clamped, so an offset past either end gives the first or the last row. For a
    // one-row line "abc\n" starting at 0, the span [0, 3) becomes [0, 4), so that it includes the
    // break. The min keeps the final line, which has no break, from reaching past the text's
    // length.
    const RowPlace place = m_layout.rowOf(std::clamp<qsizetype>(position, 0, text.length()));
    const auto [start, end] = m_layout.rowSpan(place);
    // The break that ends a line belongs to its last row, so that the rows tile the text.
    const bool lastRow = m_layout.isLastRow(place);
    return {start, lastRow ? std::min(text.length(), end + 1) : end};
}

void TextPane::setWordWrapMode(QTextOption::WrapMode mode) {
    // Without wrapping a row could be wider than the view, which has no horizontal scroll bar.
    m_layout.setWrapMode(
        mode == QTextOption::NoWrap || mode == QTextOption::ManualWrap ? QTextOption::WrapAnywhere : mode);
    updateScrollRange();
    viewport()->update();
}

// Scrolling

void TextPane::scrollToTop(RowPlace place) {
    m_rows.setTop(place);
    // setValue calls back into scrollContentsBy; the flag makes that call return, because the top
    // is already set.
    m_syncingScrollBar = true;
    verticalScrollBar()->setValue(
        int(std::min<qsizetype>(m_layout.rowNumber(m_rows.top()), verticalScrollBar()->maximum())));
    m_syncingScrollBar = false;
    viewport()->update();
}

void TextPane::scrollByRows(int rows) {
    scrollToTop(m_rows.scrolledBy(rows));
}

void TextPane::updateScrollRange() {
    // By displayed rows, so that the bar goes through a line taller than the view; rows not laid out
    // yet are estimated, and the range follows as they are laid out.
    m_rows.updateScrollLimit();
    QScrollBar* bar = verticalScrollBar();
    m_syncingScrollBar = true;
    // QScrollBar takes an int range, so a row count beyond INT_MAX is clamped.
    bar->setRange(0, int(std::min<qsizetype>(m_layout.rowNumber(m_rows.lastTop()), INT_MAX)));
    bar->setPageStep(m_rows.rowsPerPage());
    // While the user holds the slider, the bar keeps the value they are dragging to.
    if (!bar->isSliderDown())
        bar->setValue(int(std::min<qsizetype>(m_layout.rowNumber(m_rows.top()), bar->maximum())));
    m_syncingScrollBar = false;
}

void TextPane::scrollContentsBy(int, int) {
    if (m_syncingScrollBar)
        return;
    // The bar's end is the text's end, however far the estimated rows are from those laid out later.
    const QScrollBar* bar = verticalScrollBar();
    m_rows.setTop(bar->value() >= bar->maximum() ? m_rows.lastTop() : m_layout.placeOfRow(bar->value()));
    viewport()->update();
}

void TextPane::wheelEvent(QWheelEvent* event) {
    // With a modifier held, the wheel is left to the scroll area's own handling.
    if (event->modifiers() != Qt::NoModifier) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // By displayed rows, as many a notch as the platform says, so that the wheel goes through a line
    // taller than the view; a fine-grained wheel adds up to whole notches.
    m_wheelAngle += event->angleDelta().y();
    // For example, two fine-grained events of 60 each give 0 notches and keep 60, then 1 notch
    // with 0 left over. With three lines per notch, that scrolls -3 rows, upward, because a
    // positive delta means the wheel was turned away from the user.
    const int notches = m_wheelAngle / QWheelEvent::DefaultDeltasPerStep;
    m_wheelAngle -= notches * QWheelEvent::DefaultDeltasPerStep;
    if (notches != 0)
        scrollByRows(-notches * QApplication::wheelScrollLines());
    event->accept();
}

void TextPane::ensureVisible(qsizetype position) {
    // Laying out the rows on the way may put a cut before the position at a row's start, and so move
    // the rows after it: a second look finds the position where it is then.
    for (int look = 0; look < 2; ++look)
        if (const auto top = m_rows.topShowing(position))
            scrollToTop(*top);
}

// Painting

void TextPane::paintEvent(QPaintEvent* event) {
    m_rows.trimCache();
    QPainter painter(viewport());
    const TextSnapshot& text = *m_buffer.current();
    const QRect clip = event->rect();
    const qsizetype position = m_control.position();
    const qsizetype selectionStart = std::min(position, m_control.anchor());
    const qsizetype selectionEnd = std::max(position, m_control.anchor());
    const qsizetype caretLine = text.lineOf(position);
    const QString& preedit = m_layout.preedit();
    const qsizetype dropPosition = m_control.dropPosition();
    const QPalette& colours = palette();
    QTextCharFormat selected;
    selected.setBackground(colours.brush(QPalette::Highlight));
    selected.setForeground(colours.brush(QPalette::HighlightedText));
    painter.setPen(colours.color(QPalette::Text));

    const RowPlace top = m_rows.top();
    qreal y = -m_layout.rowTop(top) + RowLayout::kMargin;
    // The loop stops at the last line or at the first line that starts below the clip.
    for (qsizetype line = top.line; line < text.lineCount() && y < clip.bottom() + 1; ++line) {
        const qreal height = m_layout.lineHeight(line);
        // Lines wholly above the clip are passed over by their height, without being drawn.
        if (y + height < clip.top()) {
            y += height;
            continue;
        }
        const QPointF origin(RowLayout::kMargin, y);
        const qsizetype start = text.lineStart(line);
        const qsizetype end = text.lineEnd(line);
        // Only the top line starts drawing at the top row's segment, and the height that drawLine
        // returns moves y down.
        const qreal drawn =
            m_layout.drawLine(&painter, line, line == top.line ? top.segment : 0, origin, selectionStart,
                              selectionEnd, selected, colours.brush(QPalette::Highlight), clip);
        // The blink phase, focus and the input method's choice must all allow the caret before it
        // is drawn.
        if (line == caretLine && m_caretShown && hasFocus() &&
            (preedit.isEmpty() || m_control.preeditCursorShown()))
            m_layout.drawCaret(&painter, line, origin, position);
        // Marks where dragged text would land; -1, meaning nothing is dragged, matches no line,
        // because line starts are never negative.
        if (dropPosition >= start && dropPosition <= end)
            m_layout.drawCaret(&painter, line, origin, dropPosition);
        y += drawn;
    }
    if (!m_rows.rowsSettled())
        m_settleTimer.start(0, this);
    // Rows laid out for the first time may differ from their estimate, and the bar counts rows.
    if (m_layout.takeRowsCorrected())
        QMetaObject::invokeMethod(this, &TextPane::updateScrollRange, Qt::QueuedConnection);
}

void TextPane::resizeEvent(QResizeEvent* event) {
    // The scroll bar that appears or goes with an edit changes the width, and so the rows: a caret in
    // view stays in view.
    const bool caretShown = QRect(QPoint(), event->oldSize()).contains(cursorRect(m_control.position()));
    QAbstractScrollArea::resizeEvent(event);
    m_layout.invalidate();
    updateScrollRange();
    // Sets the same top again, this time against the layout that was just invalidated for the new
    // width.
    m_rows.setTop(m_rows.top());
    if (caretShown)
        ensureCursorVisible();
}

void TextPane::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_layout.setFont(font());
        updateScrollRange();
        viewport()->update();
    }
}

// Focus and timers

void TextPane::restartBlinking() {
    m_caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // A flash time below 2 gives no half period, so the caret stays lit; for 1000 ms it toggles
    // every 500 ms.
    if (hasFocus() && flash >= 2)
        m_blinkTimer.start(flash / 2, this);
    else
        m_blinkTimer.stop();
}

void TextPane::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    restartBlinking();
    viewport()->update();
}

void TextPane::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    m_blinkTimer.stop();
    m_caretShown = false;
    viewport()->update();
}

void TextPane::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_settleTimer.timerId()) {
        // A few milliseconds at a time, so that keys and the wheel go on meanwhile.
        m_settleTimer.stop();
        // Checked before settling, since settling can move the rows and the caret with them.
        const bool caretShown = viewport()->rect().contains(cursorRect(m_control.position()));
        m_rows.settleRows(std::chrono::steady_clock::now() + std::chrono::milliseconds(4));
        updateScrollRange();
        if (caretShown)
            ensureCursorVisible();
        viewport()->update();
    } else if (event->timerId() == m_blinkTimer.timerId()) {
        m_caretShown = !m_caretShown;
        // Repaints only the caret's rectangle, widened 2 pixels on each side to cover what the
        // caret draws beyond it.
        viewport()->update(cursorRect(m_control.position()).adjusted(-2, 0, 2, 0));
    } else if (!m_control.timer(event)) {
        QAbstractScrollArea::timerEvent(event);
    }
}

bool TextPane::focusNextPrevChild(bool next) {
    if (!tabChangesFocus())
        return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

// Events forwarded to the control

bool TextPane::event(QEvent* event) {
    // Editing keys belong to the pane even when a window shortcut uses the same key.
    if (event->type() == QEvent::ShortcutOverride &&
        m_control.isEditingKey(*static_cast<QKeyEvent*>(event))) {
        // Accepting the override makes Qt deliver the key as a key press to the pane instead of
        // firing the shortcut.
        event->accept();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

void TextPane::keyPressEvent(QKeyEvent* event) {
    m_control.keyPress(event);
}

void TextPane::inputMethodEvent(QInputMethodEvent* event) {
    m_control.inputMethod(event);
}

QVariant TextPane::inputMethodQuery(Qt::InputMethodQuery query) const {
    // The pane answers the widget-level queries, the control answers the ones about the text, and
    // the base class answers whatever is left.
    switch (query) {
    case Qt::ImEnabled:
        return isEnabled();
    case Qt::ImHints:
        return int(inputMethodHints());
    case Qt::ImFont:
        return font();
    default:
        if (std::optional<QVariant> answer = m_control.inputMethodQuery(query))
            return *answer;
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void TextPane::mousePressEvent(QMouseEvent* event) {
    m_control.mousePress(event);
}

void TextPane::mouseMoveEvent(QMouseEvent* event) {
    m_control.mouseMove(event);
}

void TextPane::mouseReleaseEvent(QMouseEvent* event) {
    m_control.mouseRelease(event);
}

void TextPane::mouseDoubleClickEvent(QMouseEvent* event) {
    m_control.mouseDoubleClick(event);
}

void TextPane::dragEnterEvent(QDragEnterEvent* event) {
    m_control.dragEnter(event);
}

void TextPane::dragMoveEvent(QDragMoveEvent* event) {
    m_control.dragMove(event);
}

void TextPane::dragLeaveEvent(QDragLeaveEvent*) {
    m_control.dragLeave();
}

void TextPane::dropEvent(QDropEvent* event) {
    m_control.drop(event);
}

Qt::DropAction TextPane::execDrag(QDrag* drag, Qt::DropActions actions, Qt::DropAction proposed) {
    // QDrag::exec blocks in the platform's drag loop until the drop or the cancel.
    return drag->exec(actions, proposed);
}

// Menu

QMenu* TextPane::createStandardContextMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    const bool hasText = m_buffer.current()->length() > 0;
    // The clipboard may have no data, so Paste is enabled only for non-empty text.
    const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
    auto add = [&](const char* source, QKeySequence::StandardKey key, bool enabled, void (TextPane::*slot)(),
                   const char* name) {
        QAction* action = menu->addAction(actionText(source, key), this, slot);
        action->setEnabled(enabled);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    add("&Undo", QKeySequence::Undo, isUndoAvailable(), &TextPane::undo, "edit-undo");
    add("&Redo", QKeySequence::Redo, isRedoAvailable(), &TextPane::redo, "edit-redo");
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, hasSelection(), &TextPane::cut, "edit-cut");
    add("&Copy", QKeySequence::Copy, hasSelection(), &TextPane::copy, "edit-copy");
    add("&Paste", QKeySequence::Paste, clipboard && clipboard->hasText() && !clipboard->text().isEmpty(),
        &TextPane::paste, "edit-paste");
    // Delete has no standard key, and deleteSelection is the control's, so a lambda calls it.
    QAction* remove = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Delete"), this,
                                      [this] { m_control.deleteSelection(); });
    remove->setEnabled(hasSelection());
    remove->setObjectName(QStringLiteral("edit-delete"));
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll, hasText, &TextPane::selectAll, "select-all");
    return menu;
}

void TextPane::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    // The popup does not block, so the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace quorin::pane
