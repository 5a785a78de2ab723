#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>

#include "quorin/codepage.h"
#include "quorin/textfile.h"

namespace quorin::cli {

/// The file name for a name given on the command line, whose bytes need be valid in no encoding.
quorin::FileName nativeName(const std::string& name);

// The inputs one after the other, joined line to line, so that a file without a final break does
// not run into the next.
class JoinedInputs {
public:
    /// Reads the named inputs, "-" for standard input, as bytes of codePage whose records end with a
    /// line break, or with NUL where zeroTerminated.
    JoinedInputs(const std::vector<std::string>& names, const quorin::CodePage& codePage,
                 bool zeroTerminated = false);

    ~JoinedInputs();
    JoinedInputs(const JoinedInputs&) = delete;
    JoinedInputs& operator=(const JoinedInputs&) = delete;

    /// Up to size bytes of the inputs into buffer, 0 at the end of the last; throws UserError.
    std::size_t read(char* buffer, std::size_t size);

    /// Where the input is one regular file, a reader of the bytes read would give, at any place and
    /// on any thread, in place of read; else none. Opens the file; none where that fails, so that
    /// read tells why.
    std::function<std::size_t(char* buffer, std::size_t size, std::uint64_t offset)> readerAt();

    /// The input that a byte read so far came from: its name, and where its bytes begin and end among
    /// all that read gives (end unknown, the largest number, while it is the last one begun).
    struct Origin {
        const std::string* name = nullptr;
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
    };
    /// The origin of the byte at offset, counted from the first byte read.
    Origin originOf(std::uint64_t offset) const;

private:
    void open(const std::string& name);
    static std::size_t readStandardInput(char* buffer, std::size_t size);

    const std::vector<std::string>& m_names;
    const QByteArray m_lf, m_cr;
    std::size_t m_next = 0;
    std::unique_ptr<quorin::FileReader> m_file;
    bool m_open = false;
    QByteArray m_tail;
    std::uint64_t m_given = 0;                                   // bytes read gave so far
    std::vector<std::pair<std::uint64_t, std::size_t>> m_begins; // where each input begun starts
    int m_positioned = -1;                                       // the descriptor readerAt reads
};

} // namespace quorin::cli
