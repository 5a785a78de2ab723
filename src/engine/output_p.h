#pragma once

#include "largearray.h"
#include "linesplit_p.h"
#include "quorin/dedupe.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

namespace quorin {

class CodePage;

/// The kept lines of text in the order given, each followed by lineBreak, as one string.
template <class Unit, class Out>
Out joinLines(const Unit* text, const LargeArray<LineSpan>& lines, const LargeArray<std::uint32_t>& kept,
              const Unit* lineBreak, std::size_t breakSize) {
    std::size_t total = 0;
    for (std::uint32_t k : kept)
        total += lines[k].length + breakSize;
    Out out(static_cast<qsizetype>(total), Qt::Uninitialized);
    adviseHugePages(out.constData(), total * sizeof(Unit));
    auto* dest = reinterpret_cast<Unit*>(out.data());
    for (std::uint32_t k : kept) {
        const LineSpan line = lines[k];
        std::memcpy(dest, text + line.begin, line.length * sizeof(Unit));
        dest += line.length;
        std::memcpy(dest, lineBreak, breakSize * sizeof(Unit));
        dest += breakSize;
    }
    return out;
}

/// lineBreak, given as ASCII, in the bytes of codePage.
QByteArray lineBreakIn(const CodePage& codePage, QByteArrayView lineBreak);

/// Lines, each followed by a line break, gathered into a buffer that is kept for the next block.
class LineFormatter {
public:
    explicit LineFormatter(QByteArrayView lineBreak)
        : m_lineBreak(lineBreak) {}

    void add(const char* line, std::size_t size) {
        m_bytes.append(line, size);
        m_bytes.append(m_lineBreak.data(), static_cast<std::size_t>(m_lineBreak.size()));
        ++m_lines;
    }
    /// The line after its number of occurrences, right-aligned in seven columns and a space.
    void addCounted(std::uint64_t occurrences, const char* line, std::size_t size);
    /// Empties the buffer, keeping its room.
    void clear() {
        m_bytes.clear();
        m_lines = 0;
    }
    const std::string& bytes() const { return m_bytes; }
    std::size_t lines() const { return m_lines; }

private:
    QByteArrayView m_lineBreak;
    std::string m_bytes;
    std::size_t m_lines = 0;
};

/// Formats the lines [from, to) of a block.
using BlockFormat = std::function<void(std::size_t from, std::size_t to, LineFormatter& out)>;

/// Hands to sink, in the order of the blocks, what format gives for each block of [0, count): the
/// blocks are formatted on the arena's threads while earlier ones are written. Returns the lines.
std::size_t writeInBlocks(std::size_t count, QByteArrayView lineBreak, const ByteSink& sink,
                          const BlockFormat& format);

/// Lines, each followed by a line break, handed to a sink in pieces of a reused buffer: touching
/// fresh memory for the whole result would cost more than the copying.
class LineWriter {
public:
    LineWriter(const ByteSink& sink, QByteArrayView lineBreak);
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    void add(const char* line, std::size_t size);
    /// The line after its number of occurrences, right-aligned in seven columns and a space.
    void addCounted(std::uint64_t occurrences, const char* line, std::size_t size);
    /// Hands what is held to the sink; the last call before the writer goes.
    void flush();
    /// How many lines were added.
    std::size_t lines() const { return m_lines; }

private:
    const ByteSink& m_sink;
    QByteArrayView m_lineBreak;
    std::vector<char> m_buffer;
    std::size_t m_lines = 0;
};

/// Hands the kept lines of text, each followed by lineBreak, to sink in pieces.
void writeLines(const char* text, const LargeArray<LineSpan>& lines, const LargeArray<std::uint32_t>& kept,
                QByteArrayView lineBreak, const ByteSink& sink);

} // namespace quorin
