#include "output_p.h"

namespace quorin {

void writeLines(const char* text, const LargeArray<LineSpan>& lines, const std::vector<std::uint32_t>& kept,
                QByteArrayView lineBreak, const ByteSink& sink) {
    // A buffer that is reused keeps the output from touching fresh memory for the whole result.
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> buffer;
    buffer.reserve(kChunk);
    // The kept lines lie anywhere in the text, in sorted order: spans and bytes are fetched ahead.
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i + kAhead < kept.size())
            __builtin_prefetch(&lines[kept[i + kAhead]]);
        if (i + kAhead / 2 < kept.size())
            __builtin_prefetch(text + lines[kept[i + kAhead / 2]].begin);
        const LineSpan line = lines[kept[i]];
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
