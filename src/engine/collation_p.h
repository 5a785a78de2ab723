#pragma once

#include "fold_p.h"
#include "icuerror_p.h"
#include "quorin/collation.h"

#include <string>
#include <string_view>

#include <unicode/ucol.h>

namespace quorin {

struct LineCollator::Impl {
    UCollator* collator = nullptr;
    LineEquivalence equivalence;
    NumberOrder numbers = NumberOrder::ByDigits;
    CaseFolding folding = CaseFolding::Default;
    ~Impl() { ucol_close(collator); }
};

/// The ICU collator of a LineCollator, for the engine's own sort keys.
struct LineCollatorAccess {
    static UCollator* collator(const LineCollator& lineCollator) { return lineCollator.m_impl->collator; }
    /// The case folding of its locale.
    static CaseFolding folding(const LineCollator& lineCollator) { return lineCollator.m_impl->folding; }
    /// True where the table of single characters' primary weights can give the primary keys of
    /// lines: not where runs of digits are weighed as numbers, where building it would be wasted.
    static bool weighsCharacters(const LineCollator& lineCollator) {
        return lineCollator.m_impl->numbers == NumberOrder::ByDigits;
    }
    /// True where the equality keys are the sort keys: where a level below the first is ignored, as
    /// accents are, and canonical decomposition alone no longer says which lines are one.
    static bool equalsBySortKey(const LineCollator& lineCollator) {
        return lineCollator.m_impl->equivalence.ignoreAccents;
    }
};

/// Appends to out the sort key (without its terminating zero byte) of an already folded line.
void appendKeyOfFolded(const UCollator* collator, std::u16string_view folded, std::string& out);

} // namespace quorin
