#pragma once

#include "largearray.h"
#include "quorin/dedupe.h"

#include <cstddef>

namespace quorin {

struct LineSpan {
    std::size_t begin;
    std::size_t length;
};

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

/// The same, found on up to two threads for a large text.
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
