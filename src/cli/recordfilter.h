#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>

#include "joinedinputs.h"

#include "quorin/codepage.h"
#include "quorin/dedupe.h"

namespace quorin::cli {

/// How records are told apart and what of them counts.
struct RecordSettings {
    bool zeroTerminated = false; ///< records end with NUL, not with a line break
    bool trim = false;           ///< white space at both ends of a record is dropped
};

/// The bytes of a source with its records made into the lines the engine reads: trimmed where asked,
/// and NUL-terminated records made into lines (a line feed inside one held as NUL until sink() turns
/// it back). codePage must be ASCII-compatible.
class RecordFilter {
public:
    /// origin, where given, tells the input of each record for a failure to name.
    RecordFilter(quorin::ByteSource source, const quorin::CodePage& codePage, RecordSettings settings,
                 const JoinedInputs* origin = nullptr);

    /// Up to size bytes into buffer, 0 at the end; throws UserError as the source does, and Failure
    /// naming the input and the record where a NUL-terminated record holds a carriage return.
    std::size_t read(char* buffer, std::size_t size);

    /// The sink for what the engine writes of such lines: the records as they were, each ended by
    /// NUL where they are NUL-terminated.
    static quorin::ByteSink sink(const quorin::ByteSink& output, RecordSettings settings);

private:
    bool fill();
    void countRecordAt(std::uint64_t offset);
    [[noreturn]] void refuseCarriageReturn() const;
    void takeRecords();
    std::size_t trimmedStart(const char* begin, const char* end) const;
    std::size_t trimmedEnd(const char* begin, const char* end) const;

    quorin::ByteSource m_source;
    const quorin::CodePage& m_codePage;
    RecordSettings m_settings;
    std::vector<QByteArray> m_spaces; // the bytes of each white space character beyond ASCII
    std::vector<char> m_in;
    std::size_t m_at = 0, m_end = 0;
    bool m_ended = false;
    std::string m_out;
    std::size_t m_outAt = 0;
    const JoinedInputs* m_origin;
    std::uint64_t m_offset = 0; // of m_in's first byte among the source's
    JoinedInputs::Origin m_input;
    std::uint64_t m_recordsBefore = 0; // in the input of the record at hand
};

} // namespace quorin::cli
