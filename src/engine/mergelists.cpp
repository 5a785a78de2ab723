#include "quorin/mergelists.h"

#include "primaryweights_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/usererror.h"
#include "sortkeys_p.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

namespace {

// The lines of one source, read in pieces, broken at CR LF, CR or LF as the engine breaks them.
class LineReader {
public:
    explicit LineReader(const ByteSource& source)
        : m_source(source)
        , m_buffer(std::size_t(1) << 20) {}

    /// The next non-empty line without its break, valid until the next call; nullopt at the end.
    std::optional<std::string_view> next() {
        for (;;) {
            std::size_t at = m_at;
            while (at < m_end && m_buffer[at] != '\n' && m_buffer[at] != '\r')
                ++at;
            // A CR at the end of what has been read may be the first half of a CR LF.
            const bool complete = at < m_end && (m_buffer[at] == '\n' || at + 1 < m_end || m_ended);
            if (complete || (m_ended && m_at < m_end)) {
                const std::string_view line(m_buffer.data() + m_at, at - m_at);
                m_at = at + 1;
                if (complete && m_buffer[at] == '\r' && m_at < m_end && m_buffer[m_at] == '\n')
                    ++m_at;
                m_at = std::min(m_at, m_end);
                ++m_lineNumber;
                if (line.empty())
                    continue;
                return line;
            }
            if (m_ended)
                return std::nullopt;
            fill();
        }
    }

    /// The number of the line last given, from 1, empty lines counted.
    std::uint64_t lineNumber() const { return m_lineNumber; }

private:
    void fill() {
        std::memmove(m_buffer.data(), m_buffer.data() + m_at, m_end - m_at);
        m_end -= m_at;
        m_at = 0;
        if (m_end == m_buffer.size())
            m_buffer.resize(m_buffer.size() * 2); // a line longer than the buffer
        const std::size_t got = m_source(m_buffer.data() + m_end, m_buffer.size() - m_end);
        m_end += got;
        m_ended = got == 0;
    }

    const ByteSource& m_source;
    std::vector<char> m_buffer;
    std::size_t m_at = 0, m_end = 0;
    bool m_ended = false;
    std::uint64_t m_lineNumber = 0;
};

// A line with its place in the order: the primary prefix, which decides most comparisons, and the
// full key, made only when two prefixes tie.
struct KeyedLine {
    std::string text;
    SortRecord prefix{};
    std::string key;
    bool keyMade = false;
};

class Merger {
public:
    Merger(const CodePage& codePage, const LineCollator& collator)
        : m_keys{nullptr,
                 nullptr,
                 LineFolder<char>{&codePage, collator.equivalence(), nullptr, {}}.forThread(),
                 LineCollator(collator),
                 {},
                 {},
                 nullptr} {
        m_table.emplace(m_keys.primaryCollator());
        if (m_table->asciiUsable())
            m_keys.weightTable = &*m_table;
    }

    void assign(KeyedLine& line, std::string_view text) {
        line.text.assign(text);
        line.keyMade = false;
        std::uint8_t bytes[kPrefixBytes] = {};
        m_keys.primaryPrefix(folded(line), bytes, kPrefixBytes);
        line.prefix = {{bigEndian64(bytes), bigEndian64(bytes + 8), bigEndian64(bytes + 16)},
                       bigEndian32(bytes + 24),
                       0};
    }

    // Negative, zero or positive as a comes before, is the same line as, or comes after b.
    int compare(KeyedLine& a, KeyedLine& b) {
        if (a.text == b.text)
            return 0;
        if (!a.prefix.sameKey(b.prefix))
            return a.prefix < b.prefix ? -1 : 1;
        return fullKey(a).compare(fullKey(b));
    }

private:
    std::u16string_view folded(const KeyedLine& line) {
        return m_keys.fold(line.text.data(), LineSpan{0, line.text.size()}, m_keys.folded);
    }
    const std::string& fullKey(KeyedLine& line) {
        if (!line.keyMade) {
            line.key.clear();
            m_keys.appendKey(folded(line), line.key);
            line.keyMade = true;
        }
        return line.key;
    }

    KeyBuilder<char> m_keys;
    std::optional<PrimaryWeightTable> m_table;
};

struct MergedInput {
    const MergeInput* input;
    LineReader reader;
    KeyedLine current, previous;
    bool atEnd = false;
};

} // namespace

void mergeDistinctLines(const std::vector<MergeInput>& inputs, const CodePage& codePage,
                        const LineCollator& collator, QByteArrayView lineBreak, const ByteSink& sink,
                        DedupeCounts* counts) {
    if (!codePage.isAsciiCompatible())
        throw UserError(QStringLiteral("Merging needs a code page that keeps ASCII as it is"));
    Merger merger(codePage, collator);
    std::vector<std::unique_ptr<MergedInput>> merged;
    DedupeCounts seen;
    // Each input is checked against its own line before: one out of order would be merged wrongly.
    auto advance = [&](MergedInput& in) {
        std::swap(in.previous, in.current);
        const std::optional<std::string_view> line = in.reader.next();
        if (!line) {
            in.atEnd = true;
            return;
        }
        ++seen.linesRead;
        merger.assign(in.current, *line);
        if (!in.previous.text.empty() && merger.compare(in.previous, in.current) > 0)
            throw UserError(QStringLiteral("%1:%2: disorder: %3")
                                .arg(QString::fromLocal8Bit(in.input->name))
                                .arg(in.reader.lineNumber())
                                .arg(QString::fromLocal8Bit(in.current.text)));
    };
    for (const MergeInput& input : inputs) {
        merged.push_back(
            std::make_unique<MergedInput>(MergedInput{&input, LineReader(input.source), {}, {}}));
        advance(*merged.back());
    }

    std::string out;
    for (;;) {
        MergedInput* least = nullptr;
        for (const auto& in : merged) {
            if (!in->atEnd && (!least || merger.compare(in->current, least->current) < 0))
                least = in.get();
        }
        if (!least)
            break;
        out.append(least->current.text);
        out.append(lineBreak.data(), static_cast<std::size_t>(lineBreak.size()));
        ++seen.linesKept;
        if (out.size() >= (std::size_t(1) << 20)) {
            sink(out.data(), out.size());
            out.clear();
        }
        // The same line in the other inputs, and again in the same one, goes with the one written.
        for (const auto& in : merged) {
            while (in.get() != least && !in->atEnd && merger.compare(in->current, least->current) == 0)
                advance(*in);
        }
        do
            advance(*least);
        while (!least->atEnd && merger.compare(least->current, least->previous) == 0);
    }
    if (!out.empty())
        sink(out.data(), out.size());
    if (counts)
        *counts = seen;
}

} // namespace quorin
