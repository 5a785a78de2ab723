#pragma once

#include "largearray.h"
#include "linesplit_p.h"

#include <cstdint>

namespace quorin {

/// The indexes, in order, of the lines that have no byte-identical copy before them, found on up to
/// two threads.
template <class Unit>
LargeArray<std::uint32_t> firstOfIdentical(const Unit* text, const LargeArray<LineSpan>& lines,
                                           unsigned threads);

extern template LargeArray<std::uint32_t> firstOfIdentical(const char*, const LargeArray<LineSpan>&,
                                                           unsigned);
extern template LargeArray<std::uint32_t> firstOfIdentical(const char16_t*, const LargeArray<LineSpan>&,
                                                           unsigned);

} // namespace quorin
