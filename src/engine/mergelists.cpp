#include "quorin/mergelists.h"

#include "primaryweights_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/usererror.h"
#include "refill.h"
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
    void fill() { m_ended = refill(m_buffer, m_at, m_end, m_source) == 0; }

    const ByteSource& m_source;
    std::vector<char> m_buffer;
    std::size_t m_at = 0, m_end = 0;
    bool m_ended = false;
    std::uint64_t m_lineNumber = 0;
};

// A line with its place in the order: its primary key (or the first kMaxPrimary bytes of it), which
// decides most comparisons, and the full key, made only when two primary keys tie. Lines of a shared
// beginning (URLs, paths) tie far past the sort's short prefix, and the primary bytes cost far less
// than full keys.
struct KeyedLine {
    std::string text;
    std::string primary;   // without the zero bytes after its end
    bool complete = false; // the whole primary key, not its first bytes
    std::string key;
    bool keyMade = false;
};

class Merger {
public:
    static constexpr std::size_t kMaxPrimary = 1024;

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
        const std::u16string_view foldedText = folded(line);
        const std::size_t count = std::min<std::size_t>(kMaxPrimary, foldedText.size() * 4 + 8);
        line.primary.assign(count, '\0');
        m_keys.primaryPrefix(foldedText, reinterpret_cast<std::uint8_t*>(line.primary.data()),
                             static_cast<int32_t>(count));
        line.primary.resize(line.primary.find_last_not_of('\0') + 1);
        line.complete = line.primary.size() < count;
    }

    // Negative, zero or positive as a comes before, is the same line as, or comes after b.
    int compare(KeyedLine& a, KeyedLine& b) {
        if (a.text == b.text)
            return 0;
        const std::size_t common = std::min(a.primary.size(), b.primary.size());
        if (const int order = std::memcmp(a.primary.data(), b.primary.data(), common); order != 0)
            return order;
        // A key that has ended sorts before every longer one; one cut short decides nothing.
        if (a.primary.size() != b.primary.size() && (a.primary.size() < b.primary.size() ? a : b).complete)
            return a.primary.size() < b.primary.size() ? -1 : 1;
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
    // To the input's next line that differs from the one before it. Each input is checked against its
    // own line before: one out of order would be merged wrongly.
    auto advance = [&](MergedInput& in) {
        for (;;) {
            std::swap(in.previous, in.current);
            const std::optional<std::string_view> line = in.reader.next();
            if (!line) {
                in.atEnd = true;
                return;
            }
            ++seen.linesRead;
            merger.assign(in.current, *line);
            const int order = in.previous.text.empty() ? -1 : merger.compare(in.previous, in.current);
            if (order > 0)
                throw UserError(QStringLiteral("%1:%2: disorder: %3")
                                    .arg(QString::fromLocal8Bit(in.input->name))
                                    .arg(in.reader.lineNumber())
                                    .arg(QString::fromLocal8Bit(in.current.text)));
            if (order < 0)
                return;
        }
    };
    for (const MergeInput& input : inputs) {
        merged.push_back(
            std::make_unique<MergedInput>(MergedInput{&input, LineReader(input.source), {}, {}}));
        advance(*merged.back());
    }

    std::string out;
    std::vector<MergedInput*> same; // inputs whose line is the least one too
    for (;;) {
        MergedInput* least = nullptr;
        same.clear();
        for (const auto& in : merged) {
            if (in->atEnd)
                continue;
            const int order = least ? merger.compare(in->current, least->current) : -1;
            if (order < 0) {
                least = in.get();
                same.clear();
            } else if (order == 0) {
                same.push_back(in.get());
            }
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
        // The same line in the other inputs goes with the one written.
        advance(*least);
        for (MergedInput* in : same)
            advance(*in);
    }
    if (!out.empty())
        sink(out.data(), out.size());
    if (counts)
        *counts = seen;
}

} // namespace quorin
