#include "linesplit_p.h"

#include "threads_p.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace quorin {

namespace {

// The non-empty lines of a text of size units, gathered as their breaks are found.
class LineCollector {
public:
    explicit LineCollector(std::size_t size) {
        // Reserving generously costs address space only; pages are touched as lines are found.
        m_lines.reserve(size / 24 + 16);
    }
    // A break from at up to next ends the line before it; the next line starts at next.
    void breakAt(std::size_t at, std::size_t next) {
        if (at > start)
            m_lines.push_back({start, at - start});
        start = next;
    }
    LargeArray<LineSpan> finish(std::size_t size) {
        if (size > start)
            m_lines.push_back({start, size - start});
        return std::move(m_lines);
    }
    std::size_t start = 0; ///< where the line being read began

private:
    LargeArray<LineSpan> m_lines;
};

// The non-empty lines of bytes broken at the bytes cr and lf, and at cr followed by lf.
LargeArray<LineSpan> byteLines(const char* text, std::size_t size, char crByte, char lfByte) {
    LineCollector lines(size);
    std::size_t& start = lines.start;
    auto lineEnds = [&](std::size_t breakAt) {
        const bool crLf = text[breakAt] == crByte && breakAt + 1 < size && text[breakAt + 1] == lfByte;
        lines.breakAt(breakAt, breakAt + (crLf ? 2 : 1));
    };
    // memchr scans far faster than a loop of ours; CR alone is rare, so it is looked for per line.
    while (start < size) {
        const void* lf = std::memchr(text + start, lfByte, size - start);
        const std::size_t lineFeed =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text) : size;
        while (start < lineFeed) {
            const void* cr = std::memchr(text + start, crByte, lineFeed - start);
            if (!cr)
                break;
            lineEnds(static_cast<std::size_t>(static_cast<const char*>(cr) - text));
        }
        if (start > lineFeed) // a CR LF pair ended the line
            continue;
        if (lineFeed == size)
            break;
        lineEnds(lineFeed);
    }
    return lines.finish(size);
}

} // namespace

template <class Unit> LargeArray<LineSpan> nonEmptyLines(const Unit* text, std::size_t size, Breaks breaks) {
    if constexpr (sizeof(Unit) == 1) {
        return byteLines(text, size, '\r', '\n');
    } else {
        LineCollector lines(size);
        for (std::size_t i = 0; i < size; ++i) {
            const Unit c = text[i];
            // Every break character is at most U+2029 and the common case is far above '\r'.
            if ((c > Unit('\r') && c != Unit(0x2029)) || !isBreak(c, breaks))
                continue;
            const bool crLf = c == Unit('\r') && i + 1 < size && text[i + 1] == Unit('\n');
            lines.breakAt(i, i + (crLf ? 2 : 1));
            i = lines.start - 1;
        }
        return lines.finish(size);
    }
}

template LargeArray<LineSpan> nonEmptyLines(const char*, std::size_t, Breaks);
template LargeArray<LineSpan> nonEmptyLines(const char16_t*, std::size_t, Breaks);

namespace {

// The lines of a text of size bytes found piece by piece on the arena's threads, split(from, to)
// giving those of one piece from its start: each piece after the first starts where lineStarts says a
// line feed ends the unit before it, so no line and no CR LF is cut. Each piece's lines are then
// copied to their place in parallel too, so that their pages are first touched on many threads.
template <class LineStarts, class Split>
LargeArray<LineSpan> linesInPieces(std::size_t size, std::size_t unit, unsigned threads,
                                   LineStarts&& lineStarts, Split&& split) {
    constexpr std::size_t kMinPiece = std::size_t(1) << 18;
    const std::size_t pieces = std::min<std::size_t>(std::size_t(4) * threads, size / kMinPiece);
    if (threads < 2 || pieces < 2)
        return split(std::size_t(0), size);
    const std::size_t end = size - size % unit;
    std::vector<std::size_t> cuts(pieces + 1, size);
    cuts[0] = 0;
    for (std::size_t p = 1; p < pieces; ++p) {
        std::size_t at = std::max(cuts[p - 1], (size / pieces * p) / unit * unit);
        while (at < end && (at == 0 || !lineStarts(at)))
            at += unit;
        // No line starts further on: the rest, with a cut code unit at its end, is one piece.
        cuts[p] = at < end ? at : size;
    }
    cuts[pieces] = size;
    std::vector<LargeArray<LineSpan>> found(pieces);
    forEachPiece(pieces, [&](std::size_t p) {
        if (cuts[p + 1] > cuts[p])
            found[p] = split(cuts[p], cuts[p + 1]);
    });
    std::vector<std::size_t> starts(pieces + 1, 0);
    for (std::size_t p = 0; p < pieces; ++p)
        starts[p + 1] = starts[p] + found[p].size();
    LargeArray<LineSpan> lines = uninitialisedLargeArray<LineSpan>(starts[pieces]);
    forEachPiece(pieces, [&](std::size_t p) {
        LineSpan* to = lines.data() + starts[p];
        for (const LineSpan line : found[p])
            *to++ = {line.begin + cuts[p], line.length};
        found[p] = {};
    });
    return lines;
}

} // namespace

template <class Unit>
LargeArray<LineSpan> nonEmptyLines(const Unit* text, std::size_t size, unsigned threads, Breaks breaks) {
    return linesInPieces(
        size, 1, threads, [&](std::size_t at) { return text[at - 1] == Unit('\n'); },
        [&](std::size_t from, std::size_t to) { return nonEmptyLines(text + from, to - from, breaks); });
}

template LargeArray<LineSpan> nonEmptyLines(const char*, std::size_t, unsigned, Breaks);
template LargeArray<LineSpan> nonEmptyLines(const char16_t*, std::size_t, unsigned, Breaks);

BreakUnits::BreakUnits(const LineBreakUnits& units)
    : m_unitBytes(static_cast<std::size_t>(std::clamp(units.unitBytes, 1, 4)))
    , m_hasCr(units.cr.size() == units.unitBytes)
    , m_hasLf(units.lf.size() == units.unitBytes) {
    m_cr = m_hasCr ? unitAt(units.cr.constData()) : 0;
    m_lf = m_hasLf ? unitAt(units.lf.constData()) : 0;
    m_bytes = m_unitBytes == 1 && m_hasCr && m_hasLf && m_cr == '\r' && m_lf == '\n';
}

namespace {

// How many of the whole units of text are a or b (where there is one).
template <class Unit>
std::size_t countUnits(const char* text, std::size_t size, std::uint32_t a, bool hasA, std::uint32_t b,
                       bool hasB) {
    std::size_t count = 0;
    const auto first = static_cast<Unit>(a), second = static_cast<Unit>(b);
    for (std::size_t i = 0; i + sizeof(Unit) <= size; i += sizeof(Unit)) {
        Unit unit;
        std::memcpy(&unit, text + i, sizeof(Unit));
        count += static_cast<std::size_t>((hasA && unit == first) + (hasB && unit == second));
    }
    return count;
}

std::size_t countUnits(const char* text, std::size_t size, std::size_t unitBytes, std::uint32_t a, bool hasA,
                       std::uint32_t b, bool hasB) {
    switch (unitBytes) {
    case 2:
        return countUnits<std::uint16_t>(text, size, a, hasA, b, hasB);
    case 4:
        return countUnits<std::uint32_t>(text, size, a, hasA, b, hasB);
    default:
        return countUnits<std::uint8_t>(text, size, a, hasA, b, hasB);
    }
}

} // namespace

std::size_t BreakUnits::countBreaks(const char* text, std::size_t size) const {
    if (m_bytes)
        return static_cast<std::size_t>(
            std::count_if(text, text + size, [](char c) { return c == '\n' || c == '\r'; }));
    return countUnits(text, size, m_unitBytes, m_cr, m_hasCr, m_lf, m_hasLf);
}

std::size_t BreakUnits::countLineFeeds(const char* text, std::size_t size) const {
    if (m_bytes)
        return static_cast<std::size_t>(std::count(text, text + size, '\n'));
    return countUnits(text, size, m_unitBytes, m_lf, m_hasLf, 0, false);
}

namespace {

// The lines of code units of type Unit, found as nonEmptyLines finds them in bytes.
template <class Unit>
LargeArray<LineSpan> unitLines(const char* text, std::size_t size, const BreakUnits& breaks) {
    LineCollector lines(size);
    constexpr std::size_t kUnit = sizeof(Unit);
    const std::size_t end = breaks.whole(size);
    auto unitAt = [&](std::size_t i) {
        Unit unit;
        std::memcpy(&unit, text + i, kUnit);
        return unit;
    };
    const auto cr = static_cast<Unit>(breaks.cr()), lf = static_cast<Unit>(breaks.lf());
    const bool hasCr = breaks.hasCr(), hasLf = breaks.hasLf();
    for (std::size_t i = 0; i < end; i += kUnit) {
        const Unit unit = unitAt(i);
        const bool isCr = hasCr && unit == cr;
        if (!isCr && !(hasLf && unit == lf))
            continue;
        const bool crLf = isCr && i + kUnit < end && hasLf && unitAt(i + kUnit) == lf;
        lines.breakAt(i, i + (crLf ? 2 : 1) * kUnit);
        i = lines.start - kUnit;
    }
    return lines.finish(size);
}

LargeArray<LineSpan> unitLines(const char* text, std::size_t size, const BreakUnits& breaks) {
    switch (breaks.unitBytes()) {
    case 2:
        return unitLines<std::uint16_t>(text, size, breaks);
    case 4:
        return unitLines<std::uint32_t>(text, size, breaks);
    default:
        // Single-byte code pages such as EBCDIC have both breaks, found as in bytes of ASCII.
        if (breaks.hasCr() && breaks.hasLf())
            return byteLines(text, size, static_cast<char>(breaks.cr()), static_cast<char>(breaks.lf()));
        return unitLines<std::uint8_t>(text, size, breaks);
    }
}

} // namespace

LargeArray<LineSpan> nonEmptyLines(const char* text, std::size_t size, const BreakUnits& breaks,
                                   unsigned threads) {
    if (breaks.areBytes())
        return nonEmptyLines(text, size, threads);
    const std::size_t unit = breaks.unitBytes();
    return linesInPieces(
        size, unit, threads, [&](std::size_t at) { return breaks.isLineFeed(text + at - unit); },
        [&](std::size_t from, std::size_t to) { return unitLines(text + from, to - from, breaks); });
}

template <class Unit> std::size_t countLines(const Unit* units, std::size_t size) {
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (!isBreak(units[i]))
            continue;
        ++count;
        if (units[i] == Unit('\r') && i + 1 < size && units[i + 1] == Unit('\n'))
            ++i;
        start = i + 1;
    }
    return count + (size > start ? 1 : 0);
}

template std::size_t countLines(const char*, std::size_t);
template std::size_t countLines(const char16_t*, std::size_t);

} // namespace quorin
