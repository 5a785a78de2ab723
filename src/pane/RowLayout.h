#pragma once

#include <memory>
#include <optional>
#include <unordered_map>

#include <QFont>
#include <QList>
#include <QRect>
#include <QTextLayout>

#include "TextBuffer.h"

class QPainter;
class QWidget;

namespace quorin::pane {

/// A displayed row: row `row` of line `line`.
struct RowPlace {
    qsizetype line = 0;
    int row = 0;
};

/// The rows that the pane's lines wrap into at the view's width, and what lies where in the view.
/// Lines are laid out when first asked for and kept until an edit, a resize or a font change, which the
/// view reports. No caller sees a QTextLayout, so how a line is cut into rows stays this class's business.
class RowLayout {
public:
    static constexpr qreal kMargin = 4;

    explicit RowLayout(const TextBuffer& buffer);
    ~RowLayout();

    void setFont(const QFont& font);
    void setWrapMode(QTextOption::WrapMode mode);
    QTextOption::WrapMode wrapMode() const { return m_wrapMode; }
    /// The widget whose width the rows fill and whose height the view shows.
    void setViewport(const QWidget* viewport) { m_viewport = viewport; }
    QSize viewSize() const;
    /// The height of one row of the font, for counting rows in a page.
    qreal fontRowHeight() const;
    /// Rows in a view's height, at least one.
    int rowsPerPage() const;
    /// Rows that Page Up and Page Down move: a page less one, so that one row of the last page stays.
    int pageMoveRows() const;

    /// Shows `text` at `position` as the input method's uncommitted text, the caret `cursor` units into it.
    void setPreedit(qsizetype position, const QString& text, const QList<QTextLayout::FormatRange>& formats,
                    int cursor);
    /// The caret moved: the preedit follows it.
    void movePreedit(qsizetype position) { m_preeditPosition = position; }
    const QString& preedit() const { return m_preedit; }

    /// An edit replaced `removedBreaks` breaks from line `line` on by `insertedBreaks`: the lines before it
    /// keep their rows and those after it only change number.
    void textEdited(qsizetype line, qsizetype removedBreaks, qsizetype insertedBreaks);
    /// The buffer now holds another snapshot: the rows of the one held before are kept a while for undo.
    void textSwapped();
    void invalidate();
    void forgetLine(qsizetype line) { m_layouts.erase(line); }
    /// Drops the cached rows when too many lines have been laid out.
    void trimCache();

    int rowCount(qsizetype line) const;
    qreal lineHeight(qsizetype line) const;
    qreal rowTop(RowPlace place) const;
    qreal rowHeight(RowPlace place) const;
    /// The row that shows the caret before `position`.
    RowPlace rowOf(qsizetype position) const;
    /// The first and one-past-last text offsets of a row.
    std::pair<qsizetype, qsizetype> rowSpan(RowPlace place) const;
    /// The caret's x before `position` within its row.
    qreal xOf(qsizetype position) const;
    /// The offset in a row nearest to `x`, before the space at which a row wraps.
    qsizetype positionInRow(RowPlace place, qreal x) const;
    /// The grapheme (or word) boundary before or after `position` in its line, clamped to the line.
    qsizetype previousCursorPosition(qsizetype position, QTextLayout::CursorMode mode) const;
    qsizetype nextCursorPosition(qsizetype position, QTextLayout::CursorMode mode) const;
    /// Whether the line reads right to left, by its first strong character.
    bool isRightToLeft(qsizetype line) const;
    /// Where a wrapped row ends for the caret: before the space it wraps at, else at the row's end.
    qsizetype rowEnd(RowPlace place) const;
    /// How wide the last row of a line is drawn.
    qreal lastRowWidth(qsizetype line) const;

    void drawLine(QPainter* painter, qsizetype line, QPointF origin,
                  const QList<QTextLayout::FormatRange>& selections, const QRectF& clip) const;
    void drawCaret(QPainter* painter, qsizetype line, QPointF origin, qsizetype position) const;

    /// The first row shown at the top of the view.
    RowPlace top() const { return m_top; }
    /// Puts `place` at the top of the view, clamped to the text.
    void setTop(RowPlace place);
    /// Puts the text's first row at the top, laying out nothing: the text may have just been swapped.
    void resetTop() { m_top = {}; }
    /// The top row after scrolling `rows` rows down (up when negative), no further down than lastTop().
    RowPlace scrolledBy(int rows) const;
    /// The top that shows `place` as the last row in view.
    RowPlace topForBottomRow(RowPlace place) const;
    /// The top that shows `position`; none when it is shown already.
    std::optional<RowPlace> topShowing(qsizetype position) const;
    /// The last line that the scroll bar puts at the top, and the last row that may be at the top;
    /// updated by updateScrollLimit().
    qsizetype lastTopLine() const { return m_lastTopLine; }
    RowPlace lastTop() const { return m_lastTop; }
    void updateScrollLimit();

    /// The caret's rectangle before the character at `position`, in the viewport's coordinates.
    QRect cursorRect(qsizetype position) const;
    /// The box of the glyph at `position`, in the viewport's coordinates; the caret's for a line break.
    QRect characterRect(qsizetype position) const;
    /// The text offset nearest to a point of the viewport.
    qsizetype positionAt(QPoint point) const;

private:
    const QTextLayout* layoutOf(qsizetype line) const;
    int columnOf(qsizetype position, qsizetype lineStart) const;
    int viewportLimit() const;
    qsizetype viewLines() const;

    const TextBuffer& m_buffer;
    QFont m_font;
    QTextOption::WrapMode m_wrapMode = QTextOption::WrapAtWordBoundaryOrAnywhere;
    const QWidget* m_viewport = nullptr;

    mutable std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> m_layouts;
    mutable std::weak_ptr<const TextSnapshot> m_laidOut;
    std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> m_stashed;
    std::weak_ptr<const TextSnapshot> m_stash;
    RowPlace m_top;
    qsizetype m_lastTopLine = 0;
    RowPlace m_lastTop;

    QString m_preedit;
    QList<QTextLayout::FormatRange> m_preeditFormats;
    qsizetype m_preeditPosition = 0;
    int m_preeditCursor = 0;
};

} // namespace quorin::pane
