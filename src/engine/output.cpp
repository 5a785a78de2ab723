#include "output_p.h"

namespace quorin {

void writeLines(const char* text, const LargeArray<LineSpan>& lines, const std::vector<std::uint32_t>& kept,
                QByteArrayView lineBreak, const ByteSink& sink) {
    // A buffer that is reused keeps the output from touching fresh memory for the whole result.
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> buffer;
    buffer.reserve(kChunk);
    for (std::uint32_t k : kept) {
        const LineSpan line = lines[k];
        if (buffer.size() + line.length + static_cast<std::size_t>(lineBreak.size()) > kChunk &&
            !buffer.empty()) {
            sink(buffer.data(), buffer.size());
            buffer.clear();
        }
        if (line.length >= kChunk) {
            sink(text + line.begin, line.length);
        } else {
            buffer.insert(buffer.end(), text + line.begin, text + line.begin + line.length);
        }
        buffer.insert(buffer.end(), lineBreak.begin(), lineBreak.end());
    }
    if (!buffer.empty())
        sink(buffer.data(), buffer.size());
}

} // namespace quorin
