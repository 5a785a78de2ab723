#pragma once

#include "largearray.h"
#include "linesplit_p.h"

#include <cstdint>

namespace quorin {

/// The indexes, in order, of the lines that have no byte-identical copy before them, found on up to
/// threads threads; where copies and lasts are given (one entry per line), copies[first] becomes the
/// number of lines identical to each first, itself included, and lasts[first] the last of them.
template <class Unit>
LargeArray<std::uint32_t> firstOfIdentical(const Unit* text, const LargeArray<LineSpan>& lines,
                                           unsigned threads, std::uint32_t* copies = nullptr,
                                           std::uint32_t* lasts = nullptr);

extern template LargeArray<std::uint32_t> firstOfIdentical(const char*, const LargeArray<LineSpan>&, unsigned,
                                                           std::uint32_t*, std::uint32_t*);
extern template LargeArray<std::uint32_t> firstOfIdentical(const char16_t*, const LargeArray<LineSpan>&,
                                                           unsigned, std::uint32_t*, std::uint32_t*);

} // namespace quorin
