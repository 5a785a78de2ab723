#pragma once

#include <chrono>
#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QBrush>
#include <QFont>
#include <QList>
#include <QRect>
#include <QTextCharFormat>
#include <QTextLayout>

#include "TextBuffer.h"

class QPainter;

namespace quorin::pane {

/// A displayed row: row `row` of part `segment` of line `line`. Only a long line has more than one
/// part; rows are counted within their part, so that a part laid out again moves no other.
struct RowPlace {
    qsizetype line = 0;
    int segment = 0;
    int row = 0;
    friend bool operator==(RowPlace, RowPlace) = default;
    friend auto operator<=>(RowPlace, RowPlace) = default;
};

/// The rows that the pane's lines wrap into at the view's width, and where each text position lies in
/// its row. Lines are laid out when first asked for and kept until an edit, a resize or a font change,
/// which the view reports. A long line is cut into parts of a few thousand characters at the starts of
/// its rows, each laid out on its own when it is shown, so that an edit lays out again only the part it
/// touches. The rows of what is not laid out yet are estimated from its length and corrected when it
/// is. No caller sees a QTextLayout, so how a line is cut into rows stays this class's business; where
/// the view stands and what lies where in it is ViewRows'.
class RowLayout {
public:
    static constexpr qreal kMargin = 4;
    /// A line longer than this is laid out in parts.
    static constexpr qsizetype kLongLine = 8192;
    /// Where a long line is cut: near every kSegment characters, at a break opportunity, and once the
    /// part before is laid out, at the start of the row the cut falls in.
    static constexpr qsizetype kSegment = 4096;

    explicit RowLayout(const TextBuffer& buffer);
    ~RowLayout();

    void setFont(const QFont& font);
    void setWrapMode(QTextOption::WrapMode mode);
    QTextOption::WrapMode wrapMode() const { return m_wrapMode; }
    /// The size of the view, whose width the rows fill, asked for whenever it is needed.
    void setViewSize(std::function<QSize()> size) { m_viewSize = std::move(size); }
    QSize viewSize() const;
    /// The height of one row of the font, for counting rows in a page.
    qreal fontRowHeight() const;

    /// Shows `text` at `position` as the input method's uncommitted text, the caret `cursor` units into it.
    void setPreedit(qsizetype position, const QString& text, const QList<QTextLayout::FormatRange>& formats,
                    int cursor);
    /// The caret moved: the preedit follows it.
    void movePreedit(qsizetype position) { m_preeditPosition = position; }
    const QString& preedit() const { return m_preedit; }

    /// An edit replaced `removed` units at `position`, holding `removedBreaks` breaks, by `inserted` units
    /// holding `insertedBreaks`: the lines before it keep their rows, those after it only change number,
    /// and in a long line only the parts it touches are laid out again.
    void textEdited(qsizetype position, qsizetype removed, qsizetype inserted, qsizetype removedBreaks,
                    qsizetype insertedBreaks);
    /// The buffer now holds another snapshot: one that differs from the last in one place, as undo
    /// and redo of an edit give, is taken as that edit; else the rows of the one held before are kept
    /// a while for undo.
    struct Edit {
        qsizetype position, removed, inserted;
    };
    /// Gives the edit it took the new snapshot for, if any.
    std::optional<Edit> textSwapped();
    void invalidate();
    /// The line's rows must be made again, though its text is the same (an input method's preedit).
    void forgetLine(qsizetype line);
    /// Drops the cached rows when too many lines or parts have been laid out, but those around `top`.
    void trimCache(qsizetype top);
    /// Whether the rows from `top` on are those of its whole line.
    bool rowsSettled(qsizetype top) const;
    /// Lays out, until `until`, the parts of `top`'s line before it, which the rows from there on
    /// depend on; true when those rows are the whole line's.
    bool settleRowsBefore(qsizetype top, std::chrono::steady_clock::time_point until) const;

    /// The rows of a line, those of its parts not laid out yet estimated.
    int rowCount(qsizetype line) const;
    RowPlace lastRow(qsizetype line) const;
    bool isLastRow(RowPlace place) const;
    /// The row after or before `place` in the text, none past its end or before its start.
    std::optional<RowPlace> nextRow(RowPlace place) const;
    std::optional<RowPlace> previousRow(RowPlace place) const;
    qreal lineHeight(qsizetype line) const;
    /// The top of a row from the top of its line.
    qreal rowTop(RowPlace place) const;
    qreal rowHeight(RowPlace place) const;
    /// The row that shows the caret before `position`.
    RowPlace rowOf(qsizetype position) const;
    /// The caret before `position`, behind the input method's text where that is shown: its row, its x
    /// in the row and its height.
    struct Caret {
        RowPlace row;
        qreal x, height;
    };
    Caret caretAt(qsizetype position) const;
    /// The left and right edges in its row of the glyph at `position`; none at a line's end.
    std::optional<std::pair<qreal, qreal>> glyphEdges(qsizetype position) const;
    /// How far the top of row `to` is below that of row `from`, the parts between laid out; once past
    /// `limit`, some height past it.
    qreal distance(RowPlace from, RowPlace to, qreal limit) const;
    /// The row nearest to `place` that the text has.
    RowPlace clamped(RowPlace place) const;
    /// The offset in a row nearest to `x`, the space at which the row wraps included.
    qsizetype cursorAtX(RowPlace place, qreal x) const;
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

    /// Draws the rows of `line` that meet `clip`, its top at `origin`, text from `selectionStart` to
    /// `selectionEnd` in `selected` and a selected break as a space's width of `highlight`; returns
    /// the line's height.
    /// Parts before `firstSegment` are above the view and left out.
    qreal drawLine(QPainter* painter, qsizetype line, int firstSegment, QPointF origin,
                   qsizetype selectionStart, qsizetype selectionEnd, const QTextCharFormat& selected,
                   const QBrush& highlight, const QRectF& clip) const;
    void drawCaret(QPainter* painter, qsizetype line, QPointF origin, qsizetype position) const;

    /// The number of rows above `place` in the whole text, estimated for what is not laid out.
    qsizetype rowNumber(RowPlace place) const;
    /// The row that rowNumber() counts `number` rows down, clamped to the text.
    RowPlace placeOfRow(qsizetype number) const;
    /// Whether estimated rows were corrected since last asked, so that the scroll bar is out of date.
    bool takeRowsCorrected() const { return std::exchange(m_rowsCorrected, false); }

private:
    struct Segment {
        Segment(qsizetype from, qsizetype count)
            : start(from)
            , length(count) {}
        qsizetype start = 0; // in the line
        qsizetype length = 0;
        int rows = 1;
        qreal height = 0;
        std::unique_ptr<QTextLayout> layout;
        /// Whether the cut after it was put at a row's start for its rows as they are.
        bool endsAtRow = false;
    };
    struct Line {
        std::vector<Segment> segments;
        bool rightToLeft = false;
        int rows() const;
    };
    struct RowTotals {
        std::vector<int> lineRows;
        std::vector<qsizetype> blockRows;
        bool valid = false;
    };

    Line& lineAt(qsizetype line) const;
    const QTextLayout& segmentLayout(qsizetype line, Line& entry, int segment) const;
    void layOutSegment(qsizetype line, Line& entry, int segment) const;
    /// Moves the cut after `segment`, just laid out, to the start of a row of the whole line; true when
    /// it moved, and the part must be laid out again.
    bool moveCutToRowStart(qsizetype line, Line& entry, int segment) const;
    QTextOption rowOption(bool rightToLeft) const;
    const QTextLine rowLine(RowPlace place) const;
    qreal segmentTop(const Line& entry, int segment) const;
    int segmentOf(const Line& entry, qsizetype column) const;
    /// The part that holds `column` once laid out.
    int laidOutSegmentOf(qsizetype line, Line& entry, qsizetype column) const;
    /// The word boundary before or after `position` in a line laid out in parts.
    qsizetype wordStepAcrossCuts(qsizetype position, bool forward) const;
    int columnOf(qsizetype position, qsizetype segmentStart) const;
    int estimatedRows(qsizetype length) const;
    void setSegmentEstimate(Segment& segment) const;
    /// The cuts that split columns `from` to `to` of the line starting at `lineStart` into parts.
    std::vector<qsizetype> cutsOf(qsizetype lineStart, qsizetype lineLength, qsizetype from,
                                  qsizetype to) const;
    /// Whether a part may end at `column`: a break opportunity, or a grapheme boundary in a word too
    /// long for a row.
    bool isCut(qsizetype lineStart, qsizetype lineLength, qsizetype column) const;
    void patchLine(qsizetype line, Line& entry, qsizetype column, qsizetype removed, qsizetype inserted);
    void splitSegment(qsizetype lineStart, qsizetype lineLength, Line& entry, int segment);
    void mergeSegments(Line& entry, int first);
    void applyEdit(qsizetype position, qsizetype removed, qsizetype inserted, qsizetype removedBreaks,
                   qsizetype insertedBreaks);
    // The row counts of the lines from `line`, after an edit there replaced `removedBreaks` line
    // breaks with `insertedBreaks`.
    void correctTotals(qsizetype line, qsizetype removedBreaks, qsizetype insertedBreaks);
    void ensureTotals() const;
    void setLineRows(qsizetype line, int rows) const;
    qsizetype rowsBefore(qsizetype line) const;
    qreal rowWidth() const;

    const TextBuffer& m_buffer;
    QFont m_font;
    qreal m_averageCharWidth = 8;
    qreal m_rowHeightEstimate = 16;
    QTextOption::WrapMode m_wrapMode = QTextOption::WrapAtWordBoundaryOrAnywhere;
    std::function<QSize()> m_viewSize;

    mutable std::unordered_map<qsizetype, Line> m_lines;
    mutable RowTotals m_totals;
    mutable bool m_rowsCorrected = false;
    mutable std::weak_ptr<const TextSnapshot> m_laidOut;
    std::unordered_map<qsizetype, Line> m_stashed;
    RowTotals m_stashedTotals;
    std::weak_ptr<const TextSnapshot> m_stash;

    QString m_preedit;
    QList<QTextLayout::FormatRange> m_preeditFormats;
    qsizetype m_preeditPosition = 0;
    int m_preeditCursor = 0;
};

} // namespace quorin::pane
