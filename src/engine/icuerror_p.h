#pragma once

#include <unicode/utypes.h>

namespace quorin {

/// Throws UserError "<what>: <ICU's name of status>"; every ICU failure of the engine ends here.
[[noreturn]] void throwIcuError(UErrorCode status, const char* what);

/// Throws as throwIcuError when status is a failure.
inline void throwIfFailed(UErrorCode status, const char* what = "Collation failed") {
    if (U_FAILURE(status))
        throwIcuError(status, what);
}

} // namespace quorin
