#include "filelimit.h"

#include <sys/resource.h>

namespace quorin::cli {

void raiseOpenFileLimit() {
    rlimit limit{};
    // Where it cannot be raised, the engine works within what there is.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace quorin::cli
