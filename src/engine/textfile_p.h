#pragma once

namespace quorin {

/// Makes the replacement of a file find its own open files in folder instead of /proc/self/fd/, for a
/// test of a system where they have no names.
void setDescriptorFolder(const char* folder);

} // namespace quorin
