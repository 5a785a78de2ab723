#pragma once

#include "quorin/codepage.h"

#include <unicode/ucnv.h>

namespace quorin {

struct CodePage::Impl {
    UConverter* decoder = nullptr;
    UConverter* encoder = nullptr;
    ~Impl() {
        ucnv_close(decoder);
        ucnv_close(encoder);
    }
};

} // namespace quorin
