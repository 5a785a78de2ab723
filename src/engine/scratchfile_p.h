#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorin {

/// The descriptors the process may still open, by its soft limit and those open now.
std::size_t freeDescriptors();

/// A file for the engine's own use that has no name from the moment it is made, so that nothing is
/// left behind however the program ends. Throws UserError naming the directory and the system's reason.
class ScratchFile {
public:
    /// Makes the file in directory (the system's bytes), readable and writable by its owner only.
    explicit ScratchFile(const std::string& directory);
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();

    /// Appends size bytes of data.
    void write(const char* data, std::size_t size);
    /// Reads up to size bytes from offset into data and returns how many; 0 past the end.
    std::size_t read(char* data, std::size_t size, std::uint64_t offset) const;

private:
    int m_fd = -1;
    std::string m_directory;
};

} // namespace quorin
