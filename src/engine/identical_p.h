#pragma once

#include "largearray_p.h"
#include "linesplit_p.h"

#include <cstdint>

namespace quorin {

/// The indexes, in order, of the lines that have no byte-identical copy before them.
template <class Unit>
LargeArray<std::uint32_t> firstOfIdentical(const Unit* text, const LargeArray<LineSpan>& lines);

extern template LargeArray<std::uint32_t> firstOfIdentical(const char*, const LargeArray<LineSpan>&);
extern template LargeArray<std::uint32_t> firstOfIdentical(const char16_t*, const LargeArray<LineSpan>&);

} // namespace quorin
