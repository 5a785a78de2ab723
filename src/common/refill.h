#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

namespace quorin {

/// Keeps the bytes of buffer not yet taken (from at to end) by moving them to its front, and reads
/// more after them from source, the buffer doubled where they fill it (a line longer than it).
/// Returns what source gave: 0 at its end.
template <class Source>
std::size_t refill(std::vector<char>& buffer, std::size_t& at, std::size_t& end, Source& source) {
    std::memmove(buffer.data(), buffer.data() + at, end - at);
    end -= at;
    at = 0;
    if (end == buffer.size())
        buffer.resize(buffer.size() * 2);
    const std::size_t got = source(buffer.data() + end, buffer.size() - end);
    end += got;
    return got;
}

} // namespace quorin
