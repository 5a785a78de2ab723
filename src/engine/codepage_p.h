#pragma once

#include "quorin/codepage.h"

#include <unicode/ucnv.h>

namespace quorin {

struct CodePage::Impl {
    UConverter* decoder = nullptr;
    UConverter* encoder = nullptr;
    // Read by the converters' callbacks, which are given this object as their context.
    bool asciiCompatible = false;
    ~Impl() {
        ucnv_close(decoder);
        ucnv_close(encoder);
    }
};

} // namespace quorin
