#pragma once

#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "scratchfile_p.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

/// One record of a run: a line's key, its number in the whole input, its bytes and, in a counted
/// run, the number of lines it stands for.
struct Record {
    std::string_view key;
    std::uint64_t index = 0;
    std::string_view line;
    std::uint64_t count = 1;
};

/// True when a comes before b in a run: by key, then by where the lines stood in the input.
bool recordBefore(const Record& a, const Record& b);

/// What orders the lines of runs whose keys are only the first bytes of their lines' primary keys
/// (prefixKey): the code page and the collation of the lines, whose full sort keys decide where those
/// bytes tie.
struct PrefixOrder {
    CodePage codePage;
    LineCollator collator;
};

/// The full sort keys of lines as a PrefixOrder has them, the keys that order lines in memory; one
/// thread's.
class LineFullKeys {
public:
    explicit LineFullKeys(const PrefixOrder& order);
    ~LineFullKeys();

    /// Replaces out by the text of line that the collator sees: lines one text once folded are equal.
    void fold(std::string_view line, std::u16string& out);
    /// Replaces out by the full sort key of a line's folded text.
    void keyOf(std::u16string_view folded, std::string& out);

private:
    struct Folder;
    std::unique_ptr<Folder> m_folder;
    LineCollator m_collator;
};

/// A record of a run where a merge of a range of keys may begin reading: its key, where it begins in
/// the file, and how many records come before it.
struct RunMark {
    std::string key;
    std::uint64_t offset = 0;
    std::uint64_t before = 0;
};

/// Records written to a scratch file, how many there are and their bytes, whether they hold their
/// counts, and marks in key order a few KiB apart.
struct Run {
    std::shared_ptr<ScratchFile> file;
    std::uint64_t records = 0;
    bool counted = false;
    std::uint64_t bytes = 0;
    std::shared_ptr<const std::vector<RunMark>> marks = nullptr;
    /// Where the keys are prefixes of primary keys, what orders lines whose prefixes tie.
    std::shared_ptr<const PrefixOrder> prefixed = nullptr;
};

/// Records formatted as a RunWriter formats them, on any thread, for RunWriter::append to write in
/// order: a piece of a run made on several threads at once.
class RunPiece {
public:
    explicit RunPiece(bool counted = false)
        : m_counted(counted) {}

    void add(std::string_view key, std::uint64_t index, std::string_view line, std::uint64_t count = 1);
    /// Takes no room back: the piece is made again in the same.
    void clear();

private:
    friend class RunWriter;
    // Left uninitialised, as a writer's buffer: every byte of it is written before it is read.
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_size = 0, m_capacity = 0;
    std::vector<RunMark> m_marks; // where in the piece, and records before in the piece
    std::uint64_t m_records = 0, m_nextMark = 0;
    bool m_counted;
};

/// Writes records, in the order given, to a new scratch file in directory: each is its key's and its
/// line's length (32 bits each), its index (64 bits), in a counted run its count (64 bits), the key
/// and the line, in the machine's order. Plain runs leave the count out: most runs need none.
class RunWriter {
public:
    explicit RunWriter(const std::string& directory, bool counted = false);

    void add(std::string_view key, std::uint64_t index, std::string_view line, std::uint64_t count = 1);
    /// Writes the records of piece, made as counted as this writer's, after those before.
    void append(const RunPiece& piece);
    /// The run as written; the writer takes no more records.
    Run finish();

private:
    void flush();

    std::shared_ptr<ScratchFile> m_file;
    // Left uninitialised: a small run touches only what it fills.
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity, m_used = 0;
    std::uint64_t m_records = 0;
    bool m_counted;
    std::uint64_t m_written = 0, m_nextMark = 0;
    std::vector<RunMark> m_marks;
};

/// Reads the records of a run back, bufferSize bytes of it at a time.
class RunReader {
public:
    RunReader(const Run& run, std::size_t bufferSize);
    /// Reads from mark on.
    RunReader(const Run& run, std::size_t bufferSize, const RunMark& mark);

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
    std::size_t m_header;
};

} // namespace quorin
