#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quorin::cli {

/// The open descriptor of this process that name stands for: /dev/stdin, /dev/stdout, /dev/stderr,
/// /dev/fd/N, /proc/self/fd/N and /proc/PID/fd/N of this process, or a symbolic link to one of them;
/// none for any other name, and where that descriptor is not open.
std::optional<int> ownDescriptorNamed(const std::string& name);

/// Writes size bytes at data to descriptor as they come, at its own place (so at the end where it
/// appends); throws UserError naming name, as it was given, where a write fails.
void writeToDescriptor(int descriptor, const std::string& name, const char* data, std::size_t size);

} // namespace quorin::cli
