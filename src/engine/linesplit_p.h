#pragma once

#include "largearray.h"
#include "quorin/codepage.h"
#include "quorin/dedupe.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorin {

struct LineSpan {
    std::size_t begin;
    std::size_t length;
};

/// The line breaks of a code page as code units, told apart from other units without decoding.
class BreakUnits {
public:
    /// CR and LF as bytes.
    BreakUnits() = default;
    explicit BreakUnits(const LineBreakUnits& units);

    std::size_t unitBytes() const { return m_unitBytes; }
    /// True where CR and LF are the bytes '\r' and '\n'.
    bool areBytes() const { return m_bytes; }
    /// size less a cut code unit at its end.
    std::size_t whole(std::size_t size) const { return size - size % m_unitBytes; }

    std::uint32_t unitAt(const char* at) const {
        std::uint32_t unit = 0;
        std::memcpy(&unit, at, m_unitBytes);
        return unit;
    }
    bool isLineFeed(const char* at) const { return m_hasLf && unitAt(at) == m_lf; }
    bool isBreak(const char* at) const {
        const std::uint32_t unit = unitAt(at);
        return (m_hasCr && unit == m_cr) || (m_hasLf && unit == m_lf);
    }
    /// The breaks, or of them the line feeds, among the whole code units of text.
    std::size_t countBreaks(const char* text, std::size_t size) const;
    std::size_t countLineFeeds(const char* text, std::size_t size) const;

    std::uint32_t cr() const { return m_cr; }
    std::uint32_t lf() const { return m_lf; }
    bool hasCr() const { return m_hasCr; }
    bool hasLf() const { return m_hasLf; }

private:
    std::size_t m_unitBytes = 1;
    std::uint32_t m_cr = '\r', m_lf = '\n';
    bool m_hasCr = true, m_hasLf = true, m_bytes = true;
};

/// The non-empty lines of text, of whole code units, broken at CR LF, CR and LF as breaks has them;
/// on up to threads threads for a large text.
LargeArray<LineSpan> nonEmptyLines(const char* text, std::size_t size, const BreakUnits& breaks,
                                   unsigned threads);

template <class Unit> bool isBreak(Unit c, Breaks breaks = Breaks::CrLfAndParagraphSeparator) {
    if constexpr (sizeof(Unit) == 2)
        return c == u'\n' || c == u'\r' || (c == 0x2029 && breaks == Breaks::CrLfAndParagraphSeparator);
    else
        return c == '\n' || c == '\r';
}

/// The non-empty lines of text, broken at CR LF, CR, LF (and U+2029 in UTF-16 where breaks says so).
template <class Unit>
LargeArray<LineSpan> nonEmptyLines(const Unit* text, std::size_t size,
                                   Breaks breaks = Breaks::CrLfAndParagraphSeparator);

extern template LargeArray<LineSpan> nonEmptyLines(const char*, std::size_t, Breaks);
extern template LargeArray<LineSpan> nonEmptyLines(const char16_t*, std::size_t, Breaks);

/// The same, found on up to threads threads for a large text.
template <class Unit>
LargeArray<LineSpan> nonEmptyLines(const Unit* text, std::size_t size, unsigned threads,
                                   Breaks breaks = Breaks::CrLfAndParagraphSeparator);

extern template LargeArray<LineSpan> nonEmptyLines(const char*, std::size_t, unsigned, Breaks);
extern template LargeArray<LineSpan> nonEmptyLines(const char16_t*, std::size_t, unsigned, Breaks);

/// The number of lines of text broken as nonEmptyLines breaks it, empty ones counted, an empty last
/// line after a final break not.
template <class Unit> std::size_t countLines(const Unit* text, std::size_t size);

extern template std::size_t countLines(const char*, std::size_t);
extern template std::size_t countLines(const char16_t*, std::size_t);

} // namespace quorin
