#pragma once

namespace quorin::cli {

/// Raises the process's soft limit of open files to its hard limit: past memory, each sorted run
/// and each list of a merge holds a file open, and the fewer there may be, the more passes it takes.
void raiseOpenFileLimit();

} // namespace quorin::cli
