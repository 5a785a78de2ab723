#pragma once

#include "largearray.h"
#include "linesplit_p.h"
#include "quorin/dedupe.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin {

class ScratchFile;

/// Where the lines written stand in the input: each one's first byte and length.
using WrittenLines = std::vector<std::pair<std::size_t, std::size_t>>;

/// Hands to sink, in input order and each with its own break (CR LF, CR or LF), every line of the
/// size bytes at text that was not written: empty lines, and non-empty lines that are none of
/// written (their offsets and lengths, in any order; sorted here).
void writeDroppedLines(const char* text, std::size_t size, WrittenLines& written, const ByteSink& sink);

/// The same where the lines written are those of lines that kept names, in any order: no list of
/// their places is gathered for it.
void writeDroppedLines(const char* text, std::size_t size, const LargeArray<LineSpan>& lines,
                       const LargeArray<std::uint32_t>& kept, const ByteSink& sink);

/// The same for an input kept in a scratch file, where the lines written are given by their places
/// among the non-empty lines (from 0), in increasing order.
class DroppedOfCopy {
public:
    DroppedOfCopy(const ScratchFile& copy, const ByteSink& sink);

    /// Hands over the lines before the non-empty line of place, which was written, and passes it over.
    void written(std::uint64_t place);
    /// Hands over every line after the last one written.
    void finish();

private:
    // The next line with its break; false at the end of the copy.
    bool next(std::string_view& line, std::string_view& withBreak);

    const ScratchFile& m_copy;
    const ByteSink& m_sink;
    std::vector<char> m_buffer;
    std::size_t m_at = 0, m_end = 0;
    std::uint64_t m_offset = 0;
    bool m_ended = false;
    std::uint64_t m_place = 0; // of the next non-empty line
};

} // namespace quorin
