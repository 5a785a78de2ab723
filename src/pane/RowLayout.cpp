#include "RowLayout.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>

namespace quorin::pane {

namespace {

constexpr size_t kLayoutCacheLimit = 2000;
// Parts of long lines kept laid out; past it those away from the view go, keeping their rows.
constexpr qsizetype kSegmentLayoutLimit = 64;
// A part that edits shrink below this joins a neighbour; one that grows past this is cut again.
constexpr qsizetype kSegmentMin = RowLayout::kSegment / 4;
constexpr qsizetype kSegmentMax = RowLayout::kSegment * 2;
// How far from the wished cut a break opportunity is looked for, and the text around that the line
// breaking rules see: they look only a few characters back and on.
constexpr qsizetype kCutReach = 256;
constexpr qsizetype kCutContext = 32;
// Lines per block of the row totals: a row number is a sum of blocks and then of one block's lines.
constexpr int kBlockShift = 10;
// Undo and redo lay out again only what the edit touched, unless the two texts share nothing and are
// larger than this: a whole text replaced comes back with the layouts it had.
constexpr qsizetype kIncrementalSwap = qsizetype(1) << 20;

// The direction of the first strong character, skipping isolates; none when there is none.
std::optional<bool> firstStrongIsRightToLeft(QStringView text) {
    int isolates = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        switch (QChar::direction(c)) {
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
            ++isolates;
            break;
        case QChar::DirPDI:
            isolates = std::max(0, isolates - 1);
            break;
        case QChar::DirL:
            if (isolates == 0)
                return false;
            break;
        case QChar::DirR:
        case QChar::DirAL:
            if (isolates == 0)
                return true;
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

// The boundary of `type` nearest to `target` within [low, high] of a text whose window starts at
// `base`; -1 when there is none.
qsizetype nearestBoundary(QTextBoundaryFinder::BoundaryType type, const QString& window, qsizetype base,
                          qsizetype target, qsizetype low, qsizetype high) {
    QTextBoundaryFinder finder(type, window);
    finder.setPosition(target - base);
    if (finder.isAtBoundary())
        return target;
    const qsizetype after = finder.toNextBoundary();
    finder.setPosition(target - base);
    const qsizetype before = finder.toPreviousBoundary();
    qsizetype best = -1;
    if (before >= 0 && base + before >= low)
        best = base + before;
    if (after >= 0 && base + after <= high && (best < 0 || base + after - target < target - best))
        best = base + after;
    return best;
}

} // namespace

int RowLayout::Line::rows() const {
    int total = 0;
    for (const Segment& segment : segments)
        total += segment.rows;
    return total;
}

RowLayout::RowLayout(const TextBuffer& buffer)
    : m_buffer(buffer) {}

RowLayout::~RowLayout() = default;

void RowLayout::setFont(const QFont& font) {
    m_font = font;
    const QFontMetricsF metrics(font);
    m_averageCharWidth = std::max<qreal>(1, metrics.averageCharWidth());
    m_rowHeightEstimate = std::max<qreal>(1, metrics.lineSpacing());
    invalidate();
}

void RowLayout::setWrapMode(QTextOption::WrapMode mode) {
    m_wrapMode = mode;
    invalidate();
}

QSize RowLayout::viewSize() const {
    return m_viewSize ? m_viewSize() : QSize();
}

qreal RowLayout::fontRowHeight() const {
    return QFontMetricsF(m_font).height();
}

qreal RowLayout::rowWidth() const {
    return std::max<qreal>(1, viewSize().width() - 2 * kMargin);
}

void RowLayout::setPreedit(qsizetype position, const QString& text,
                           const QList<QTextLayout::FormatRange>& formats, int cursor) {
    m_preedit = text;
    m_preeditFormats = formats;
    m_preeditPosition = position;
    m_preeditCursor = cursor;
    forgetLine(m_buffer.current()->lineOf(position));
}

// Estimates

int RowLayout::estimatedRows(qsizetype length) const {
    const qsizetype perRow = std::max<qsizetype>(1, qsizetype(rowWidth() / m_averageCharWidth));
    return int(std::max<qsizetype>(1, (length + perRow - 1) / perRow));
}

void RowLayout::setSegmentEstimate(Segment& segment) const {
    segment.layout.reset();
    segment.endsAtRow = false;
    segment.rows = estimatedRows(segment.length);
    segment.height = segment.rows * m_rowHeightEstimate;
}

void RowLayout::ensureTotals() const {
    if (m_totals.valid)
        return;
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype lines = text.lineCount();
    std::vector<int>& rows = m_totals.lineRows;
    rows.clear();
    rows.reserve(size_t(lines));
    const qsizetype perRow = std::max<qsizetype>(1, qsizetype(rowWidth() / m_averageCharWidth));
    text.forEachLineLength(0, lines, [&](qsizetype length) {
        rows.push_back(int(std::max<qsizetype>(1, (length + perRow - 1) / perRow)));
    });
    for (const auto& [line, entry] : m_lines)
        if (line < lines)
            rows[size_t(line)] = entry.rows();
    std::vector<qsizetype>& blocks = m_totals.blockRows;
    blocks.assign(size_t((lines >> kBlockShift) + 1), 0);
    for (size_t line = 0; line < rows.size(); ++line)
        blocks[line >> kBlockShift] += rows[line];
    m_totals.valid = true;
}

void RowLayout::setLineRows(qsizetype line, int rows) const {
    if (!m_totals.valid || line >= qsizetype(m_totals.lineRows.size()))
        return;
    int& known = m_totals.lineRows[size_t(line)];
    if (known == rows)
        return;
    m_totals.blockRows[size_t(line >> kBlockShift)] += rows - known;
    known = rows;
    m_rowsCorrected = true;
}

qsizetype RowLayout::rowsBefore(qsizetype line) const {
    ensureTotals();
    line = std::clamp<qsizetype>(line, 0, qsizetype(m_totals.lineRows.size()));
    qsizetype total = 0;
    const qsizetype block = line >> kBlockShift;
    for (qsizetype b = 0; b < block; ++b)
        total += m_totals.blockRows[size_t(b)];
    for (qsizetype l = block << kBlockShift; l < line; ++l)
        total += m_totals.lineRows[size_t(l)];
    return total;
}

qsizetype RowLayout::rowNumber(RowPlace place) const {
    qsizetype number = rowsBefore(place.line);
    const Line& entry = lineAt(place.line);
    for (int s = 0; s < place.segment && s < int(entry.segments.size()); ++s)
        number += entry.segments[size_t(s)].rows;
    return number + place.row;
}

RowPlace RowLayout::placeOfRow(qsizetype number) const {
    ensureTotals();
    const qsizetype lines = qsizetype(m_totals.lineRows.size());
    number = std::max<qsizetype>(0, number);
    qsizetype line = 0;
    size_t block = 0;
    for (; block + 1 < m_totals.blockRows.size() && number >= m_totals.blockRows[block]; ++block)
        number -= m_totals.blockRows[block];
    line = qsizetype(block) << kBlockShift;
    for (; line + 1 < lines && number >= m_totals.lineRows[size_t(line)]; ++line)
        number -= m_totals.lineRows[size_t(line)];
    Line& entry = lineAt(line);
    int segment = 0;
    for (; segment + 1 < int(entry.segments.size()) && number >= entry.segments[size_t(segment)].rows;
         ++segment)
        number -= entry.segments[size_t(segment)].rows;
    const QTextLayout& layout = segmentLayout(line, entry, segment);
    return {line, segment, int(std::min<qsizetype>(number, layout.lineCount() - 1))};
}

// Cutting long lines

bool RowLayout::isCut(qsizetype lineStart, qsizetype lineLength, qsizetype column) const {
    if (column <= 0 || column >= lineLength)
        return false;
    const qsizetype from = std::max<qsizetype>(0, column - kCutReach - kCutContext);
    const qsizetype to = std::min(lineLength, column + kCutReach + kCutContext);
    const QString window = m_buffer.current()->mid(lineStart + from, to - from);
    const qsizetype breakAt = nearestBoundary(QTextBoundaryFinder::Line, window, from, column,
                                              column - kCutReach, column + kCutReach);
    if (breakAt == column)
        return true;
    // Within a word too long for a row the wrap breaks anywhere, and so may a cut.
    if (breakAt >= 0 && m_wrapMode != QTextOption::WrapAnywhere)
        return false;
    return nearestBoundary(QTextBoundaryFinder::Grapheme, window, from, column, column, column) == column;
}

std::vector<qsizetype> RowLayout::cutsOf(qsizetype lineStart, qsizetype lineLength, qsizetype from,
                                         qsizetype to) const {
    std::vector<qsizetype> cuts;
    qsizetype start = from;
    while (to - start > kSegmentMax) {
        const qsizetype target = start + kSegment;
        qsizetype cut = -1;
        // Most text breaks within a few characters: the rules run on a short window first.
        for (const qsizetype reach : {kCutReach / 8, kCutReach}) {
            const qsizetype low = std::max(start + kSegmentMin, target - reach);
            const qsizetype high = std::min(to - kSegmentMin, target + reach);
            const qsizetype windowFrom = std::max<qsizetype>(0, low - kCutContext);
            const qsizetype windowTo = std::min(lineLength, high + kCutContext);
            const QString window = m_buffer.current()->mid(lineStart + windowFrom, windowTo - windowFrom);
            cut = nearestBoundary(QTextBoundaryFinder::Line, window, windowFrom, target, low, high);
            if (cut < 0 && reach == kCutReach)
                cut = nearestBoundary(QTextBoundaryFinder::Grapheme, window, windowFrom, target, low, high);
            if (cut >= 0)
                break;
        }
        if (cut < 0)
            cut = target;
        cuts.push_back(cut);
        start = cut;
    }
    return cuts;
}

RowLayout::Line& RowLayout::lineAt(qsizetype line) const {
    auto found = m_lines.find(line);
    if (found != m_lines.end())
        return found->second;
    const TextSnapshot& text = *m_buffer.current();
    m_laidOut = m_buffer.current();
    const qsizetype lineStart = text.lineStart(line);
    const qsizetype length = text.lineEnd(line) - lineStart;
    Line& entry = m_lines[line];
    if (length <= kLongLine) {
        entry.segments.push_back({0, length});
        // A paragraph reads in the direction of its first strong character, as in QPlainTextEdit.
        entry.rightToLeft = text.line(line).isRightToLeft();
        segmentLayout(line, entry, 0);
        return entry;
    }
    qsizetype start = 0;
    for (const qsizetype cut : cutsOf(lineStart, length, 0, length)) {
        entry.segments.push_back({start, cut - start});
        start = cut;
    }
    entry.segments.push_back({start, length - start});
    for (Segment& segment : entry.segments)
        setSegmentEstimate(segment);
    entry.rightToLeft = false;
    for (const Segment& segment : entry.segments) {
        if (const std::optional<bool> rightToLeft =
                firstStrongIsRightToLeft(text.mid(lineStart + segment.start, segment.length))) {
            entry.rightToLeft = *rightToLeft;
            break;
        }
    }
    setLineRows(line, entry.rows());
    return entry;
}

QTextOption RowLayout::rowOption(bool rightToLeft) const {
    QTextOption option;
    option.setWrapMode(m_wrapMode);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setTabStopDistance(80);
    return option;
}

const QTextLayout& RowLayout::segmentLayout(qsizetype line, Line& entry, int index) const {
    Segment& segment = entry.segments[size_t(index)];
    if (segment.layout)
        return *segment.layout;
    layOutSegment(line, entry, index);
    if (index + 1 < int(entry.segments.size()) && !segment.endsAtRow && moveCutToRowStart(line, entry, index))
        layOutSegment(line, entry, index);
    return *segment.layout;
}

bool RowLayout::moveCutToRowStart(qsizetype line, Line& entry, int index) const {
    // A part laid out on its own ends its last row at the cut, where the whole line would go on: that
    // row would show short, and the rows after the cut would start elsewhere than in the whole line.
    // So the cut goes to the start of that row, unless the whole line ends a row at the cut anyway, and
    // the next part starts at a row of the whole line. Each part is so cut once, when first laid out
    // after its text or its start changed; the rows of the first part are the whole line's, and so, by
    // one part after another, those of every part laid out after the one before it.
    Segment& segment = entry.segments[size_t(index)];
    const QTextLayout& layout = *segment.layout;
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype lineStart = text.lineStart(line);
    // The input method's text is shown for a moment; the cut is made for the text without it.
    const bool preeditHere = !m_preedit.isEmpty() && text.lineOf(m_preeditPosition) == line &&
                             segmentOf(entry, m_preeditPosition - lineStart) == index;
    if (preeditHere)
        return false;
    segment.endsAtRow = true;
    if (layout.lineCount() < 2)
        return false;
    const qsizetype rowStart = segment.start + layout.lineAt(layout.lineCount() - 1).textStart();
    const qsizetype cut = segment.start + segment.length;
    const qsizetype lineLength = text.lineEnd(line) - lineStart;
    const qsizetype perRow = std::max<qsizetype>(1, qsizetype(rowWidth() / m_averageCharWidth));
    const qsizetype reach = std::min(lineLength, cut + 2 * perRow + kCutContext);
    QTextLayout row(text.mid(lineStart + rowStart, reach - rowStart), m_font);
    row.setTextOption(rowOption(entry.rightToLeft));
    row.beginLayout();
    QTextLine first = row.createLine();
    first.setLeadingIncluded(true);
    first.setLineWidth(rowWidth());
    row.endLayout();
    if (rowStart + first.textLength() == cut)
        return false;
    // The rows after the cut hold other text now, though as many: the bar's end is found again.
    m_rowsCorrected = true;
    Segment& next = entry.segments[size_t(index) + 1];
    next.length += next.start - rowStart;
    next.start = rowStart;
    setSegmentEstimate(next);
    segment.length = rowStart - segment.start;
    segment.layout.reset();
    return true;
}

bool RowLayout::rowsSettled(qsizetype top) const {
    return settleRowsBefore(top, std::chrono::steady_clock::time_point::min());
}

bool RowLayout::settleRowsBefore(qsizetype top, std::chrono::steady_clock::time_point until) const {
    // A view that jumped into a long line, to its end or by the bar, shows parts laid out from a cut that
    // may not be a row's start in the whole line. The parts before are laid out here, a few at a time,
    // each cut put at a row's start in turn, until the top's part starts where the whole line starts a
    // row; the top keeps its text meanwhile. Parts away from the view keep only their rows.
    const TextSnapshot& text = *m_buffer.current();
    top = std::clamp<qsizetype>(top, 0, text.length());
    const qsizetype line = text.lineOf(top);
    const auto found = m_lines.find(line);
    if (found == m_lines.end() || found->second.segments.size() < 2)
        return true;
    Line& entry = found->second;
    const int topSegment = segmentOf(entry, top - text.lineStart(line));
    for (int index = 0; index < topSegment; ++index) {
        Segment& segment = entry.segments[size_t(index)];
        if (segment.endsAtRow)
            continue;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        const bool shown = segment.layout || index >= topSegment - 1;
        if (!segment.layout)
            layOutSegment(line, entry, index);
        const QTextLayout& layout = *segment.layout;
        const qreal lastRowHeight = layout.lineAt(layout.lineCount() - 1).height();
        if (moveCutToRowStart(line, entry, index)) {
            if (shown) {
                layOutSegment(line, entry, index);
            } else {
                // The rows before the last one stay as they were; it went to the next part.
                --segment.rows;
                segment.height -= lastRowHeight;
                setLineRows(line, entry.rows());
            }
        }
        if (!shown)
            segment.layout.reset();
    }
    return true;
}

void RowLayout::layOutSegment(qsizetype line, Line& entry, int index) const {
    Segment& segment = entry.segments[size_t(index)];
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype lineStart = text.lineStart(line);
    auto layout = std::make_unique<QTextLayout>(text.mid(lineStart + segment.start, segment.length), m_font);
    layout->setTextOption(rowOption(entry.rightToLeft));
    layout->setCacheEnabled(true);
    if (!m_preedit.isEmpty() && line == text.lineOf(m_preeditPosition) &&
        segmentOf(entry, m_preeditPosition - lineStart) == index) {
        const int column = int(m_preeditPosition - lineStart - segment.start);
        layout->setPreeditArea(column, m_preedit);
        QList<QTextLayout::FormatRange> formats;
        for (QTextLayout::FormatRange range : m_preeditFormats) {
            range.start += column;
            formats << range;
        }
        layout->setFormats(formats);
    }
    const qreal width = rowWidth();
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
    segment.layout = std::move(layout);
    segment.height = y;
    if (segment.rows != segment.layout->lineCount() || entry.segments.size() == 1) {
        segment.rows = segment.layout->lineCount();
        setLineRows(line, entry.rows());
    }
}

int RowLayout::laidOutSegmentOf(qsizetype line, Line& entry, qsizetype column) const {
    // Laying a part out may move the cut after it back to a row's start, and the column with it into
    // the next part.
    int segment = segmentOf(entry, column);
    segmentLayout(line, entry, segment);
    segment = segmentOf(entry, column);
    segmentLayout(line, entry, segment);
    return segment;
}

int RowLayout::segmentOf(const Line& entry, qsizetype column) const {
    // A column at a cut belongs to the part it starts, as the caret at a wrap shows on the next row.
    const auto after = std::upper_bound(entry.segments.begin(), entry.segments.end(), column,
                                        [](qsizetype c, const Segment& s) { return c < s.start; });
    return int(std::max<qsizetype>(0, (after - entry.segments.begin()) - 1));
}

qreal RowLayout::segmentTop(const Line& entry, int segment) const {
    qreal top = 0;
    for (int s = 0; s < segment; ++s)
        top += entry.segments[size_t(s)].height;
    return top;
}

const QTextLine RowLayout::rowLine(RowPlace place) const {
    Line& entry = lineAt(place.line);
    const int segment = std::clamp(place.segment, 0, int(entry.segments.size()) - 1);
    const QTextLayout& layout = segmentLayout(place.line, entry, segment);
    return layout.lineAt(std::clamp(place.row, 0, layout.lineCount() - 1));
}

int RowLayout::columnOf(qsizetype position, qsizetype segmentStart) const {
    int column = int(position - segmentStart);
    if (!m_preedit.isEmpty() && position == m_preeditPosition)
        column += m_preeditCursor;
    return column;
}

// Edits

void RowLayout::mergeSegments(Line& entry, int first) {
    Segment& left = entry.segments[size_t(first)];
    const Segment& right = entry.segments[size_t(first) + 1];
    left.length += right.length;
    entry.segments.erase(entry.segments.begin() + first + 1);
    setSegmentEstimate(left);
}

void RowLayout::splitSegment(qsizetype lineStart, qsizetype lineLength, Line& entry, int index) {
    const Segment& whole = entry.segments[size_t(index)];
    const qsizetype end = whole.start + whole.length;
    const std::vector<qsizetype> cuts = cutsOf(lineStart, lineLength, whole.start, end);
    if (cuts.empty())
        return;
    std::vector<Segment> parts;
    qsizetype start = whole.start;
    for (const qsizetype cut : cuts) {
        parts.push_back({start, cut - start});
        start = cut;
    }
    parts.push_back({start, end - start});
    for (Segment& part : parts)
        setSegmentEstimate(part);
    setSegmentEstimate(entry.segments[size_t(index)]);
    entry.segments.erase(entry.segments.begin() + index);
    entry.segments.insert(entry.segments.begin() + index, std::make_move_iterator(parts.begin()),
                          std::make_move_iterator(parts.end()));
}

void RowLayout::patchLine(qsizetype line, Line& entry, qsizetype column, qsizetype removed,
                          qsizetype inserted) {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype lineStart = text.lineStart(line);
    const qsizetype lineLength = text.lineEnd(line) - lineStart;
    int first = segmentOf(entry, column);
    int last = removed > 0 ? segmentOf(entry, column + removed - 1) : first;
    const qsizetype delta = inserted - removed;
    Segment& edited = entry.segments[size_t(first)];
    const Segment& lastEdited = entry.segments[size_t(last)];
    edited.length = lastEdited.start + lastEdited.length - edited.start + delta;
    for (int s = last; s > first; --s) {
        entry.segments.erase(entry.segments.begin() + s);
    }
    setSegmentEstimate(entry.segments[size_t(first)]);
    for (size_t s = size_t(first) + 1; s < entry.segments.size(); ++s)
        entry.segments[s].start += delta;
    // A part too small joins a neighbour, and a cut that the edit made no break opportunity goes, so
    // that a row never ends where the whole line could not wrap.
    if (entry.segments.size() > 1 && entry.segments[size_t(first)].length < kSegmentMin) {
        if (first + 1 < int(entry.segments.size()))
            mergeSegments(entry, first);
        else
            mergeSegments(entry, --first);
    }
    if (first > 0 && !isCut(lineStart, lineLength, entry.segments[size_t(first)].start))
        mergeSegments(entry, --first);
    if (first + 1 < int(entry.segments.size()) &&
        !isCut(lineStart, lineLength, entry.segments[size_t(first) + 1].start))
        mergeSegments(entry, first);
    if (entry.segments[size_t(first)].length > kSegmentMax)
        splitSegment(lineStart, lineLength, entry, first);
    setLineRows(line, entry.rows());
}

void RowLayout::applyEdit(qsizetype position, qsizetype removed, qsizetype inserted, qsizetype removedBreaks,
                          qsizetype insertedBreaks) {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(position);
    if (removedBreaks == 0 && insertedBreaks == 0) {
        auto found = m_lines.find(line);
        if (found != m_lines.end() && found->second.segments.size() > 1) {
            patchLine(line, found->second, position - text.lineStart(line), removed, inserted);
        } else {
            if (found != m_lines.end())
                m_lines.erase(found);
            setLineRows(line, estimatedRows(text.lineEnd(line) - text.lineStart(line)));
        }
        return;
    }
    // Lines before the edit keep their layouts and those after it only change number, so a keystroke
    // lays out one line again rather than every line in view.
    const qsizetype delta = insertedBreaks - removedBreaks;
    std::unordered_map<qsizetype, Line> kept;
    kept.reserve(m_lines.size());
    for (auto& [number, entry] : m_lines) {
        if (number < line)
            kept.emplace(number, std::move(entry));
        else if (number > line + removedBreaks)
            kept.emplace(number + delta, std::move(entry));
    }
    m_lines = std::move(kept);
    if (m_totals.valid)
        correctTotals(line, removedBreaks, insertedBreaks);
}

void RowLayout::correctTotals(qsizetype line, qsizetype removedBreaks, qsizetype insertedBreaks) {
    const TextSnapshot& text = *m_buffer.current();
    std::vector<int>& rows = m_totals.lineRows;
    std::vector<int> fresh;
    fresh.reserve(size_t(insertedBreaks + 1));
    text.forEachLineLength(line, insertedBreaks + 1,
                           [&](qsizetype length) { fresh.push_back(estimatedRows(length)); });
    const auto from = rows.begin() + line;
    const auto to = rows.begin() + std::min<qsizetype>(qsizetype(rows.size()), line + removedBreaks + 1);
    rows.insert(rows.erase(from, to), fresh.begin(), fresh.end());
    m_totals.blockRows.assign(size_t((qsizetype(rows.size()) >> kBlockShift) + 1), 0);
    for (size_t l = 0; l < rows.size(); ++l)
        m_totals.blockRows[l >> kBlockShift] += rows[l];
    m_rowsCorrected = true;
}

void RowLayout::textEdited(qsizetype position, qsizetype removed, qsizetype inserted, qsizetype removedBreaks,
                           qsizetype insertedBreaks) {
    applyEdit(position, removed, inserted, removedBreaks, insertedBreaks);
    m_laidOut = m_buffer.current();
}

std::optional<RowLayout::Edit> RowLayout::textSwapped() {
    const SnapshotPtr& current = m_buffer.current();
    const SnapshotPtr previous = m_laidOut.lock();
    if (previous && previous != current && m_preedit.isEmpty()) {
        // Undo and redo of an edit: the same edit the other way, laid out as typing is.
        const auto [prefix, suffix] = previous->sharedEnds(*current);
        const qsizetype removed = previous->length() - prefix - suffix;
        const qsizetype inserted = current->length() - prefix - suffix;
        if (prefix + suffix > 0 || removed + inserted < kIncrementalSwap) {
            applyEdit(prefix, removed, inserted,
                      previous->lineOf(prefix + removed) - previous->lineOf(prefix),
                      current->lineOf(prefix + inserted) - current->lineOf(prefix));
            m_laidOut = current;
            return Edit{prefix, removed, inserted};
        }
    }
    // A whole text undone or redone comes back to a text laid out a moment ago: its layouts are kept
    // for that, not made again. Held weakly, so that a text no step holds any more is not kept for
    // its layouts.
    const SnapshotPtr stashed = m_stash.lock();
    std::unordered_map<qsizetype, Line> reused;
    RowTotals reusedTotals;
    if (stashed && stashed == current) {
        reused = std::move(m_stashed);
        reusedTotals = std::move(m_stashedTotals);
    }
    m_stashed.clear();
    m_stashedTotals = {};
    m_stash.reset();
    if (previous && previous != current && m_preedit.isEmpty()) {
        m_stashed = std::move(m_lines);
        m_stashedTotals = std::move(m_totals);
        m_stash = previous;
    }
    m_lines = std::move(reused);
    m_totals = std::move(reusedTotals);
    m_rowsCorrected = true;
    m_laidOut = current;
    return std::nullopt;
}

void RowLayout::invalidate() {
    // The top is a place in the text, which it keeps when the rows are made again.
    m_lines.clear();
    m_totals = {};
    m_rowsCorrected = true;
    m_laidOut.reset();
    m_stash.reset();
    m_stashed.clear();
    m_stashedTotals = {};
}

void RowLayout::forgetLine(qsizetype line) {
    const auto found = m_lines.find(line);
    if (found == m_lines.end())
        return;
    if (found->second.segments.size() == 1) {
        m_lines.erase(found);
        return;
    }
    for (Segment& segment : found->second.segments) {
        segment.layout.reset();
    }
}

void RowLayout::trimCache(qsizetype top) {
    if (m_lines.size() > kLayoutCacheLimit) {
        // The top's line keeps its parts, laid out as they are shown.
        auto kept = m_lines.extract(m_buffer.current()->lineOf(top));
        m_lines.clear();
        if (!kept.empty())
            m_lines.insert(std::move(kept));
    }
    // Counted each time rather than kept up to date: a few thousand parts at most, once a paint.
    qsizetype laidOut = 0;
    for (const auto& [line, entry] : m_lines)
        if (entry.segments.size() > 1)
            for (const Segment& segment : entry.segments)
                laidOut += segment.layout ? 1 : 0;
    if (laidOut <= kSegmentLayoutLimit)
        return;
    // Rows and heights stay: the parts are laid out again just as they were when they are shown.
    const RowPlace topRow = rowOf(std::clamp<qsizetype>(top, 0, m_buffer.current()->length()));
    for (auto& [line, entry] : m_lines) {
        if (entry.segments.size() == 1)
            continue;
        for (int s = 0; s < int(entry.segments.size()); ++s) {
            const bool nearTop = line == topRow.line && s >= topRow.segment - 2 && s <= topRow.segment + 8;
            if (!nearTop)
                entry.segments[size_t(s)].layout.reset();
        }
    }
}

// Rows

int RowLayout::rowCount(qsizetype line) const {
    return lineAt(line).rows();
}

RowPlace RowLayout::lastRow(qsizetype line) const {
    Line& entry = lineAt(line);
    const int segment = int(entry.segments.size()) - 1;
    return {line, segment, segmentLayout(line, entry, segment).lineCount() - 1};
}

bool RowLayout::isLastRow(RowPlace place) const {
    Line& entry = lineAt(place.line);
    const int segment = int(entry.segments.size()) - 1;
    return place.segment >= segment && place.row >= segmentLayout(place.line, entry, segment).lineCount() - 1;
}

std::optional<RowPlace> RowLayout::nextRow(RowPlace place) const {
    Line& entry = lineAt(place.line);
    if (place.row + 1 < segmentLayout(place.line, entry, place.segment).lineCount())
        return RowPlace{place.line, place.segment, place.row + 1};
    if (place.segment + 1 < int(entry.segments.size()))
        return RowPlace{place.line, place.segment + 1, 0};
    if (place.line + 1 < m_buffer.current()->lineCount())
        return RowPlace{place.line + 1, 0, 0};
    return std::nullopt;
}

std::optional<RowPlace> RowLayout::previousRow(RowPlace place) const {
    if (place.row > 0)
        return RowPlace{place.line, place.segment, place.row - 1};
    if (place.segment > 0) {
        Line& entry = lineAt(place.line);
        return RowPlace{place.line, place.segment - 1,
                        segmentLayout(place.line, entry, place.segment - 1).lineCount() - 1};
    }
    if (place.line > 0)
        return lastRow(place.line - 1);
    return std::nullopt;
}

qreal RowLayout::lineHeight(qsizetype line) const {
    const Line& entry = lineAt(line);
    return segmentTop(entry, int(entry.segments.size()));
}

qreal RowLayout::rowTop(RowPlace place) const {
    const QTextLine row = rowLine(place);
    return segmentTop(lineAt(place.line), place.segment) + row.y();
}

qreal RowLayout::rowHeight(RowPlace place) const {
    return rowLine(place).height();
}

RowPlace RowLayout::rowOf(qsizetype position) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(position);
    Line& entry = lineAt(line);
    const qsizetype lineStart = text.lineStart(line);
    const int segment = laidOutSegmentOf(line, entry, position - lineStart);
    const QTextLayout& layout = segmentLayout(line, entry, segment);
    const QTextLine row =
        layout.lineForTextPosition(columnOf(position, lineStart + entry.segments[size_t(segment)].start));
    return {line, segment, row.isValid() ? row.lineNumber() : layout.lineCount() - 1};
}

RowLayout::Caret RowLayout::caretAt(qsizetype position) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(position);
    Line& entry = lineAt(line);
    const qsizetype lineStart = text.lineStart(line);
    const int segment = laidOutSegmentOf(line, entry, position - lineStart);
    const QTextLayout& layout = segmentLayout(line, entry, segment);
    const int column = columnOf(position, lineStart + entry.segments[size_t(segment)].start);
    QTextLine row = layout.lineForTextPosition(column);
    if (!row.isValid())
        row = layout.lineAt(layout.lineCount() - 1);
    return {{line, segment, row.lineNumber()}, row.cursorToX(column), row.height()};
}

std::optional<std::pair<qreal, qreal>> RowLayout::glyphEdges(qsizetype position) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(position);
    if (position < 0 || position >= text.lineEnd(line))
        return std::nullopt;
    Line& entry = lineAt(line);
    const qsizetype lineStart = text.lineStart(line);
    const int segment = laidOutSegmentOf(line, entry, position - lineStart);
    const int column = int(position - lineStart - entry.segments[size_t(segment)].start);
    const QTextLine row = segmentLayout(line, entry, segment).lineForTextPosition(column);
    if (!row.isValid())
        return std::nullopt;
    const qreal leading = row.cursorToX(column, QTextLine::Leading);
    const qreal trailing = row.cursorToX(column, QTextLine::Trailing);
    return std::pair(std::min(leading, trailing), std::max(leading, trailing));
}

qreal RowLayout::distance(RowPlace from, RowPlace to, qreal limit) const {
    // Down the parts from the one to the other, each laid out as drawing lays it out; a part past the
    // limit is not laid out for it.
    qreal y = -rowLine(from).y();
    for (RowPlace part{from.line, from.segment, 0}; part.line < to.line || part.segment < to.segment;) {
        Line& passed = lineAt(part.line);
        segmentLayout(part.line, passed, part.segment);
        y += passed.segments[size_t(part.segment)].height;
        if (y > limit)
            return y;
        if (part.segment + 1 < int(passed.segments.size()))
            part = {part.line, part.segment + 1, 0};
        else
            part = {part.line + 1, 0, 0};
    }
    return y + rowLine(to).y();
}

RowPlace RowLayout::clamped(RowPlace place) const {
    place.line = std::clamp<qsizetype>(place.line, 0, m_buffer.current()->lineCount() - 1);
    Line& entry = lineAt(place.line);
    place.segment = std::clamp(place.segment, 0, int(entry.segments.size()) - 1);
    place.row = std::clamp(place.row, 0, segmentLayout(place.line, entry, place.segment).lineCount() - 1);
    return place;
}

qsizetype RowLayout::cursorAtX(RowPlace place, qreal x) const {
    const QTextLine row = rowLine(place);
    return m_buffer.current()->lineStart(place.line) +
           lineAt(place.line).segments[size_t(place.segment)].start + row.xToCursor(x);
}

std::pair<qsizetype, qsizetype> RowLayout::rowSpan(RowPlace place) const {
    const QTextLine row = rowLine(place);
    const qsizetype start = m_buffer.current()->lineStart(place.line) +
                            lineAt(place.line).segments[size_t(place.segment)].start + row.textStart();
    return {start, start + row.textLength()};
}

qreal RowLayout::xOf(qsizetype position) const {
    const RowPlace place = rowOf(position);
    const qsizetype segmentStart =
        m_buffer.current()->lineStart(place.line) + lineAt(place.line).segments[size_t(place.segment)].start;
    return rowLine(place).cursorToX(int(position - segmentStart));
}

qsizetype RowLayout::rowEnd(RowPlace place) const {
    const auto [start, end] = rowSpan(place);
    // A row that wraps at a space ends before it, or the caret would show at the start of the next row.
    if (!isLastRow(place) && end > start && m_buffer.current()->at(end - 1).isSpace())
        return end - 1;
    return end;
}

qsizetype RowLayout::positionInRow(RowPlace place, qreal x) const {
    const QTextLine row = rowLine(place);
    const qsizetype segmentStart =
        m_buffer.current()->lineStart(place.line) + lineAt(place.line).segments[size_t(place.segment)].start;
    return std::min(segmentStart + row.xToCursor(x), rowEnd(place));
}

bool RowLayout::isRightToLeft(qsizetype line) const {
    return lineAt(line).rightToLeft;
}

qsizetype RowLayout::wordStepAcrossCuts(qsizetype position, bool forward) const {
    // The word rules look at one character at a time, so a window of the text gives the whole line's
    // step wherever the step ends inside it; a word that runs to the window's edge takes a wider one.
    // Not the parts: a run of ideographs or of letters without a space goes on across every cut.
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(position);
    const qsizetype lineStart = text.lineStart(line);
    const qsizetype lineEnd = text.lineEnd(line);
    for (qsizetype reach = kSegment;; reach *= 4) {
        const qsizetype from = forward ? position : std::max(lineStart, position - reach);
        const qsizetype to = forward ? std::min(lineEnd, position + reach) : position;
        QTextLayout window(text.mid(from, to - from), m_font);
        const int step = forward ? window.nextCursorPosition(0, QTextLayout::SkipWords)
                                 : window.previousCursorPosition(int(to - from), QTextLayout::SkipWords);
        const bool atEdge = forward ? from + step == to && to < lineEnd : step == 0 && from > lineStart;
        if (!atEdge)
            return from + step;
    }
}

qsizetype RowLayout::previousCursorPosition(qsizetype position, QTextLayout::CursorMode mode) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(position);
    const qsizetype lineStart = text.lineStart(line);
    Line& entry = lineAt(line);
    if (mode == QTextLayout::SkipWords && entry.segments.size() > 1)
        return wordStepAcrossCuts(position, false);
    int segment = laidOutSegmentOf(line, entry, position - lineStart);
    // At a cut the step back is the last one of the part before.
    if (segment > 0 && position - lineStart == entry.segments[size_t(segment)].start)
        --segment;
    const qsizetype start = lineStart + entry.segments[size_t(segment)].start;
    return start + segmentLayout(line, entry, segment).previousCursorPosition(int(position - start), mode);
}

qsizetype RowLayout::nextCursorPosition(qsizetype position, QTextLayout::CursorMode mode) const {
    const TextSnapshot& text = *m_buffer.current();
    const qsizetype line = text.lineOf(position);
    const qsizetype lineStart = text.lineStart(line);
    Line& entry = lineAt(line);
    if (mode == QTextLayout::SkipWords && entry.segments.size() > 1)
        return wordStepAcrossCuts(position, true);
    const int segment = laidOutSegmentOf(line, entry, position - lineStart);
    const qsizetype start = lineStart + entry.segments[size_t(segment)].start;
    return start + segmentLayout(line, entry, segment).nextCursorPosition(int(position - start), mode);
}

qreal RowLayout::drawLine(QPainter* painter, qsizetype line, int firstSegment, QPointF origin,
                          qsizetype selectionStart, qsizetype selectionEnd, const QTextCharFormat& selected,
                          const QBrush& highlight, const QRectF& clip) const {
    const TextSnapshot& text = *m_buffer.current();
    Line& entry = lineAt(line);
    const qsizetype lineStart = text.lineStart(line);
    const qsizetype lineEnd = text.lineEnd(line);
    const bool preeditHere = !m_preedit.isEmpty() && text.lineOf(m_preeditPosition) == line;
    qreal y = origin.y();
    for (int s = 0; s < int(entry.segments.size()); ++s) {
        Segment& segment = entry.segments[size_t(s)];
        // Parts above the top are never laid out for drawing: their estimated height places the top.
        const bool aboveTop = s < firstSegment;
        if (aboveTop || (!segment.layout && y + segment.height < clip.top())) {
            y += segment.height;
            continue;
        }
        if (y > clip.bottom() + 1)
            break;
        const QTextLayout& layout = segmentLayout(line, entry, s);
        const qsizetype start = lineStart + segment.start;
        const qsizetype end = start + segment.length;
        QList<QTextLayout::FormatRange> selections;
        const qsizetype from = std::max(selectionStart, start) - start;
        const qsizetype to = std::min(selectionEnd, end) - start;
        if (to > from) {
            qsizetype offset = 0;
            if (preeditHere && segmentOf(entry, m_preeditPosition - lineStart) == s &&
                from >= m_preeditPosition - start)
                offset = m_preedit.size();
            selections << QTextLayout::FormatRange{int(from + offset), int(to - from), selected};
        }
        layout.draw(painter, QPointF(origin.x(), y), selections, clip);
        // A selected break shows as a space's width after the line, so that empty lines show too.
        if (s + 1 == int(entry.segments.size()) && selectionEnd > lineEnd && selectionStart <= lineEnd &&
            line < text.lineCount() - 1) {
            const QTextLine last = layout.lineAt(layout.lineCount() - 1);
            painter->fillRect(QRectF(origin.x() + last.naturalTextWidth(), y + last.y(),
                                     QFontMetricsF(m_font).horizontalAdvance(QLatin1Char(' ')),
                                     last.height()),
                              highlight);
        }
        y += segment.height;
    }
    return segmentTop(entry, int(entry.segments.size()));
}

void RowLayout::drawCaret(QPainter* painter, qsizetype line, QPointF origin, qsizetype position) const {
    Line& entry = lineAt(line);
    const qsizetype lineStart = m_buffer.current()->lineStart(line);
    const int segment = laidOutSegmentOf(line, entry, position - lineStart);
    const QPointF at(origin.x(), origin.y() + segmentTop(entry, segment));
    segmentLayout(line, entry, segment)
        .drawCursor(painter, at, columnOf(position, lineStart + entry.segments[size_t(segment)].start), 1);
}

} // namespace quorin::pane
