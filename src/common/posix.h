#pragma once

#include <cerrno>

namespace quorin {

/// What call() gives, called again for as long as a signal interrupts it (-1 with EINTR).
template <class Call> auto retryOnInterrupt(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

} // namespace quorin
