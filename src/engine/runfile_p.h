#pragma once

#include "scratchfile_p.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

/// One record of a run: a line's key, its number in the whole input and its bytes.
struct Record {
    std::string_view key;
    std::uint64_t index = 0;
    std::string_view line;
};

/// True when a comes before b in a run: by key, then by where the lines stood in the input.
bool recordBefore(const Record& a, const Record& b);

/// Records written to a scratch file, and how many there are.
struct Run {
    std::shared_ptr<ScratchFile> file;
    std::uint64_t records = 0;
};

/// Writes records, in the order given, to a new scratch file in directory: each is its key's and its
/// line's length (32 bits each), its index (64 bits), the key and the line, in the machine's order.
class RunWriter {
public:
    explicit RunWriter(const std::string& directory);

    void add(std::string_view key, std::uint64_t index, std::string_view line);
    /// The run as written; the writer takes no more records.
    Run finish();

private:
    void flush();

    std::shared_ptr<ScratchFile> m_file;
    // Left uninitialised: a small run touches only what it fills.
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity, m_used = 0;
    std::uint64_t m_records = 0;
};

/// Reads the records of a run back, bufferSize bytes of it at a time.
class RunReader {
public:
    RunReader(const Run& run, std::size_t bufferSize);

    /// The next record, valid until the next call; false at the end of the run. Throws UserError
    /// when the file ends before its records do.
    bool next(Record& record);

private:
    void fill(std::size_t need);

    std::shared_ptr<ScratchFile> m_file;
    std::uint64_t m_left;
    std::uint64_t m_offset = 0;
    std::vector<char> m_buffer;
    std::size_t m_pos = 0, m_end = 0;
};

} // namespace quorin
