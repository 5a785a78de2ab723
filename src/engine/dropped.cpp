#include "dropped_p.h"

#include "refill.h"
#include "scratchfile_p.h"
#include "threads_p.h"

#include <algorithm>
#include <cstring>

namespace quorin {

void writeDroppedLines(const char* text, std::size_t size, WrittenLines& written, const ByteSink& sink) {
    // In input order already where the lines were written so; else sorted on the arena's threads.
    if (!std::is_sorted(written.begin(), written.end()))
        parallelSort(written.begin(), written.end());
    std::size_t at = 0;
    // What lies between two written lines is dropped as it stands, breaks and empty lines included.
    for (const auto& [begin, length] : written) {
        if (begin > at)
            sink(text + at, begin - at);
        at = begin + length;
        if (at < size)
            at += text[at] == '\r' && at + 1 < size && text[at + 1] == '\n' ? 2 : 1;
    }
    if (at < size)
        sink(text + at, size - at);
}

DroppedOfCopy::DroppedOfCopy(const ScratchFile& copy, const ByteSink& sink)
    : m_copy(copy)
    , m_sink(sink)
    , m_buffer(std::size_t(1) << 20) {}

bool DroppedOfCopy::next(std::string_view& line, std::string_view& withBreak) {
    auto source = [&](char* buffer, std::size_t size) {
        const std::size_t got = m_copy.read(buffer, size, m_offset);
        m_offset += got;
        return got;
    };
    for (;;) {
        const char* from = m_buffer.data() + m_at;
        const char* end = m_buffer.data() + m_end;
        const char* stop = from;
        while (stop < end && *stop != '\n' && *stop != '\r')
            ++stop;
        // A CR at the end of what has been read may be the first half of a CR LF.
        const bool complete = stop < end && (*stop == '\n' || stop + 1 < end || m_ended);
        if (complete || (m_ended && m_at < m_end)) {
            std::size_t next = static_cast<std::size_t>(stop - m_buffer.data());
            if (next < m_end)
                next += *stop == '\r' && stop + 1 < end && stop[1] == '\n' ? 2 : 1;
            line = {from, static_cast<std::size_t>(stop - from)};
            withBreak = {from, next - m_at};
            m_at = next;
            return true;
        }
        if (m_ended)
            return false;
        m_ended = refill(m_buffer, m_at, m_end, source) == 0;
    }
}

void DroppedOfCopy::written(std::uint64_t place) {
    std::string_view line, withBreak;
    while (next(line, withBreak)) {
        if (!line.empty() && m_place++ == place)
            return;
        m_sink(withBreak.data(), withBreak.size());
    }
}

void DroppedOfCopy::finish() {
    std::string_view line, withBreak;
    while (next(line, withBreak))
        m_sink(withBreak.data(), withBreak.size());
}

} // namespace quorin
