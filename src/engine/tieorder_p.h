#pragma once

#include "sortkeys_p.h"

#include <cstddef>

namespace quorin {

/// Orders one run of records whose primary key prefixes tie and marks the later of equal lines kDropped.
template <class Unit> void orderRun(SortRecord* run, std::size_t size, KeyBuilder<Unit>& builder);

/// The same on the arena's threads where the run is large, the thread in slot k using builders[k] of
/// threads (one builder: only the caller's thread).
template <class Unit>
void orderRunInParallel(SortRecord* run, std::size_t size, KeyBuilder<Unit>* builders, unsigned threads);

extern template void orderRun(SortRecord*, std::size_t, KeyBuilder<char>&);
extern template void orderRun(SortRecord*, std::size_t, KeyBuilder<char16_t>&);
extern template void orderRunInParallel(SortRecord*, std::size_t, KeyBuilder<char>*, unsigned);
extern template void orderRunInParallel(SortRecord*, std::size_t, KeyBuilder<char16_t>*, unsigned);

} // namespace quorin
