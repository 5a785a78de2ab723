#include "TextPane.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include "TextPaneAccessible.h"

namespace {

constexpr qreal kMargin = 4;
constexpr size_t kLayoutCacheLimit = 2000;
// Each step holds a snapshot's list of pieces, which scattered edits lengthen; past this many pieces
// in all, the oldest steps go.
constexpr qsizetype kUndoPieceBudget = qsizetype(1) << 22;

QString withLineFeeds(QString text) {
    if (text.contains(QLatin1Char('\r'))) {
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    if (text.contains(QChar(0x2029)))
        text.replace(QChar(0x2029), QLatin1Char('\n'));
    return text;
}

bool isWordSpace(QChar c) {
    return c.isSpace();
}

// The primary selection is asked for only when another program pastes it, so the text is cut out then.
class SelectionMimeData : public QMimeData {
public:
    SelectionMimeData(SnapshotPtr snapshot, qsizetype start, qsizetype count)
        : m_snapshot(std::move(snapshot))
        , m_start(start)
        , m_count(count) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& mimeType) const override { return mimeType == QLatin1String("text/plain"); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (mimeType != QLatin1String("text/plain"))
            return {};
        const QString text = m_snapshot->mid(m_start, m_count);
        if (type.id() == QMetaType::QByteArray)
            return text.toUtf8();
        return text;
    }

private:
    SnapshotPtr m_snapshot;
    qsizetype m_start;
    qsizetype m_count;
};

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
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setAcceptDrops(true);
    verticalScrollBar()->setSingleStep(1);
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

QString TextPane::selectedText() const {
    return textRange(std::min(m_position, m_anchor), std::max(m_position, m_anchor));
}

void TextPane::notify(const CaretState& before, Change change) {
    const bool textEdited = change != Change::Caret;
    if (textEdited) {
        m_preferredX = -1;
        if (change == Change::WholeText)
            swapLayouts();
        updateScrollRange();
        emit textChanged();
    }
    const bool hadSelection = before.position != before.anchor;
    if (m_position != before.position || m_anchor != before.anchor) {
        if (hadSelection || hasSelection())
            emit selectionChanged();
        if (hadSelection != hasSelection())
            emit copyAvailable(hasSelection());
    }
    if (m_position != before.position || textEdited) {
        ensureCursorVisible();
        emit cursorPositionChanged();
        if (QAccessible::isActive()) {
            QAccessibleTextCursorEvent event(this, int(m_position));
            QAccessible::updateAccessibility(&event);
        }
    }
    if (before.undo != isUndoAvailable())
        emit undoAvailable(isUndoAvailable());
    if (before.redo != isRedoAvailable())
        emit redoAvailable(isRedoAvailable());
    restartBlinking();
    viewport()->update();
}

void TextPane::edit(qsizetype position, qsizetype removed, const QString& inserted, EditKind kind) {
    if (removed == 0 && inserted.isEmpty())
        return;
    const CaretState before = caretState();
    const SnapshotPtr previous = m_buffer.current();
    const qsizetype line = previous->lineOf(position);
    const qsizetype removedBreaks = previous->lineOf(position + removed) - line;
    m_buffer.replace(position, removed, inserted);
    m_position = m_anchor = position + inserted.size();
    shiftLayouts(line, removedBreaks, inserted.count(QLatin1Char('\n')));

    bool merged = false;
    if (m_mergeOpen && !m_undo.empty() && m_undo.back().kind == kind) {
        const UndoStep& top = m_undo.back();
        switch (kind) {
        case EditKind::Typing: {
            // A step ends where a new word or line begins, as in most editors.
            const QChar last = previous->at(position - 1);
            merged = removed == 0 && position == top.afterPosition &&
                     !(isWordSpace(last) && !isWordSpace(inserted.front()));
            break;
        }
        case EditKind::DeleteBack:
            merged = position + removed == top.afterPosition;
            break;
        case EditKind::DeleteForward:
            merged = position == top.afterPosition;
            break;
        case EditKind::Other:
            break;
        }
    }
    if (merged) {
        m_undoCost -= undoCost(m_undo.back());
        m_undo.back().after = m_buffer.current();
        m_undo.back().afterPosition = m_position;
        m_undo.back().afterAnchor = m_anchor;
        m_undoCost += undoCost(m_undo.back());
    } else {
        pushUndo({previous, m_buffer.current(), before.position, before.anchor, m_position, m_anchor, kind});
        qsizetype dropped = 0;
        for (qsizetype cost = m_undoCost; cost > kUndoPieceBudget && dropped + 1 < qsizetype(m_undo.size());)
            cost -= undoCost(m_undo[size_t(dropped++)]);
        dropOldestUndo(dropped);
    }
    discardRedo();
    m_mergeOpen = kind != EditKind::Other;
    if (QAccessible::isActive()) {
        if (removed > 0) {
            QAccessibleTextRemoveEvent event(this, int(position), previous->mid(position, removed));
            QAccessible::updateAccessibility(&event);
        }
        if (!inserted.isEmpty()) {
            QAccessibleTextInsertEvent event(this, int(position), inserted);
            QAccessible::updateAccessibility(&event);
        }
    }
    notify(before, Change::Edit);
}

void TextPane::replaceSelection(const QString& inserted, EditKind kind) {
    const qsizetype start = std::min(m_position, m_anchor);
    edit(start, std::abs(m_position - m_anchor), inserted, kind);
}

void TextPane::swapIn(quorin::CompactText text, bool undoable) {
    const CaretState before = caretState();
    const SnapshotPtr previous = m_buffer.current();
    m_buffer.reset(std::move(text));
    // One whole text is kept to go back to: the steps up to an earlier replacement go, with its text.
    auto older =
        std::find_if(m_undo.rbegin(), m_undo.rend(), [](const UndoStep& step) { return step.wholeText; });
    if (!undoable)
        older = m_undo.rend();
    if (older != m_undo.rend() || !undoable)
        dropOldestUndo(older == m_undo.rend() ? qsizetype(m_undo.size()) : m_undo.rend() - older);
    if (undoable)
        pushUndo({previous, m_buffer.current(), m_position, m_anchor, 0, 0, EditKind::Other, true});
    discardRedo();
    m_mergeOpen = false;
    m_position = m_anchor = 0;
    m_topLine = 0;
    m_topRow = 0;
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::TextUpdated);
        QAccessible::updateAccessibility(&event);
    }
    notify(before, Change::WholeText);
}

void TextPane::setPlainText(const QString& text) {
    swapIn(quorin::CompactText(withLineFeeds(text)), false);
}

void TextPane::replaceText(QString text) {
    swapIn(quorin::CompactText(std::move(text)), true);
}

void TextPane::replaceText(quorin::CompactText text) {
    swapIn(std::move(text), true);
}

void TextPane::clear() {
    if (m_buffer.current()->length() == 0 && m_position == 0)
        return;
    swapIn(quorin::CompactText(), true);
}

void TextPane::selectAll() {
    const CaretState before = caretState();
    m_anchor = 0;
    m_position = m_buffer.current()->length();
    m_mergeOpen = false;
    notify(before, Change::Caret);
    updatePrimarySelection();
}

void TextPane::setSelection(qsizetype anchor, qsizetype position) {
    const qsizetype length = m_buffer.current()->length();
    const CaretState before = caretState();
    m_anchor = std::clamp<qsizetype>(anchor, 0, length);
    m_position = std::clamp<qsizetype>(position, 0, length);
    m_mergeOpen = false;
    m_preferredX = -1;
    notify(before, Change::Caret);
}

void TextPane::insertText(const QString& text) {
    replaceSelection(withLineFeeds(text), EditKind::Other);
}

void TextPane::copy() {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void TextPane::cut() {
    if (!hasSelection())
        return;
    copy();
    replaceSelection(QString(), EditKind::Other);
}

void TextPane::paste() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return;
    const QString text = data->text();
    if (!text.isEmpty())
        insertText(text);
}

void TextPane::undo() {
    if (m_undo.empty())
        return;
    const CaretState before = caretState();
    UndoStep step = std::move(m_undo.back());
    m_undo.pop_back();
    m_undoCost -= undoCost(step);
    m_buffer.restore(step.before);
    m_position = step.beforePosition;
    m_anchor = step.beforeAnchor;
    m_redo.push_back(std::move(step));
    m_mergeOpen = false;
    notify(before, Change::WholeText);
}

void TextPane::redo() {
    if (m_redo.empty())
        return;
    const CaretState before = caretState();
    UndoStep step = std::move(m_redo.back());
    m_redo.pop_back();
    m_buffer.restore(step.after);
    m_position = step.afterPosition;
    m_anchor = step.afterAnchor;
    pushUndo(std::move(step));
    m_mergeOpen = false;
    notify(before, Change::WholeText);
}

void TextPane::updatePrimarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!hasSelection() || !clipboard->supportsSelection())
        return;
    const qsizetype start = std::min(m_position, m_anchor);
    clipboard->setMimeData(new SelectionMimeData(m_buffer.current(), start, std::abs(m_position - m_anchor)),
                           QClipboard::Selection);
}

// Layout

void TextPane::shiftLayouts(qsizetype line, qsizetype removedBreaks, qsizetype insertedBreaks) {
    // Lines before the edit keep their layouts and those after it only change number, so a keystroke
    // lays out one line again rather than every line in view.
    const qsizetype delta = insertedBreaks - removedBreaks;
    std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> kept;
    kept.reserve(m_layouts.size());
    for (auto& [number, layout] : m_layouts) {
        if (number < line)
            kept.emplace(number, std::move(layout));
        else if (number > line + removedBreaks)
            kept.emplace(number + delta, std::move(layout));
    }
    m_layouts = std::move(kept);
    m_laidOut = m_buffer.current();
}

qsizetype TextPane::undoCost(const UndoStep& step) {
    return std::max<qsizetype>(1, step.after->pieceCount());
}

void TextPane::pushUndo(UndoStep step) {
    m_undoCost += undoCost(step);
    m_undo.push_back(std::move(step));
}

void TextPane::dropOldestUndo(qsizetype count) {
    if (count <= 0)
        return;
    const auto end = m_undo.begin() + count;
    for (auto step = m_undo.begin(); step != end; ++step)
        m_undoCost -= undoCost(*step);
    releaseLater(
        std::vector<UndoStep>(std::make_move_iterator(m_undo.begin()), std::make_move_iterator(end)));
    m_undo.erase(m_undo.begin(), end);
}

void TextPane::releaseLater(std::vector<UndoStep> steps) {
    if (steps.empty())
        return;
    // A step may hold the only reference to a whole text. Releasing hundreds of megabytes is left to a
    // worker, and a little later, so that the keystroke that discarded it is shown first.
    auto held = std::make_shared<std::vector<UndoStep>>(std::move(steps));
    QTimer::singleShot(250, qApp,
                       [held] { QThreadPool::globalInstance()->start([held] { held->clear(); }); });
}

void TextPane::discardRedo() {
    releaseLater(std::move(m_redo));
    m_redo.clear();
}

void TextPane::setWordWrapMode(QTextOption::WrapMode mode) {
    // Without wrapping a row could be wider than the view, which has no horizontal scroll bar.
    m_wrapMode =
        mode == QTextOption::NoWrap || mode == QTextOption::ManualWrap ? QTextOption::WrapAnywhere : mode;
    invalidateLayouts();
    updateScrollRange();
    viewport()->update();
}

void TextPane::invalidateLayouts() {
    m_layouts.clear();
    m_laidOut.reset();
    m_stash.reset();
    m_stashed.clear();
}

void TextPane::swapLayouts() {
    // Undo and redo come back to a text laid out a moment ago: its layouts are kept for that, not
    // made again. Held weakly, so that a text no step holds any more is not kept for its layouts.
    const SnapshotPtr& current = m_buffer.current();
    const SnapshotPtr previous = m_laidOut.lock();
    const SnapshotPtr stashed = m_stash.lock();
    std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> reused;
    if (stashed && stashed == current)
        reused = std::move(m_stashed);
    m_stashed.clear();
    m_stash.reset();
    if (previous && previous != current && m_preedit.isEmpty()) {
        m_stashed = std::move(m_layouts);
        m_stash = previous;
    }
    m_layouts = std::move(reused);
    m_laidOut = current;
}

const QTextLayout* TextPane::layoutOf(qsizetype line) const {
    auto found = m_layouts.find(line);
    if (found != m_layouts.end())
        return found->second.get();
    const TextSnapshot& text = *m_buffer.current();
    m_laidOut = m_buffer.current();
    auto layout = std::make_unique<QTextLayout>(text.line(line), font());
    QTextOption option;
    option.setWrapMode(m_wrapMode);
    option.setTabStopDistance(80);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    if (!m_preedit.isEmpty() && line == text.lineOf(m_position)) {
        const int column = int(m_position - text.lineStart(line));
        layout->setPreeditArea(column, m_preedit);
        QList<QTextLayout::FormatRange> formats;
        for (QTextLayout::FormatRange range : m_preeditFormats) {
            range.start += column;
            formats << range;
        }
        layout->setFormats(formats);
    }
    const qreal width = std::max<qreal>(1, viewport()->width() - 2 * kMargin);
    layout->beginLayout();
    qreal y = 0;
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout->endLayout();
    return m_layouts.emplace(line, std::move(layout)).first->second.get();
}

qreal TextPane::lineHeight(qsizetype line) const {
    const QTextLayout* layout = layoutOf(line);
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    return last.y() + last.height();
}

qreal TextPane::rowTop(qsizetype line, int row) const {
    const QTextLayout* layout = layoutOf(line);
    return layout->lineAt(std::clamp(row, 0, layout->lineCount() - 1)).y();
}

int TextPane::rowCountOfLine(qsizetype line) const {
    return layoutOf(line)->lineCount();
}

int TextPane::rowOfPosition(qsizetype position) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(position);
    const QTextLayout* layout = layoutOf(line);
    int column = int(position - text.lineStart(line));
    if (!m_preedit.isEmpty() && position == m_position)
        column += m_preeditCursor;
    const QTextLine row = layout->lineForTextPosition(column);
    return row.isValid() ? row.lineNumber() : layout->lineCount() - 1;
}

int TextPane::viewportLimit() const {
    return std::max(1, viewport()->height() - int(kMargin));
}

std::pair<qsizetype, int> TextPane::topForBottomRow(qsizetype line, int row) const {
    // Walks up from the row that must be the last one shown, a view's worth of lines at most.
    const qreal limit = viewportLimit();
    const QTextLayout* layout = layoutOf(line);
    const QTextLine bottom = layout->lineAt(row);
    const qreal bottomEdge = bottom.y() + bottom.height();
    int topRow = row;
    while (topRow > 0 && bottomEdge - layout->lineAt(topRow - 1).y() <= limit)
        --topRow;
    if (topRow > 0)
        return {line, topRow};
    qreal used = bottomEdge;
    while (line > 0) {
        const QTextLayout* above = layoutOf(line - 1);
        const qreal height = lineHeight(line - 1);
        int r = above->lineCount();
        while (r > 0 && used + height - above->lineAt(r - 1).y() <= limit)
            --r;
        if (r == above->lineCount())
            break;
        --line;
        if (r > 0)
            return {line, r};
        used += height;
    }
    return {line, 0};
}

void TextPane::scrollToTop(qsizetype line, int row) {
    m_topLine = std::clamp<qsizetype>(line, 0, lineCount() - 1);
    m_topRow = std::clamp(row, 0, rowCountOfLine(m_topLine) - 1);
    m_syncingScrollBar = true;
    verticalScrollBar()->setValue(int(std::min<qsizetype>(m_topLine, verticalScrollBar()->maximum())));
    m_syncingScrollBar = false;
    viewport()->update();
}

void TextPane::scrollByRows(int rows) {
    qsizetype line = m_topLine;
    int row = m_topRow + rows;
    while (row < 0 && line > 0) {
        --line;
        row += rowCountOfLine(line);
    }
    while (row > 0 && row >= rowCountOfLine(line) && line < m_lastTopLine) {
        row -= rowCountOfLine(line);
        ++line;
    }
    if (line >= m_lastTopLine) {
        line = m_lastTopLine;
        row = std::min(std::max(row, 0), line == m_topLine ? std::max(m_topRow, 0) : 0);
    }
    scrollToTop(line, std::max(row, 0));
}

void TextPane::updateScrollRange() {
    const qsizetype last = lineCount() - 1;
    const auto [line, row] = topForBottomRow(last, rowCountOfLine(last) - 1);
    // The bar moves by whole lines; a last line taller than the view is reached by the caret.
    m_lastTopLine = row > 0 ? line + 1 : line;
    m_lastTopLine = std::min(m_lastTopLine, last);
    QScrollBar* bar = verticalScrollBar();
    m_syncingScrollBar = true;
    bar->setRange(0, int(std::min<qsizetype>(m_lastTopLine, INT_MAX)));
    bar->setPageStep(std::max(1, int(viewport()->height() / QFontMetricsF(font()).height())));
    if (m_topLine > last) {
        m_topLine = last;
        m_topRow = 0;
    }
    bar->setValue(int(std::min<qsizetype>(m_topLine, bar->maximum())));
    m_syncingScrollBar = false;
}

void TextPane::scrollContentsBy(int, int) {
    if (m_syncingScrollBar)
        return;
    m_topLine = std::clamp<qsizetype>(verticalScrollBar()->value(), 0, lineCount() - 1);
    m_topRow = 0;
    viewport()->update();
}

void TextPane::ensureVisible(qsizetype position) {
    position = std::clamp<qsizetype>(position, 0, textLength());
    const qsizetype line = lineOfPosition(position);
    const int row = rowOfPosition(position);
    if (line < m_topLine || (line == m_topLine && row < m_topRow)) {
        scrollToTop(line, row);
        return;
    }
    // Far below the view the distance need not be measured: the caret's row becomes the last shown.
    const qsizetype viewLines = viewport()->height() / std::max<qreal>(1, QFontMetricsF(font()).height()) + 2;
    if (line - m_topLine <= viewLines) {
        qreal bottom = -rowTop(m_topLine, m_topRow) + kMargin;
        for (qsizetype l = m_topLine; l < line; ++l)
            bottom += lineHeight(l);
        const QTextLine caretRow = layoutOf(line)->lineAt(row);
        bottom += caretRow.y() + caretRow.height();
        if (bottom <= viewport()->height())
            return;
    }
    const auto [top, topRow] = topForBottomRow(line, row);
    scrollToTop(top, topRow);
}

QRect TextPane::cursorRect(qsizetype position) const {
    const TextSnapshot& text = *m_buffer.current();
    position = std::clamp<qsizetype>(position, 0, text.length());
    const qsizetype line = text.lineOf(position);
    qreal y = -rowTop(m_topLine, m_topRow) + kMargin;
    const qsizetype viewLines = viewport()->height() / std::max<qreal>(1, QFontMetricsF(font()).height()) + 2;
    if (line < m_topLine || line - m_topLine > viewLines)
        return QRect(0, line < m_topLine ? -100 : viewport()->height() + 100, 1, 1);
    for (qsizetype l = m_topLine; l < line; ++l)
        y += lineHeight(l);
    const QTextLayout* layout = layoutOf(line);
    int column = int(position - text.lineStart(line));
    if (!m_preedit.isEmpty() && position == m_position)
        column += m_preeditCursor;
    QTextLine row = layout->lineForTextPosition(column);
    if (!row.isValid())
        row = layout->lineAt(layout->lineCount() - 1);
    const qreal x = row.cursorToX(column);
    return QRectF(kMargin + x, y + row.y(), 1, row.height()).toAlignedRect();
}

qsizetype TextPane::positionAt(QPoint point) const {
    const TextSnapshot& text = *m_buffer.current();
    qreal y = -rowTop(m_topLine, m_topRow) + kMargin;
    if (point.y() < kMargin) {
        const QTextLine row = layoutOf(m_topLine)->lineAt(m_topRow);
        return text.lineStart(m_topLine) + row.xToCursor(point.x() - kMargin);
    }
    for (qsizetype line = m_topLine; line < text.lineCount(); ++line) {
        const QTextLayout* layout = layoutOf(line);
        const qreal height = lineHeight(line);
        const bool last = line == text.lineCount() - 1 || y + height > viewport()->height();
        if (point.y() < y + height || last) {
            int rowNumber = layout->lineCount() - 1;
            for (int r = 0; r < layout->lineCount(); ++r) {
                const QTextLine row = layout->lineAt(r);
                if (point.y() < y + row.y() + row.height()) {
                    rowNumber = r;
                    break;
                }
            }
            const QTextLine row = layout->lineAt(rowNumber);
            qsizetype column = row.xToCursor(point.x() - kMargin);
            // A click past the end of a wrapped row puts the caret before the row's last space.
            if (rowNumber < layout->lineCount() - 1 && column >= row.textStart() + row.textLength())
                column = std::max<qsizetype>(row.textStart(), row.textStart() + row.textLength() - 1);
            return text.lineStart(line) +
                   std::min<qsizetype>(column, text.lineEnd(line) - text.lineStart(line));
        }
        y += height;
    }
    return text.length();
}

// Painting

void TextPane::paintEvent(QPaintEvent* event) {
    if (m_layouts.size() > kLayoutCacheLimit)
        invalidateLayouts();
    QPainter painter(viewport());
    const TextSnapshot& text = *m_buffer.current();
    const QRect clip = event->rect();
    const qsizetype selectionStart = std::min(m_position, m_anchor);
    const qsizetype selectionEnd = std::max(m_position, m_anchor);
    const qsizetype caretLine = text.lineOf(m_position);
    const QPalette& colours = palette();
    QTextCharFormat selected;
    selected.setBackground(colours.brush(QPalette::Highlight));
    selected.setForeground(colours.brush(QPalette::HighlightedText));
    painter.setPen(colours.color(QPalette::Text));

    qreal y = -rowTop(m_topLine, m_topRow) + kMargin;
    for (qsizetype line = m_topLine; line < text.lineCount() && y < clip.bottom() + 1; ++line) {
        const QTextLayout* layout = layoutOf(line);
        const qreal height = lineHeight(line);
        if (y + height < clip.top()) {
            y += height;
            continue;
        }
        const qsizetype start = text.lineStart(line);
        const qsizetype end = text.lineEnd(line);
        QList<QTextLayout::FormatRange> selections;
        if (selectionStart < end + 1 && selectionEnd > start) {
            const qsizetype from = std::max(selectionStart, start) - start;
            const qsizetype to = std::min(selectionEnd, end) - start;
            qsizetype offset = 0;
            if (!m_preedit.isEmpty() && line == caretLine && from >= m_position - start)
                offset = m_preedit.size();
            if (to > from)
                selections << QTextLayout::FormatRange{int(from + offset), int(to - from), selected};
            // A selected break shows as a space's width after the line, so that empty lines show too.
            if (selectionEnd > end && selectionStart <= end && line < text.lineCount() - 1) {
                const QTextLine lastRow = layout->lineAt(layout->lineCount() - 1);
                const qreal x = kMargin + lastRow.naturalTextWidth();
                painter.fillRect(QRectF(x, y + lastRow.y(),
                                        QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')),
                                        lastRow.height()),
                                 colours.brush(QPalette::Highlight));
            }
        }
        layout->draw(&painter, QPointF(kMargin, y), selections, clip);
        if (line == caretLine && m_caretShown && hasFocus() &&
            (m_preedit.isEmpty() || m_preeditCursorShown)) {
            int column = int(m_position - start);
            if (!m_preedit.isEmpty())
                column += m_preeditCursor;
            layout->drawCursor(&painter, QPointF(kMargin, y), column, 1);
        }
        if (m_dropPosition >= start && m_dropPosition <= end)
            layout->drawCursor(&painter, QPointF(kMargin, y), int(m_dropPosition - start), 1);
        y += height;
    }
}

void TextPane::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    invalidateLayouts();
    updateScrollRange();
    if (m_topLine < lineCount())
        m_topRow = std::min(m_topRow, rowCountOfLine(m_topLine) - 1);
}

void TextPane::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        invalidateLayouts();
        updateScrollRange();
        viewport()->update();
    }
}

void TextPane::restartBlinking() {
    m_caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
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
    if (event->timerId() == m_blinkTimer.timerId()) {
        m_caretShown = !m_caretShown;
        viewport()->update(cursorRect(m_position).adjusted(-2, 0, 2, 0));
    } else if (event->timerId() == m_autoScrollTimer.timerId()) {
        const QPoint point = m_lastMousePoint;
        if (point.y() < 0)
            scrollByRows(-1);
        else if (point.y() > viewport()->height())
            scrollByRows(1);
        else
            m_autoScrollTimer.stop();
        const QPoint inside(point.x(), std::clamp(point.y(), 0, viewport()->height() - 1));
        selectUnitAt(positionAt(inside), m_selectUnit, true);
    } else if (event->timerId() == m_tripleClickTimer.timerId()) {
        m_tripleClickTimer.stop();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

// Keys and caret movement

qsizetype TextPane::movedPosition(Move move) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(m_position);
    const qsizetype lineStart = text.lineStart(line);
    const qsizetype lineEnd = text.lineEnd(line);
    const int column = int(m_position - lineStart);
    const QTextLayout* layout = layoutOf(line);
    switch (move) {
    case Move::PrevChar:
        return m_position == lineStart ? std::max<qsizetype>(0, m_position - 1)
                                       : lineStart + layout->previousCursorPosition(column);
    case Move::NextChar:
        return m_position == lineEnd ? std::min(text.length(), m_position + 1)
                                     : lineStart + layout->nextCursorPosition(column);
    case Move::PrevWord:
        return m_position == lineStart
                   ? std::max<qsizetype>(0, m_position - 1)
                   : lineStart + layout->previousCursorPosition(column, QTextLayout::SkipWords);
    case Move::NextWord:
        return m_position == lineEnd ? std::min(text.length(), m_position + 1)
                                     : lineStart + layout->nextCursorPosition(column, QTextLayout::SkipWords);
    case Move::RowStart:
    case Move::RowEnd: {
        const QTextLine row = layout->lineAt(rowOfPosition(m_position));
        if (move == Move::RowStart)
            return lineStart + row.textStart();
        qsizetype end = row.textStart() + row.textLength();
        // The end of a wrapped row is before its trailing space, or the caret would show on the next row.
        if (row.lineNumber() < layout->lineCount() - 1 && end > row.textStart())
            end = row.textStart() + row.textLength() - 1;
        return lineStart + end;
    }
    case Move::Start:
        return 0;
    case Move::End:
        return text.length();
    case Move::Up:
    case Move::Down:
    case Move::PageUp:
    case Move::PageDown:
        break;
    }
    const int rows = (move == Move::Up || move == Move::Down)
                         ? 1
                         : std::max(1, int(viewport()->height() / QFontMetricsF(font()).height()) - 1);
    const bool down = move == Move::Down || move == Move::PageDown;
    const QTextLine caretRow = layout->lineAt(rowOfPosition(m_position));
    const qreal x = m_preferredX >= 0 ? m_preferredX : caretRow.cursorToX(column);
    qsizetype targetLine = line;
    int targetRow = caretRow.lineNumber();
    for (int step = 0; step < rows; ++step) {
        if (down) {
            if (targetRow + 1 < rowCountOfLine(targetLine))
                ++targetRow;
            else if (targetLine + 1 < text.lineCount())
                ++targetLine, targetRow = 0;
            else
                return text.length();
        } else {
            if (targetRow > 0)
                --targetRow;
            else if (targetLine > 0)
                --targetLine, targetRow = rowCountOfLine(targetLine) - 1;
            else
                return 0;
        }
    }
    const QTextLayout* target = layoutOf(targetLine);
    const QTextLine row = target->lineAt(targetRow);
    qsizetype targetColumn = row.xToCursor(x);
    if (targetRow < target->lineCount() - 1 && targetColumn >= row.textStart() + row.textLength())
        targetColumn = std::max(row.textStart(), row.textStart() + row.textLength() - 1);
    return text.lineStart(targetLine) + targetColumn;
}

void TextPane::moveCaret(qsizetype position, bool keepAnchor) {
    const CaretState before = caretState();
    m_position = std::clamp<qsizetype>(position, 0, m_buffer.current()->length());
    if (!keepAnchor)
        m_anchor = m_position;
    m_mergeOpen = false;
    m_preferredX = -1;
    notify(before, Change::Caret);
}

void TextPane::deleteBy(Move move) {
    if (hasSelection()) {
        replaceSelection(QString(), EditKind::Other);
        return;
    }
    const qsizetype target = movedPosition(move);
    const qsizetype from = std::min(target, m_position);
    const qsizetype to = std::max(target, m_position);
    const bool back = target < m_position;
    edit(from, to - from, QString(), back ? EditKind::DeleteBack : EditKind::DeleteForward);
}

bool TextPane::focusNextPrevChild(bool next) {
    if (!m_tabChangesFocus)
        return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

bool TextPane::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Editing keys belong to the pane even when a window shortcut uses the same key.
        auto* key = static_cast<QKeyEvent*>(event);
        const bool editingKey = key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) ||
                                key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Undo) ||
                                key->matches(QKeySequence::Redo) || key->matches(QKeySequence::SelectAll) ||
                                key->matches(QKeySequence::Delete) || key->matches(QKeySequence::Backspace) ||
                                key->key() == Qt::Key_Home || key->key() == Qt::Key_End ||
                                key->key() == Qt::Key_Left || key->key() == Qt::Key_Right ||
                                (!key->text().isEmpty() && key->text().front().isPrint() &&
                                 !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)));
        if (editingKey) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TextPane::keyPressEvent(QKeyEvent* event) {
    struct Binding {
        QKeySequence::StandardKey key;
        Move move;
        bool select;
    };
    static const Binding bindings[] = {
        {QKeySequence::MoveToPreviousChar, Move::PrevChar, false},
        {QKeySequence::MoveToNextChar, Move::NextChar, false},
        {QKeySequence::MoveToPreviousWord, Move::PrevWord, false},
        {QKeySequence::MoveToNextWord, Move::NextWord, false},
        {QKeySequence::MoveToStartOfLine, Move::RowStart, false},
        {QKeySequence::MoveToEndOfLine, Move::RowEnd, false},
        {QKeySequence::MoveToStartOfBlock, Move::RowStart, false},
        {QKeySequence::MoveToEndOfBlock, Move::RowEnd, false},
        {QKeySequence::MoveToPreviousLine, Move::Up, false},
        {QKeySequence::MoveToNextLine, Move::Down, false},
        {QKeySequence::MoveToPreviousPage, Move::PageUp, false},
        {QKeySequence::MoveToNextPage, Move::PageDown, false},
        {QKeySequence::MoveToStartOfDocument, Move::Start, false},
        {QKeySequence::MoveToEndOfDocument, Move::End, false},
        {QKeySequence::SelectPreviousChar, Move::PrevChar, true},
        {QKeySequence::SelectNextChar, Move::NextChar, true},
        {QKeySequence::SelectPreviousWord, Move::PrevWord, true},
        {QKeySequence::SelectNextWord, Move::NextWord, true},
        {QKeySequence::SelectStartOfLine, Move::RowStart, true},
        {QKeySequence::SelectEndOfLine, Move::RowEnd, true},
        {QKeySequence::SelectStartOfBlock, Move::RowStart, true},
        {QKeySequence::SelectEndOfBlock, Move::RowEnd, true},
        {QKeySequence::SelectPreviousLine, Move::Up, true},
        {QKeySequence::SelectNextLine, Move::Down, true},
        {QKeySequence::SelectPreviousPage, Move::PageUp, true},
        {QKeySequence::SelectNextPage, Move::PageDown, true},
        {QKeySequence::SelectStartOfDocument, Move::Start, true},
        {QKeySequence::SelectEndOfDocument, Move::End, true},
    };
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    // Besides the platform's bindings, the keys that users of other desktops expect.
    const bool ctrl = modifiers == Qt::ControlModifier;
    const bool shift = modifiers == Qt::ShiftModifier;
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Undo)) {
        undo();
    } else if (event->matches(QKeySequence::Redo) || (ctrl && key == Qt::Key_Y) ||
               (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_Z)) {
        redo();
    } else if (event->matches(QKeySequence::Copy) || (ctrl && key == Qt::Key_Insert)) {
        copy();
    } else if (event->matches(QKeySequence::Cut) || (shift && key == Qt::Key_Delete)) {
        cut();
    } else if (event->matches(QKeySequence::Paste) || (shift && key == Qt::Key_Insert)) {
        paste();
    } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
        deleteBy(Move::PrevWord);
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        deleteBy(Move::NextWord);
    } else if (key == Qt::Key_Backspace && (modifiers & ~Qt::ShiftModifier) == 0) {
        deleteBy(Move::PrevChar);
    } else if (event->matches(QKeySequence::Delete)) {
        deleteBy(Move::NextChar);
    } else if (event->matches(QKeySequence::InsertParagraphSeparator) ||
               event->matches(QKeySequence::InsertLineSeparator)) {
        replaceSelection(QStringLiteral("\n"), EditKind::Typing);
    } else if (key == Qt::Key_Tab && (modifiers & ~Qt::ShiftModifier) == 0) {
        if (m_tabChangesFocus)
            event->ignore();
        else
            replaceSelection(QStringLiteral("\t"), EditKind::Typing);
    } else {
        for (const Binding& binding : bindings) {
            if (!event->matches(binding.key))
                continue;
            const bool collapse = hasSelection() && !binding.select &&
                                  (binding.move == Move::PrevChar || binding.move == Move::NextChar);
            const bool vertical = binding.move == Move::Up || binding.move == Move::Down ||
                                  binding.move == Move::PageUp || binding.move == Move::PageDown;
            if (vertical && m_preferredX < 0) {
                const qsizetype line = lineOfPosition(m_position);
                m_preferredX = layoutOf(line)
                                   ->lineAt(rowOfPosition(m_position))
                                   .cursorToX(int(m_position - lineStartPosition(line)));
            }
            const qreal keptX = m_preferredX;
            qsizetype target = movedPosition(binding.move);
            if (collapse)
                target = binding.move == Move::PrevChar ? std::min(m_position, m_anchor)
                                                        : std::max(m_position, m_anchor);
            if (binding.move == Move::PageUp || binding.move == Move::PageDown)
                scrollByRows((binding.move == Move::PageDown ? 1 : -1) *
                             std::max(1, int(viewport()->height() / QFontMetricsF(font()).height()) - 1));
            moveCaret(target, binding.select);
            m_preferredX = vertical ? keptX : -1;
            if (binding.select)
                updatePrimarySelection();
            return;
        }
        const QString typed = event->text();
        if (!typed.isEmpty() && !(modifiers & (Qt::ControlModifier | Qt::AltModifier)) &&
            std::all_of(typed.begin(), typed.end(),
                        [](QChar c) { return c.isPrint() || c == QLatin1Char('\t'); })) {
            replaceSelection(typed, EditKind::Typing);
        } else {
            event->ignore();
        }
    }
}

// Input methods

void TextPane::inputMethodEvent(QInputMethodEvent* event) {
    const QString commit = withLineFeeds(event->commitString());
    if (!commit.isEmpty() || event->replacementLength() > 0 ||
        (hasSelection() && !event->preeditString().isEmpty())) {
        qsizetype start = std::min(m_position, m_anchor);
        qsizetype removed = std::abs(m_position - m_anchor);
        if (event->replacementLength() > 0 && !hasSelection()) {
            start = std::clamp<qsizetype>(m_position + event->replacementStart(), 0,
                                          m_buffer.current()->length());
            removed = std::min<qsizetype>(event->replacementLength(), m_buffer.current()->length() - start);
        }
        edit(start, removed, commit, EditKind::Typing);
    }
    m_preedit = event->preeditString();
    m_preeditFormats.clear();
    m_preeditCursor = int(m_preedit.size());
    m_preeditCursorShown = true;
    for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
            if (format.isValid())
                m_preeditFormats << QTextLayout::FormatRange{attribute.start, attribute.length, format};
        } else if (attribute.type == QInputMethodEvent::Cursor) {
            m_preeditCursor = attribute.start;
            m_preeditCursorShown = attribute.length != 0;
        } else if (attribute.type == QInputMethodEvent::Selection && m_preedit.isEmpty()) {
            setSelection(attribute.start + lineStartPosition(lineOfPosition(m_position)),
                         attribute.start + attribute.length + lineStartPosition(lineOfPosition(m_position)));
        }
    }
    // A preedit without formats of its own is underlined, so the user sees it is not yet committed.
    if (!m_preedit.isEmpty() && m_preeditFormats.isEmpty()) {
        QTextCharFormat underlined;
        underlined.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        m_preeditFormats << QTextLayout::FormatRange{0, int(m_preedit.size()), underlined};
    }
    m_layouts.erase(lineOfPosition(m_position));
    ensureCursorVisible();
    viewport()->update();
    event->accept();
}

QVariant TextPane::inputMethodQuery(Qt::InputMethodQuery query) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(m_position);
    const qsizetype lineStart = text.lineStart(line);
    const QPoint offset = viewport()->pos();
    switch (query) {
    case Qt::ImEnabled:
        return isEnabled();
    case Qt::ImHints:
        return int(inputMethodHints());
    case Qt::ImFont:
        return font();
    case Qt::ImCursorRectangle:
        return cursorRect(m_position).translated(offset);
    case Qt::ImAnchorRectangle:
        return cursorRect(m_anchor).translated(offset);
    case Qt::ImSurroundingText:
        return text.line(line);
    case Qt::ImCursorPosition:
        return int(m_position - lineStart);
    case Qt::ImAnchorPosition:
        return int(std::clamp(m_anchor, lineStart, text.lineEnd(line)) - lineStart);
    case Qt::ImAbsolutePosition:
        return m_position;
    case Qt::ImCurrentSelection:
        return selectedText();
    case Qt::ImTextBeforeCursor:
        return text.mid(lineStart, m_position - lineStart);
    case Qt::ImTextAfterCursor:
        return text.mid(m_position, text.lineEnd(line) - m_position);
    case Qt::ImMaximumTextLength:
        return QVariant();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// Mouse

std::pair<qsizetype, qsizetype> TextPane::unitAround(qsizetype position, Unit unit) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(position);
    const qsizetype start = text.lineStart(line);
    const qsizetype end = text.lineEnd(line);
    if (unit == Unit::Line)
        return {start, line < text.lineCount() - 1 ? end + 1 : end};
    if (unit == Unit::Character)
        return {position, position};
    const QString lineText = text.line(line);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, lineText);
    const qsizetype column = position - start;
    words.setPosition(column);
    qsizetype from = column;
    qsizetype to = column;
    if (column == lineText.size() ||
        !(words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)))
        from = std::max<qsizetype>(0, words.toPreviousBoundary());
    words.setPosition(from);
    to = words.toNextBoundary();
    if (to < 0)
        to = lineText.size();
    return {start + from, start + to};
}

void TextPane::selectUnitAt(qsizetype position, Unit unit, bool extend) {
    const CaretState before = caretState();
    if (!extend) {
        const auto [from, to] = unitAround(position, unit);
        m_unitStart = from;
        m_unitEnd = to;
        m_selectUnit = unit;
        m_anchor = from;
        m_position = to;
    } else if (unit == Unit::Character) {
        m_position = position;
    } else {
        const auto [from, to] = unitAround(position, unit);
        if (from < m_unitStart) {
            m_anchor = m_unitEnd;
            m_position = from;
        } else {
            m_anchor = m_unitStart;
            m_position = std::max(to, m_unitEnd);
        }
    }
    m_mergeOpen = false;
    m_preferredX = -1;
    notify(before, Change::Caret);
}

void TextPane::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const qsizetype position = positionAt(point);
    if (event->button() == Qt::MiddleButton) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()) {
            const QString text = clipboard->text(QClipboard::Selection);
            if (!text.isEmpty()) {
                setSelection(position, position);
                insertText(text);
            }
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        if (event->button() == Qt::RightButton && !hasSelection())
            setSelection(position, position);
        return;
    }
    m_selecting = true;
    m_lastMousePoint = point;
    if (m_tripleClickTimer.isActive() &&
        (point - m_tripleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
        m_tripleClickTimer.stop();
        selectUnitAt(position, Unit::Line, false);
    } else if (event->modifiers() & Qt::ShiftModifier) {
        m_selectUnit = Unit::Character;
        moveCaret(position, true);
    } else {
        m_selectUnit = Unit::Character;
        moveCaret(position, false);
    }
}

void TextPane::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    m_lastMousePoint = event->position().toPoint();
    if (m_lastMousePoint.y() < 0 || m_lastMousePoint.y() > viewport()->height()) {
        if (!m_autoScrollTimer.isActive())
            m_autoScrollTimer.start(50, this);
        return;
    }
    m_autoScrollTimer.stop();
    selectUnitAt(positionAt(m_lastMousePoint), m_selectUnit, true);
}

void TextPane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_selecting) {
        m_selecting = false;
        m_autoScrollTimer.stop();
        updatePrimarySelection();
    }
}

void TextPane::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    m_selecting = true;
    selectUnitAt(positionAt(point), Unit::Word, false);
    m_tripleClickPoint = point;
    m_tripleClickTimer.start(QApplication::doubleClickInterval(), this);
    updatePrimarySelection();
}

// Menu, drag and drop

QMenu* TextPane::createStandardContextMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    const bool hasText = m_buffer.current()->length() > 0;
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
    QAction* remove = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Delete"), this,
                                      [this] { replaceSelection(QString(), EditKind::Other); });
    remove->setEnabled(hasSelection());
    remove->setObjectName(QStringLiteral("edit-delete"));
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll, hasText, &TextPane::selectAll, "select-all");
    return menu;
}

void TextPane::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

namespace {

QString droppedLocalFile(const QMimeData* data) {
    if (!data->hasUrls())
        return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return {};
}

} // namespace

void TextPane::dragEnterEvent(QDragEnterEvent* event) {
    if (!droppedLocalFile(event->mimeData()).isEmpty() || event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TextPane::dragMoveEvent(QDragMoveEvent* event) {
    if (droppedLocalFile(event->mimeData()).isEmpty() && event->mimeData()->hasText()) {
        m_dropPosition = positionAt(event->position().toPoint());
        viewport()->update();
    }
    event->acceptProposedAction();
}

void TextPane::dragLeaveEvent(QDragLeaveEvent*) {
    m_dropPosition = -1;
    viewport()->update();
}

void TextPane::dropEvent(QDropEvent* event) {
    m_dropPosition = -1;
    const QString file = droppedLocalFile(event->mimeData());
    if (!file.isEmpty()) {
        event->acceptProposedAction();
        emit fileDropped(file);
        return;
    }
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    const qsizetype position = positionAt(event->position().toPoint());
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setSelection(position, position);
    insertText(event->mimeData()->text());
    setFocus();
}
