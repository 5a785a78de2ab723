/*
 * Writes lines to a byte sink, each followed by a line break, with an optional occurrence count
 * right-aligned before the text. LineWriter gathers lines into a buffer of about a MiB and hands
 * it to the sink whenever the next line would overflow it; its last call must be flush, or the
 * buffered tail is never written. writeInBlocks cuts the lines into blocks of 4096. Worker threads
 * format the blocks into reused LineFormatter buffers, and the sink receives them in block order;
 * writeLines uses this path for kept lines.
 */
#include "output_p.h"

#include "quorin/codepage.h"
#include "threads_p.h"

#include <algorithm>

#include <tbb/parallel_pipeline.h>

namespace quorin {

namespace {

// Size of LineWriter's buffer; a single line of this size or more bypasses the buffer.
constexpr std::size_t kChunk = 1 << 20;

// The count right-aligned in seven columns and a space, written to at; returns its length.
// By hand: formatting every line through printf costs a tenth of the whole run.
std::size_t writeCount(std::uint64_t occurrences, char* at) {
    char digits[24];
    std::size_t length = 0;
    // A do-while loop, so a count of 0 still writes "0". Digits come out least significant first
    // and are reversed below. For example, 42 gives five spaces, "42", then a space, and the
    // function returns 8. Counts of seven or more digits get no padding.
    do {
        digits[length++] = static_cast<char>('0' + occurrences % 10);
        occurrences /= 10;
    } while (occurrences > 0);
    const std::size_t pad = length < 7 ? 7 - length : 0;
    std::fill(at, at + pad, ' ');
    for (std::size_t i = 0; i < length; ++i)
        at[pad + i] = digits[length - 1 - i];
    at[pad + length] = ' ';
    return pad + length + 1;
}

// Lines a block: enough that handing a block over costs little beside formatting it, few enough that
// the blocks in flight stay a few MiB.
constexpr std::size_t kBlockLines = 4096;

} // namespace

void LineFormatter::addCounted(std::uint64_t occurrences, const char* line, std::size_t size) {
    char count[32];
    // Thirty-two bytes hold the longest 64-bit count, which is 20 digits, plus its space.
    m_bytes.append(count, writeCount(occurrences, count));
    add(line, size);
}

std::size_t writeInBlocks(std::size_t count, QByteArrayView lineBreak, const ByteSink& sink,
                          const BlockFormat& format) {
    // Rounds up to whole blocks. A count of 4097 gives 2 blocks, the second holding one line. A
    // count of 0 gives no blocks, nothing is sunk, and the function returns 0.
    const std::size_t blocks = (count + kBlockLines - 1) / kBlockLines;
    const unsigned threads = workerThreads();
    std::size_t lines = 0;
    // With one thread or one block, formatting and writing alternate on this thread through a
    // single reused formatter.
    if (threads < 2 || blocks < 2) {
        LineFormatter out(lineBreak);
        for (std::size_t b = 0; b < blocks; ++b) {
            out.clear();
            // min ends the last block at count instead of a full block.
            format(b * kBlockLines, std::min(count, (b + 1) * kBlockLines), out);
            sink(out.bytes().data(), out.bytes().size());
            lines += out.lines();
        }
        return lines;
    }
    // The blocks in flight are a run of at most tokens blocks in a row, as the first and last stages
    // keep their order, so block b may use buffer b % tokens.
    const std::size_t tokens = std::size_t(2) * threads;
    std::vector<LineFormatter> buffers(tokens, LineFormatter(lineBreak));
    std::size_t next = 0;
    { const TaskBounds before; }
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                            [&](tbb::flow_control& control) -> std::size_t {
                                                const TaskBounds bounds;
                                                // The first stage is serial, so only one thread at a
                                                // time touches next. It hands out block indices 0 to
                                                // blocks-1, then stops.
                                                if (next == blocks) {
                                                    control.stop();
                                                    return 0;
                                                }
                                                return next++;
                                            }) &
            tbb::make_filter<std::size_t, std::size_t>(
                tbb::filter_mode::parallel,
                [&](std::size_t b) {
                    const TaskBounds bounds;
                    LineFormatter& out = buffers[b % tokens];
                    out.clear();
                    format(b * kBlockLines, std::min(count, (b + 1) * kBlockLines), out);
                    return b;
                }) &
            tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, [&](std::size_t b) {
                const TaskBounds bounds;
                const LineFormatter& out = buffers[b % tokens];
                sink(out.bytes().data(), out.bytes().size());
                // lines is only added to in the serial last stage, so no two threads update it at
                // once.
                lines += out.lines();
            }));
    const TaskBounds after;
    return lines;
}

QByteArray lineBreakIn(const CodePage& codePage, QByteArrayView lineBreak) {
    // For a code page with byte line breaks, the break is copied as given. Otherwise it is read as
    // Latin-1 and encoded into that code page's bytes.
    return codePage.hasByteLineBreaks() ? lineBreak.toByteArray()
                                        : codePage.encode(QString::fromLatin1(lineBreak));
}

LineWriter::LineWriter(const ByteSink& sink, QByteArrayView lineBreak)
    : m_sink(sink)
    , m_lineBreak(lineBreak) {
    // clear keeps a vector's capacity, so this room is reused for every chunk after each flush.
    m_buffer.reserve(kChunk);
}

void LineWriter::add(const char* line, std::size_t size) {
    const auto breakSize = static_cast<std::size_t>(m_lineBreak.size());
    // Flushes before the line and its break would pass the chunk size. The empty check keeps an
    // empty buffer from being sunk.
    if (m_buffer.size() + size + breakSize > kChunk && !m_buffer.empty())
        flush();
    // A line this long was preceded by a flush whenever the buffer held anything, so the sink
    // still receives bytes in order. The line's break stays in the buffer until the next flush.
    if (size >= kChunk)
        m_sink(line, size);
    else
        m_buffer.insert(m_buffer.end(), line, line + size);
    m_buffer.insert(m_buffer.end(), m_lineBreak.begin(), m_lineBreak.end());
    ++m_lines;
}

void LineWriter::addCounted(std::uint64_t occurrences, const char* line, std::size_t size) {
    char count[32];
    const std::size_t prefix = writeCount(occurrences, count);
    const auto breakSize = static_cast<std::size_t>(m_lineBreak.size());
    if (m_buffer.size() + prefix + size + breakSize > kChunk && !m_buffer.empty())
        flush();
    m_buffer.insert(m_buffer.end(), count, count + prefix);
    // The count prefix is already buffered, so it is flushed first; the count therefore reaches
    // the sink before the long line.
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

void writeLines(const char* text, const LargeArray<LineSpan>& lines, const LargeArray<std::uint32_t>& kept,
                QByteArrayView lineBreak, const ByteSink& sink) {
    writeInBlocks(kept.size(), lineBreak, sink, [&](std::size_t from, std::size_t to, LineFormatter& out) {
        // The kept lines lie anywhere in the text, in sorted order: spans and bytes are fetched ahead.
        constexpr std::size_t kAhead = 16;
        for (std::size_t i = from; i < to; ++i) {
            if (i + kAhead < to)
                __builtin_prefetch(&lines[kept[i + kAhead]]);
            if (i + kAhead / 2 < to)
                __builtin_prefetch(text + lines[kept[i + kAhead / 2]].begin);
            const LineSpan line = lines[kept[i]];
            out.add(text + line.begin, line.length);
        }
    });
}

} // namespace quorin
