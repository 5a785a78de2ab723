#include "RowLayout.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>

namespace quorin::pane {

namespace {

constexpr size_t kLayoutCacheLimit = 2000;

} // namespace

RowLayout::RowLayout(const TextBuffer& buffer)
    : m_buffer(buffer) {}

RowLayout::~RowLayout() = default;

void RowLayout::setFont(const QFont& font) {
    m_font = font;
    invalidate();
}

void RowLayout::setWrapMode(QTextOption::WrapMode mode) {
    m_wrapMode = mode;
    invalidate();
}

QSize RowLayout::viewSize() const {
    return m_viewport ? m_viewport->size() : QSize();
}

qreal RowLayout::fontRowHeight() const {
    return QFontMetricsF(m_font).height();
}

int RowLayout::rowsPerPage() const {
    return std::max(1, int(viewSize().height() / fontRowHeight()));
}

int RowLayout::pageMoveRows() const {
    return std::max(1, int(viewSize().height() / fontRowHeight()) - 1);
}

void RowLayout::setPreedit(qsizetype position, const QString& text,
                           const QList<QTextLayout::FormatRange>& formats, int cursor) {
    m_preedit = text;
    m_preeditFormats = formats;
    m_preeditPosition = position;
    m_preeditCursor = cursor;
    forgetLine(m_buffer.current()->lineOf(position));
}

void RowLayout::textEdited(qsizetype line, qsizetype removedBreaks, qsizetype insertedBreaks) {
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

void RowLayout::textSwapped() {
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

void RowLayout::invalidate() {
    m_layouts.clear();
    m_laidOut.reset();
    m_stash.reset();
    m_stashed.clear();
}

void RowLayout::trimCache() {
    if (m_layouts.size() > kLayoutCacheLimit)
        invalidate();
}

const QTextLayout* RowLayout::layoutOf(qsizetype line) const {
    auto found = m_layouts.find(line);
    if (found != m_layouts.end())
        return found->second.get();
    const TextSnapshot& text = *m_buffer.current();
    m_laidOut = m_buffer.current();
    auto layout = std::make_unique<QTextLayout>(text.line(line), m_font);
    QTextOption option;
    option.setWrapMode(m_wrapMode);
    // A paragraph reads in the direction of its first strong character, as in QPlainTextEdit.
    option.setTextDirection(layout->text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    option.setTabStopDistance(80);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    if (!m_preedit.isEmpty() && line == text.lineOf(m_preeditPosition)) {
        const int column = int(m_preeditPosition - text.lineStart(line));
        layout->setPreeditArea(column, m_preedit);
        QList<QTextLayout::FormatRange> formats;
        for (QTextLayout::FormatRange range : m_preeditFormats) {
            range.start += column;
            formats << range;
        }
        layout->setFormats(formats);
    }
    const qreal width = std::max<qreal>(1, viewSize().width() - 2 * kMargin);
    layout->beginLayout();
    qreal y = 0;
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        // With the font's leading, as QPlainTextEdit lays rows out: a fallback font's leading makes a
        // row taller, and clicks must find the rows where they are drawn.
        row.setLeadingIncluded(true);
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout->endLayout();
    return m_layouts.emplace(line, std::move(layout)).first->second.get();
}

int RowLayout::columnOf(qsizetype position, qsizetype lineStart) const {
    int column = int(position - lineStart);
    if (!m_preedit.isEmpty() && position == m_preeditPosition)
        column += m_preeditCursor;
    return column;
}

int RowLayout::rowCount(qsizetype line) const {
    return layoutOf(line)->lineCount();
}

qreal RowLayout::lineHeight(qsizetype line) const {
    const QTextLayout* layout = layoutOf(line);
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    return last.y() + last.height();
}

qreal RowLayout::rowTop(RowPlace place) const {
    const QTextLayout* layout = layoutOf(place.line);
    return layout->lineAt(std::clamp(place.row, 0, layout->lineCount() - 1)).y();
}

qreal RowLayout::rowHeight(RowPlace place) const {
    const QTextLayout* layout = layoutOf(place.line);
    return layout->lineAt(std::clamp(place.row, 0, layout->lineCount() - 1)).height();
}

RowPlace RowLayout::rowOf(qsizetype position) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(position);
    const QTextLayout* layout = layoutOf(line);
    const QTextLine row = layout->lineForTextPosition(columnOf(position, text.lineStart(line)));
    return {line, row.isValid() ? row.lineNumber() : layout->lineCount() - 1};
}

std::pair<qsizetype, qsizetype> RowLayout::rowSpan(RowPlace place) const {
    const QTextLine row = layoutOf(place.line)->lineAt(place.row);
    const qsizetype lineStart = m_buffer.current()->lineStart(place.line);
    return {lineStart + row.textStart(), lineStart + row.textStart() + row.textLength()};
}

qreal RowLayout::xOf(qsizetype position) const {
    const RowPlace place = rowOf(position);
    const qsizetype lineStart = m_buffer.current()->lineStart(place.line);
    return layoutOf(place.line)->lineAt(place.row).cursorToX(int(position - lineStart));
}

qsizetype RowLayout::rowEnd(RowPlace place) const {
    const auto [start, end] = rowSpan(place);
    // A row that wraps at a space ends before it, or the caret would show at the start of the next row.
    if (place.row < rowCount(place.line) - 1 && end > start && m_buffer.current()->at(end - 1).isSpace())
        return end - 1;
    return end;
}

qsizetype RowLayout::positionInRow(RowPlace place, qreal x) const {
    const QTextLine row = layoutOf(place.line)->lineAt(place.row);
    const qsizetype position = m_buffer.current()->lineStart(place.line) + row.xToCursor(x);
    return std::min(position, rowEnd(place));
}

bool RowLayout::isRightToLeft(qsizetype line) const {
    return layoutOf(line)->textOption().textDirection() == Qt::RightToLeft;
}

qsizetype RowLayout::previousCursorPosition(qsizetype position, QTextLayout::CursorMode mode) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(position);
    const qsizetype lineStart = text.lineStart(line);
    return lineStart + layoutOf(line)->previousCursorPosition(int(position - lineStart), mode);
}

qsizetype RowLayout::nextCursorPosition(qsizetype position, QTextLayout::CursorMode mode) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(position);
    const qsizetype lineStart = text.lineStart(line);
    return lineStart + layoutOf(line)->nextCursorPosition(int(position - lineStart), mode);
}

qreal RowLayout::lastRowWidth(qsizetype line) const {
    const QTextLayout* layout = layoutOf(line);
    return layout->lineAt(layout->lineCount() - 1).naturalTextWidth();
}

void RowLayout::drawLine(QPainter* painter, qsizetype line, QPointF origin,
                         const QList<QTextLayout::FormatRange>& selections, const QRectF& clip) const {
    layoutOf(line)->draw(painter, origin, selections, clip);
}

void RowLayout::drawCaret(QPainter* painter, qsizetype line, QPointF origin, qsizetype position) const {
    layoutOf(line)->drawCursor(painter, origin, columnOf(position, m_buffer.current()->lineStart(line)), 1);
}

void RowLayout::setTop(RowPlace place) {
    m_top.line = std::clamp<qsizetype>(place.line, 0, m_buffer.current()->lineCount() - 1);
    m_top.row = std::clamp(place.row, 0, rowCount(m_top.line) - 1);
}

RowPlace RowLayout::scrolledBy(int rows) const {
    const auto below = [](RowPlace a, RowPlace b) {
        return a.line > b.line || (a.line == b.line && a.row > b.row);
    };
    qsizetype line = m_top.line;
    int row = m_top.row + rows;
    while (row < 0 && line > 0) {
        --line;
        row += rowCount(line);
    }
    while (row > 0 && row >= rowCount(line) && line < m_lastTop.line) {
        row -= rowCount(line);
        ++line;
    }
    const RowPlace place{line, std::max(row, 0)};
    // Row by row through a line taller than the view, to the top that shows the last row at the bottom;
    // never back up when the caret has put the view lower still.
    if (rows > 0 && below(place, m_lastTop))
        return below(m_top, m_lastTop) ? m_top : m_lastTop;
    return place;
}

int RowLayout::viewportLimit() const {
    return std::max(1, viewSize().height() - int(kMargin));
}

qsizetype RowLayout::viewLines() const {
    return viewSize().height() / std::max<qreal>(1, fontRowHeight()) + 2;
}

RowPlace RowLayout::topForBottomRow(RowPlace place) const {
    // Walks up from the row that must be the last one shown, a view's worth of lines at most.
    const qreal limit = viewportLimit();
    qsizetype line = place.line;
    const QTextLayout* layout = layoutOf(line);
    const QTextLine bottom = layout->lineAt(place.row);
    const qreal bottomEdge = bottom.y() + bottom.height();
    int topRow = place.row;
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

void RowLayout::updateScrollLimit() {
    const qsizetype last = m_buffer.current()->lineCount() - 1;
    m_lastTop = topForBottomRow({last, rowCount(last) - 1});
    // The bar moves by whole lines; the rows of a last line taller than the view are reached by the
    // wheel and the caret.
    m_lastTopLine = std::min(m_lastTop.row > 0 ? m_lastTop.line + 1 : m_lastTop.line, last);
    if (m_top.line > last)
        m_top = {last, 0};
}

std::optional<RowPlace> RowLayout::topShowing(qsizetype position) const {
    position = std::clamp<qsizetype>(position, 0, m_buffer.current()->length());
    const RowPlace place = rowOf(position);
    if (place.line < m_top.line || (place.line == m_top.line && place.row < m_top.row))
        return place;
    // Far below the view the distance need not be measured: the caret's row becomes the last shown.
    if (place.line - m_top.line <= viewLines()) {
        qreal bottom = -rowTop(m_top) + kMargin;
        for (qsizetype l = m_top.line; l < place.line; ++l)
            bottom += lineHeight(l);
        bottom += rowTop(place) + rowHeight(place);
        if (bottom <= viewSize().height())
            return std::nullopt;
    }
    return topForBottomRow(place);
}

QRect RowLayout::cursorRect(qsizetype position) const {
    const TextSnapshot& text = *m_buffer.current();
    position = std::clamp<qsizetype>(position, 0, text.length());
    const qsizetype line = text.lineOf(position);
    qreal y = -rowTop(m_top) + kMargin;
    if (line < m_top.line || line - m_top.line > viewLines())
        return QRect(0, line < m_top.line ? -100 : viewSize().height() + 100, 1, 1);
    for (qsizetype l = m_top.line; l < line; ++l)
        y += lineHeight(l);
    const QTextLayout* layout = layoutOf(line);
    const int column = columnOf(position, text.lineStart(line));
    QTextLine row = layout->lineForTextPosition(column);
    if (!row.isValid())
        row = layout->lineAt(layout->lineCount() - 1);
    const qreal x = row.cursorToX(column);
    return QRectF(kMargin + x, y + row.y(), 1, row.height()).toAlignedRect();
}

QRect RowLayout::characterRect(qsizetype position) const {
    const TextSnapshot& text = *m_buffer.current();
    const QRect caret = cursorRect(position);
    const qsizetype line = text.lineOf(std::clamp<qsizetype>(position, 0, text.length()));
    if (position < 0 || position >= text.lineEnd(line))
        return caret;
    const int column = int(position - text.lineStart(line));
    const QTextLine row = layoutOf(line)->lineForTextPosition(column);
    if (!row.isValid())
        return caret;
    // The edges of the glyph itself, not the next caret position: that is on the next row after a
    // row's last character, and on the other side of the glyph in right-to-left text.
    const qreal leading = row.cursorToX(column, QTextLine::Leading);
    const qreal trailing = row.cursorToX(column, QTextLine::Trailing);
    const qreal left = std::min(leading, trailing);
    return QRectF(kMargin + left, caret.top(), std::max<qreal>(1, std::abs(trailing - leading)),
                  caret.height())
        .toAlignedRect();
}

qsizetype RowLayout::positionAt(QPoint point) const {
    const TextSnapshot& text = *m_buffer.current();
    qreal y = -rowTop(m_top) + kMargin;
    // Above the text is its start and below it its end, where people click to append.
    if (point.y() < kMargin && m_top.line == 0 && m_top.row == 0)
        return 0;
    if (point.y() < kMargin) {
        const QTextLine row = layoutOf(m_top.line)->lineAt(m_top.row);
        return text.lineStart(m_top.line) + row.xToCursor(point.x() - kMargin);
    }
    for (qsizetype line = m_top.line; line < text.lineCount(); ++line) {
        const QTextLayout* layout = layoutOf(line);
        const qreal height = lineHeight(line);
        const bool last = line == text.lineCount() - 1 || y + height > viewSize().height();
        if (line == text.lineCount() - 1 && point.y() >= y + height)
            return text.length();
        if (point.y() < y + height || last) {
            int rowNumber = layout->lineCount() - 1;
            for (int r = 0; r < layout->lineCount(); ++r) {
                const QTextLine row = layout->lineAt(r);
                if (point.y() < y + row.y() + row.height()) {
                    rowNumber = r;
                    break;
                }
            }
            return std::min(positionInRow({line, rowNumber}, point.x() - kMargin), text.lineEnd(line));
        }
        y += height;
    }
    return text.length();
}

} // namespace quorin::pane
