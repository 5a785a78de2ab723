#pragma once

#include <chrono>
#include <optional>

#include <QPoint>
#include <QRect>
#include <QSize>

#include "RowLayout.h"
#include "TextBuffer.h"

namespace quorin::pane {

/// Where the view stands in the rows and what lies where in it: the top of the view, kept as a text
/// position so that rows laid out again leave it on the text it shows, the rules by which it scrolls,
/// and the view's points for text positions and back. The view's widget and the control both go
/// through it; it knows nothing of widgets, so its rules can be tried on a size alone.
class ViewRows {
public:
    ViewRows(const TextBuffer& buffer, RowLayout& layout);

    QSize size() const { return m_layout.viewSize(); }
    /// Rows in a view's height, at least one.
    int rowsPerPage() const;
    /// Rows that Page Up and Page Down move: a page less one, so that one row of the last page stays.
    int pageMoveRows() const;

    /// An edit replaced `removed` units at `position` by `inserted`: the rows are told, and the top keeps
    /// the text it shows.
    void textEdited(qsizetype position, qsizetype removed, qsizetype inserted, qsizetype removedBreaks,
                    qsizetype insertedBreaks);
    /// The buffer holds another snapshot; the top stays on its text where the layout finds it an edit.
    void textSwapped();

    /// The text position kept as the top: the first row shown is the one that holds it.
    qsizetype topPosition() const;
    RowPlace top() const;
    /// Puts `place` at the top of the view, clamped to the text.
    void setTop(RowPlace place);
    /// Puts the text's first row at the top, laying out nothing: the text may have just been swapped.
    void resetTop() { m_topPosition = 0; }
    /// The top row after scrolling `rows` rows down (up when negative), no further down than lastTop().
    RowPlace scrolledBy(int rows) const;
    /// The top that shows `place` as the last row in view.
    RowPlace topForBottomRow(RowPlace place) const;
    /// The top that shows `position`; none when it is shown already.
    std::optional<RowPlace> topShowing(qsizetype position) const;
    /// The last row that may be at the top; updated by updateScrollLimit().
    RowPlace lastTop() const;
    void updateScrollLimit();

    /// Whether the rows in view are those of their whole lines; settleRows() gets them there by
    /// `until`, true when it did.
    bool rowsSettled() const { return m_layout.rowsSettled(topPosition()); }
    bool settleRows(std::chrono::steady_clock::time_point until) const {
        return m_layout.settleRowsBefore(topPosition(), until);
    }
    /// Drops laid-out rows the view is not near.
    void trimCache() { m_layout.trimCache(topPosition()); }

    /// The caret's rectangle before the character at `position`, in the view's coordinates.
    QRect cursorRect(qsizetype position) const;
    /// The box of the glyph at `position`, in the view's coordinates; the caret's for a line break.
    QRect characterRect(qsizetype position) const;
    /// The text offset nearest to a point of the view.
    qsizetype positionAt(QPoint point) const;

private:
    void keepTopOnItsText(qsizetype position, qsizetype removed, qsizetype inserted);
    int viewportLimit() const;
    qsizetype viewLines() const;

    const TextBuffer& m_buffer;
    RowLayout& m_layout;
    qsizetype m_topPosition = 0;
    qsizetype m_lastTopPosition = 0;
};

} // namespace quorin::pane
