#pragma once

#include "sortkeys_p.h"

#include <cstddef>

namespace quorin {

/// Orders one run of records whose primary key prefixes tie and marks the later of equal lines kDropped.
template <class Unit> void orderRun(SortRecord* run, std::size_t size, KeyBuilder<Unit>& builder);

extern template void orderRun(SortRecord*, std::size_t, KeyBuilder<char>&);
extern template void orderRun(SortRecord*, std::size_t, KeyBuilder<char16_t>&);

} // namespace quorin
