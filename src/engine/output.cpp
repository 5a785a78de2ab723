#include "output_p.h"

#include "quorin/codepage.h"

namespace quorin {

namespace {

constexpr std::size_t kChunk = 1 << 20;

} // namespace

QByteArray lineBreakIn(const CodePage& codePage, QByteArrayView lineBreak) {
    return codePage.hasByteLineBreaks() ? lineBreak.toByteArray()
                                        : codePage.encode(QString::fromLatin1(lineBreak));
}

LineWriter::LineWriter(const ByteSink& sink, QByteArrayView lineBreak)
    : m_sink(sink)
    , m_lineBreak(lineBreak) {
    m_buffer.reserve(kChunk);
}

void LineWriter::add(const char* line, std::size_t size) {
    const auto breakSize = static_cast<std::size_t>(m_lineBreak.size());
    if (m_buffer.size() + size + breakSize > kChunk && !m_buffer.empty())
        flush();
    if (size >= kChunk)
        m_sink(line, size);
    else
        m_buffer.insert(m_buffer.end(), line, line + size);
    m_buffer.insert(m_buffer.end(), m_lineBreak.begin(), m_lineBreak.end());
    ++m_lines;
}

void LineWriter::addCounted(std::uint64_t occurrences, const char* line, std::size_t size) {
    // By hand: formatting every line through printf costs a tenth of the whole run.
    char digits[24];
    std::size_t length = 0;
    do {
        digits[length++] = static_cast<char>('0' + occurrences % 10);
        occurrences /= 10;
    } while (occurrences > 0);
    const std::size_t pad = length < 7 ? 7 - length : 0;
    const std::size_t prefix = pad + length + 1;
    const auto breakSize = static_cast<std::size_t>(m_lineBreak.size());
    if (m_buffer.size() + prefix + size + breakSize > kChunk && !m_buffer.empty())
        flush();
    m_buffer.insert(m_buffer.end(), pad, ' ');
    while (length > 0)
        m_buffer.push_back(digits[--length]);
    m_buffer.push_back(' ');
    if (size >= kChunk) {
        flush();
        m_sink(line, size);
    } else {
        m_buffer.insert(m_buffer.end(), line, line + size);
    }
    m_buffer.insert(m_buffer.end(), m_lineBreak.begin(), m_lineBreak.end());
    ++m_lines;
}

void LineWriter::flush() {
    if (!m_buffer.empty())
        m_sink(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void writeLines(const char* text, const LargeArray<LineSpan>& lines, const std::vector<std::uint32_t>& kept,
                QByteArrayView lineBreak, const ByteSink& sink) {
    LineWriter out(sink, lineBreak);
    // The kept lines lie anywhere in the text, in sorted order: spans and bytes are fetched ahead.
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i + kAhead < kept.size())
            __builtin_prefetch(&lines[kept[i + kAhead]]);
        if (i + kAhead / 2 < kept.size())
            __builtin_prefetch(text + lines[kept[i + kAhead / 2]].begin);
        const LineSpan line = lines[kept[i]];
        out.add(text + line.begin, line.length);
    }
    out.flush();
}

} // namespace quorin
