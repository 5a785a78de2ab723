#include "ViewRows.h"

#include <algorithm>

namespace quorin::pane {

namespace {

constexpr qreal kMargin = RowLayout::kMargin;

} // namespace

ViewRows::ViewRows(const TextBuffer& buffer, RowLayout& layout)
    : m_buffer(buffer)
    , m_layout(layout) {}

int ViewRows::rowsPerPage() const {
    return std::max(1, int(size().height() / m_layout.fontRowHeight()));
}

int ViewRows::pageMoveRows() const {
    return std::max(1, int(size().height() / m_layout.fontRowHeight()) - 1);
}

void ViewRows::keepTopOnItsText(qsizetype position, qsizetype removed, qsizetype inserted) {
    // The top keeps the text it shows: an edit above it moves it with its text, and one that takes its
    // text away leaves it where the edit was. A Return far into a long line keeps the view there.
    if (m_topPosition >= position + removed)
        m_topPosition += inserted - removed;
    else if (m_topPosition > position)
        m_topPosition = position;
}

void ViewRows::textEdited(qsizetype position, qsizetype removed, qsizetype inserted, qsizetype removedBreaks,
                          qsizetype insertedBreaks) {
    keepTopOnItsText(position, removed, inserted);
    m_layout.textEdited(position, removed, inserted, removedBreaks, insertedBreaks);
}

void ViewRows::textSwapped() {
    // Undo and redo of an edit are that edit the other way; a text swapped whole keeps the top's
    // offset, clamped to it.
    if (const std::optional<RowLayout::Edit> edit = m_layout.textSwapped())
        keepTopOnItsText(edit->position, edit->removed, edit->inserted);
}

// Scrolling

qsizetype ViewRows::topPosition() const {
    return std::min(m_topPosition, m_buffer.current()->length());
}

RowPlace ViewRows::top() const {
    return m_layout.rowOf(topPosition());
}

RowPlace ViewRows::lastTop() const {
    return m_layout.rowOf(std::min(m_lastTopPosition, m_buffer.current()->length()));
}

void ViewRows::setTop(RowPlace place) {
    m_topPosition = m_layout.rowSpan(m_layout.clamped(place)).first;
}

RowPlace ViewRows::scrolledBy(int rows) const {
    const RowPlace top = this->top();
    const RowPlace lastTop = this->lastTop();
    RowPlace place = top;
    for (; rows < 0; ++rows) {
        const std::optional<RowPlace> above = m_layout.previousRow(place);
        if (!above)
            break;
        place = *above;
    }
    // Row by row through a line taller than the view, to the top that shows the last row at the bottom;
    // never back up when the caret has put the view lower still.
    if (rows > 0 && top >= lastTop)
        return top;
    for (; rows > 0 && place < lastTop; --rows) {
        const std::optional<RowPlace> below = m_layout.nextRow(place);
        if (!below)
            break;
        place = *below;
    }
    return place;
}

int ViewRows::viewportLimit() const {
    return std::max(1, size().height() - int(kMargin));
}

qsizetype ViewRows::viewLines() const {
    return size().height() / std::max<qreal>(1, m_layout.fontRowHeight()) + 2;
}

RowPlace ViewRows::topForBottomRow(RowPlace place) const {
    // Walks up from the row that must be the last one shown, a view's worth of rows at most.
    const qreal limit = viewportLimit();
    qreal used = m_layout.rowHeight(place);
    RowPlace top = place;
    while (const std::optional<RowPlace> above = m_layout.previousRow(top)) {
        const qreal height = m_layout.rowHeight(*above);
        if (used + height > limit)
            break;
        used += height;
        top = *above;
    }
    return top;
}

void ViewRows::updateScrollLimit() {
    const qsizetype last = m_buffer.current()->lineCount() - 1;
    m_lastTopPosition = m_layout.rowSpan(topForBottomRow(m_layout.lastRow(last))).first;
    // A text that got shorter below the view pulls the view up with the bar: a top past the last one
    // would show rows the bar cannot reach, and clicks would land on them.
    m_topPosition = std::min(topPosition(), m_lastTopPosition);
}

std::optional<RowPlace> ViewRows::topShowing(qsizetype position) const {
    position = std::clamp<qsizetype>(position, 0, m_buffer.current()->length());
    const RowPlace place = m_layout.rowOf(position);
    const RowPlace top = this->top();
    if (place < top)
        return place;
    // Far below the view the distance need not be measured: the caret's row becomes the last shown.
    if (place.line - top.line <= viewLines()) {
        const qreal height = size().height();
        qreal bottom = kMargin;
        for (RowPlace row = top;;) {
            bottom += m_layout.rowHeight(row);
            if (row == place)
                return bottom <= height ? std::nullopt : std::optional(topForBottomRow(place));
            const std::optional<RowPlace> below = m_layout.nextRow(row);
            if (bottom > height || !below)
                break;
            row = *below;
        }
    }
    return topForBottomRow(place);
}

// Points

QRect ViewRows::cursorRect(qsizetype position) const {
    const TextSnapshot& text = *m_buffer.current();
    position = std::clamp<qsizetype>(position, 0, text.length());
    const qsizetype line = text.lineOf(position);
    const QRect above(0, -100, 1, 1);
    const QRect below(0, size().height() + 100, 1, 1);
    const RowPlace top = this->top();
    if (line < top.line || line - top.line > viewLines())
        return line < top.line ? above : below;
    const RowLayout::Caret caret = m_layout.caretAt(position);
    if (line == top.line && caret.row.segment < top.segment)
        return above;
    const qreal y = kMargin + m_layout.distance(top, caret.row, size().height());
    if (y > size().height() + kMargin)
        return below;
    return QRectF(kMargin + caret.x, y, 1, caret.height).toAlignedRect();
}

QRect ViewRows::characterRect(qsizetype position) const {
    const QRect caret = cursorRect(position);
    // The edges of the glyph itself, not the next caret position: that is on the next row after a
    // row's last character, and on the other side of the glyph in right-to-left text.
    const std::optional<std::pair<qreal, qreal>> edges = m_layout.glyphEdges(position);
    if (!edges)
        return caret;
    return QRectF(kMargin + edges->first, caret.top(), std::max<qreal>(1, edges->second - edges->first),
                  caret.height())
        .toAlignedRect();
}

qsizetype ViewRows::positionAt(QPoint point) const {
    const TextSnapshot& text = *m_buffer.current();
    // Above the text is its start and below it its end, where people click to append.
    const RowPlace top = this->top();
    if (point.y() < kMargin && top == RowPlace{})
        return 0;
    if (point.y() < kMargin)
        return m_layout.cursorAtX(top, point.x() - kMargin);
    const qreal height = size().height();
    qreal y = kMargin;
    for (RowPlace row = top;;) {
        const qreal bottom = y + m_layout.rowHeight(row);
        const std::optional<RowPlace> below = m_layout.nextRow(row);
        if (!below && point.y() >= bottom)
            return text.length();
        if (point.y() < bottom || !below || bottom > height)
            return std::min(m_layout.positionInRow(row, point.x() - kMargin), text.lineEnd(row.line));
        y = bottom;
        row = *below;
    }
}

} // namespace quorin::pane
