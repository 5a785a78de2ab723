#pragma once

#include "quorin/collation.h"

#include <string>
#include <string_view>

#include <unicode/ucol.h>

namespace quorin {

struct LineCollator::Impl {
    UCollator* collator = nullptr;
    ~Impl() { ucol_close(collator); }
};

/// Full case folding of text into out (replacing its content).
void foldCase(std::u16string_view text, std::u16string& out);

/// The collation of an already folded pair of lines.
inline int compareFolded(const UCollator* collator, std::u16string_view a, std::u16string_view b) {
    return ucol_strcoll(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                        static_cast<int32_t>(b.size()));
}

} // namespace quorin
