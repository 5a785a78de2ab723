#include "quorin/mergelists.h"

#include "linekey_p.h"
#include "primaryweights_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/usererror.h"
#include "refill.h"
#include "scratchfile_p.h"
#include "sortkeys_p.h"
#include "threads_p.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Qt's keyword macro emit is a name of oneTBB's own.
#pragma push_macro("emit")
#undef emit
#include <tbb/enumerable_thread_specific.h>
#pragma pop_macro("emit")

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
            const char* from = m_buffer.data() + m_at;
            const char* end = m_buffer.data() + m_end;
            const auto* lineFeed = static_cast<const char*>(std::memchr(from, '\n', end - from));
            const char* limit = lineFeed ? lineFeed : end;
            const auto* carriageReturn = static_cast<const char*>(std::memchr(from, '\r', limit - from));
            const auto at =
                static_cast<std::size_t>((carriageReturn ? carriageReturn : limit) - m_buffer.data());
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
    std::string text;      // the key of the line: the line itself, or the part of it a rule gives
    std::string whole;     // the line where text is a part of it, else empty
    std::string primary;   // without the zero bytes after its end
    bool complete = false; // the whole primary key, not its first bytes
    bool longest = false;  // as many bytes of it as are ever made
    std::string key;
    bool keyMade = false;
};

class Merger {
public:
    static constexpr std::size_t kMaxPrimary = 1024;

    Merger(const CodePage& codePage, const LineCollator& collator)
        : m_keys{nullptr, nullptr, LineFolder<char>::of(codePage, collator), LineCollator(collator), {},
                 {},      nullptr} {
        if (!LineCollatorAccess::weighsCharacters(collator))
            return;
        m_table.emplace(m_keys.primaryCollator());
        if (m_table->asciiUsable())
            m_keys.weightTable = &*m_table;
    }

    /// With the table of another merger of the same collation, read only: building one takes longer
    /// than comparing a million lines.
    Merger(const CodePage& codePage, const LineCollator& collator, const Merger& tableOwner)
        : m_keys{nullptr,
                 nullptr,
                 LineFolder<char>::of(codePage, collator),
                 LineCollator(collator),
                 {},
                 {},
                 tableOwner.m_keys.weightTable} {}

    /// Takes text as line's, with the first firstBytes of its primary key made.
    void assign(KeyedLine& line, std::string_view text, std::size_t firstBytes = kFirstPrimary) {
        line.text.assign(text);
        key(line, firstBytes);
    }
    /// Makes the first firstBytes of the primary key of line's text.
    void key(KeyedLine& line, std::size_t firstBytes = kFirstPrimary) {
        line.keyMade = false;
        primaryOf(line.text, firstBytes, line.primary, line.complete, line.longest);
    }

    /// The first bytes of a primary key that the check of a list makes: neighbours in a sorted list
    /// mostly differ early, and the table of weights gives a short prefix where a long one reaches a
    /// character it lacks and goes to ICU.
    static constexpr std::size_t kCheckPrimary = 24;

    // Negative, zero or positive as a comes before, is the same line as, or comes after b.
    template <class Line> int compare(Line& a, Line& b) {
        if (a.text == b.text)
            return 0;
        for (;;) {
            const std::size_t common = std::min(a.primary.size(), b.primary.size());
            if (const int order = std::memcmp(a.primary.data(), b.primary.data(), common); order != 0)
                return order;
            // A key that has ended sorts before every longer one; one cut short decides nothing.
            if (a.primary.size() != b.primary.size() &&
                (a.primary.size() < b.primary.size() ? a : b).complete)
                return a.primary.size() < b.primary.size() ? -1 : 1;
            // Sorted neighbours mostly differ early: more of a primary key is made only for a tie.
            if ((a.complete || a.longest) && (b.complete || b.longest))
                break;
            lengthen(a);
            lengthen(b);
        }
        return fullKey(a).compare(fullKey(b));
    }

private:
    static constexpr std::size_t kFirstPrimary = 96;

    // The first bytes of the primary key of text, up to count or as many as a line of its length
    // may have, into out without the zero bytes after its end.
    void primaryOf(std::string_view text, std::size_t count, std::string& out, bool& complete,
                   bool& longest) {
        // A character is no more code units than it has lead bytes.
        const auto characters = static_cast<std::size_t>(std::count_if(
            text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        const std::size_t most = std::min<std::size_t>(kMaxPrimary, characters * 4 + 8);
        count = std::min(count, most);
        out.assign(count, '\0');
        auto* primary = reinterpret_cast<std::uint8_t*>(out.data());
        // Most lines of UTF-8 have their primary keys from their bytes, never decoded or folded whole.
        if (!m_keys.weightTable || !m_keys.readsUtf8Bytes() || m_keys.mayBeKeyedInPieces(text.size()) ||
            !m_keys.weightTable->tryUtf8Prefix(text, primary, count))
            m_keys.primaryPrefix(folded(text), primary, static_cast<int32_t>(count));
        out.resize(out.find_last_not_of('\0') + 1);
        complete = out.size() < count;
        longest = count == most;
    }
    void lengthen(KeyedLine& line) {
        if (!line.complete && !line.longest)
            primaryOf(line.text, kMaxPrimary, line.primary, line.complete, line.longest);
    }
    template <class Line> void lengthen(Line& line) {
        if (!line.complete && !line.longest) {
            primaryOf(line.text, kMaxPrimary, line.longPrimary, line.complete, line.longest);
            line.primary = line.longPrimary;
        }
    }
    std::u16string_view folded(std::string_view text) {
        return m_keys.fold(text.data(), LineSpan{0, text.size()}, m_keys.folded);
    }
    template <class Line> const std::string& fullKey(Line& line) {
        if (!line.keyMade) {
            line.key.clear();
            m_keys.appendKey(folded(line.text), line.key);
            line.keyMade = true;
        }
        return line.key;
    }

    KeyBuilder<char> m_keys;
    std::optional<PrimaryWeightTable> m_table;
};

// A line as the merge sees it: its bytes and primary key where a batch packs them, and its full key
// once one was made.
struct HeldLine {
    std::string_view text;
    std::string_view whole; // the line to write
    std::string_view primary;
    bool complete = false;
    bool longest = false;
    std::string longPrimary; // where more of the primary key was made by the merge
    std::string key;
    bool keyMade = false;
};

// The thread's own merger for keying lines of inputs, made where first needed: a merger points into
// itself, so it is never moved; all share the weight table of the first.
class Keyers {
public:
    Keyers(const CodePage& codePage, const LineCollator& collator)
        : m_codePage(codePage)
        , m_collator(collator)
        , m_first(codePage, collator) {}

    const Merger& tableOwner() const { return m_first; }
    Merger& local() {
        std::unique_ptr<Merger>& merger = m_mergers.local();
        if (!merger)
            merger = std::make_unique<Merger>(m_codePage, m_collator, m_first);
        return *merger;
    }

private:
    const CodePage& m_codePage;
    const LineCollator& m_collator;
    const Merger m_first;
    tbb::enumerable_thread_specific<std::unique_ptr<Merger>> m_mergers;
};

// One input read in batches, each batch keyed and checked for order on the arena's threads, the next
// batch read and keyed as a task while the merge takes the lines of the one before it: the keys cost
// far more than the merge. A batch's task waits on nothing, so a single thread runs it where the merge
// waits for it.
class KeyedInput {
public:
    KeyedInput(const MergeInput& input, const CodePage& codePage, const LineKeyRule& key, Keyers& keyers,
               std::size_t batchLines)
        : m_input(input)
        , m_keyers(keyers)
        , m_reader(input.source)
        , m_batchLines(batchLines) {
        if (!key.isWholeLine())
            m_keys.emplace(key, codePage);
        m_filling.emplace([this] { fill(*m_next); });
    }
    KeyedInput(const KeyedInput&) = delete;
    KeyedInput& operator=(const KeyedInput&) = delete;
    ~KeyedInput() = default;

    /// The input's next line that differs from the one before it, valid until the next call; null at
    /// the end. Throws what reading the input threw, or UserError where it is out of order.
    HeldLine* next() {
        while (m_at == m_current->packed.size()) {
            if (m_current->error)
                std::rethrow_exception(m_current->error);
            if (m_current->last)
                return nullptr;
            // The batch's task catches what it meets, so waiting for it throws nothing.
            m_filling->wait();
            m_filling.reset();
            std::swap(m_current, m_next);
            m_at = 0;
            if (!m_current->last)
                m_filling.emplace([this] { fill(*m_next); });
        }
        const Packed& packed = m_current->packed[m_at++];
        const char* at = m_current->bytes.data() + packed.at;
        m_head.text = {at, packed.textSize};
        m_head.primary = {at + packed.textSize, packed.primarySize};
        m_head.whole = packed.wholeSize == 0
                           ? m_head.text
                           : std::string_view(at + packed.textSize + packed.primarySize + packed.keySize,
                                              packed.wholeSize);
        m_head.complete = packed.complete;
        m_head.longest = packed.longest;
        m_head.keyMade = packed.keyMade;
        if (packed.keyMade)
            m_head.key.assign(at + packed.textSize + packed.primarySize, packed.keySize);
        return &m_head;
    }

    /// The non-empty lines read, once the input has ended.
    std::uint64_t linesRead() const { return m_linesRead; }

private:
    static constexpr std::size_t kBatchBytes = std::size_t(4) << 20;
    static constexpr std::size_t kKeyGrain = 256;
    struct Packed {
        std::size_t at;
        std::uint32_t textSize, primarySize, keySize, wholeSize;
        bool complete, longest, keyMade;
    };
    // The lines kept are packed one after the other, which the merge reads in the order written:
    // lines scattered over the heap, made on other threads, would cost a transfer between the caches
    // for every piece of each.
    struct Batch {
        std::string bytes;
        std::vector<Packed> packed;
        std::vector<KeyedLine> lines; // reused, so that their strings keep their room
        std::vector<std::uint64_t> numbers;
        std::vector<signed char> orders; // of each line against the one before it
        std::vector<std::uint32_t> kept;
        bool last = false;
        std::exception_ptr error;
    };

    // The order of b against a, in the merger's way, as -1, 0 or 1.
    static signed char orderOf(Merger& merger, KeyedLine& a, KeyedLine& b) {
        const int order = merger.compare(a, b);
        return static_cast<signed char>(order < 0 ? -1 : order > 0 ? 1 : 0);
    }

    // The input's next lines, those that differ from the line before them kept; a fault ends the
    // batch after the lines before it.
    void fill(Batch& batch) {
        batch.kept.clear();
        batch.bytes.clear();
        batch.packed.clear();
        batch.numbers.clear();
        std::size_t count = 0;
        try {
            std::size_t bytes = 0;
            while (count < m_batchLines && bytes < kBatchBytes) {
                const std::optional<std::string_view> line = m_reader.next();
                if (!line) {
                    batch.last = true;
                    break;
                }
                ++m_linesRead;
                if (batch.lines.size() == count)
                    batch.lines.emplace_back();
                KeyedLine& held = batch.lines[count++];
                if (m_keys) {
                    held.text.assign(m_keys->keyOf(*line, m_joined));
                    held.whole.assign(*line);
                } else {
                    held.text.assign(*line);
                    held.whole.clear();
                }
                batch.numbers.push_back(m_reader.lineNumber());
                bytes += line->size();
            }
        } catch (...) {
            batch.error = std::current_exception();
            batch.last = true;
        }
        try {
            keep(batch, count);
        } catch (...) {
            batch.kept.clear();
            batch.packed.clear();
            if (!batch.error)
                batch.error = std::current_exception();
            batch.last = true;
        }
    }

    // Keys the count lines of batch and keeps those above the line before them. Each line is
    // compared with its neighbour in two rounds of pairs that share no line, as a merge of one line
    // after the other would compare it with the last line kept: equal to the one before it where that
    // one went.
    void keep(Batch& batch, std::size_t count) {
        forPieces(count, kKeyGrain, [&](std::size_t from, std::size_t to) {
            Merger& merger = m_keyers.local();
            for (std::size_t i = from; i < to; ++i)
                merger.key(batch.lines[i]);
        });
        batch.orders.assign(count, -1);
        for (const std::size_t round : {1u, 2u}) {
            forPieces((count + 1) / 2, kKeyGrain, [&](std::size_t from, std::size_t to) {
                Merger& merger = m_keyers.local();
                for (std::size_t pair = from; pair < to; ++pair) {
                    const std::size_t i = 2 * pair + (round == 1 ? 1 : 0);
                    if (i >= count)
                        break;
                    if (i > 0)
                        batch.orders[i] = orderOf(merger, batch.lines[i - 1], batch.lines[i]);
                    else if (m_hasPrevious)
                        batch.orders[i] = orderOf(merger, m_previous, batch.lines[i]);
                }
            });
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (batch.orders[i] > 0) {
                const KeyedLine& line = batch.lines[i];
                batch.error = std::make_exception_ptr(
                    DisorderError(m_input.name, batch.numbers[i], m_keys ? line.whole : line.text));
                batch.last = true;
                break;
            }
            if (batch.orders[i] < 0)
                batch.kept.push_back(static_cast<std::uint32_t>(i));
        }
        if (!batch.kept.empty()) {
            m_previous = batch.lines[batch.kept.back()];
            m_hasPrevious = true;
        }
        for (const std::uint32_t kept : batch.kept)
            pack(batch, batch.lines[kept]);
    }

    static void pack(Batch& batch, const KeyedLine& line) {
        batch.packed.push_back({batch.bytes.size(), static_cast<std::uint32_t>(line.text.size()),
                                static_cast<std::uint32_t>(line.primary.size()),
                                static_cast<std::uint32_t>(line.keyMade ? line.key.size() : 0),
                                static_cast<std::uint32_t>(line.whole.size()), line.complete, line.longest,
                                line.keyMade});
        batch.bytes += line.text;
        batch.bytes += line.primary;
        if (line.keyMade)
            batch.bytes += line.key;
        batch.bytes += line.whole;
    }

    const MergeInput& m_input;
    Keyers& m_keyers;
    // The task's own while it fills a batch.
    LineReader m_reader;
    std::optional<KeyExtractor> m_keys;
    std::string m_joined;
    KeyedLine m_previous;
    bool m_hasPrevious = false;
    std::uint64_t m_linesRead = 0;
    std::size_t m_batchLines;
    // The merge's own: the batch it takes lines from, and the one a task fills.
    Batch m_batches[2];
    Batch* m_current = &m_batches[0];
    Batch* m_next = &m_batches[1];
    std::size_t m_at = 0;
    HeldLine m_head;
    // Last, so that it is waited for before the rest goes.
    std::optional<SideTask> m_filling;
};

struct MergedInput {
    std::unique_ptr<KeyedInput> lines;
    HeldLine* current = nullptr;
};

// Lines held in batches in all the inputs of a merge at once: enough that each batch is shared out
// over the threads, few enough for many inputs.
std::size_t batchLinesFor(std::size_t inputs) {
    return std::clamp<std::size_t>((std::size_t(1) << 17) / std::max<std::size_t>(inputs, 1), 256,
                                   std::size_t(1) << 14);
}

// Merges inputs in one pass into sink; counts the lines read of all but a first that carries an
// earlier pass's result.
DedupeCounts mergeInOnePass(const std::vector<const MergeInput*>& inputs, bool firstCarried,
                            const CodePage& codePage, const LineCollator& collator, QByteArrayView lineBreak,
                            const ByteSink& sink, const LineKeyRule& key) {
    Keyers keyers(codePage, collator);
    // Only ties of primary keys across inputs are decided here.
    Merger merger(codePage, collator, keyers.tableOwner());
    std::vector<MergedInput> merged;
    merged.reserve(inputs.size());
    for (const MergeInput* input : inputs)
        merged.push_back(
            {std::make_unique<KeyedInput>(*input, codePage, key, keyers, batchLinesFor(inputs.size()))});
    // In the order of the inputs, so that the first failure told is the first input's.
    for (MergedInput& in : merged)
        in.current = in.lines->next();

    DedupeCounts seen;
    std::string out;
    std::vector<MergedInput*> same; // inputs whose line is the least one too
    for (;;) {
        MergedInput* least = nullptr;
        same.clear();
        for (MergedInput& in : merged) {
            if (!in.current)
                continue;
            const int order = least ? merger.compare(*in.current, *least->current) : -1;
            if (order < 0) {
                least = &in;
                same.clear();
            } else if (order == 0) {
                same.push_back(&in);
            }
        }
        if (!least)
            break;
        out.append(least->current->whole);
        out.append(lineBreak.data(), static_cast<std::size_t>(lineBreak.size()));
        ++seen.linesKept;
        if (out.size() >= (std::size_t(1) << 20)) {
            sink(out.data(), out.size());
            out.clear();
        }
        // The same line in the other inputs goes with the one written.
        least->current = least->lines->next();
        for (MergedInput* in : same)
            in->current = in->lines->next();
    }
    for (std::size_t i = firstCarried ? 1 : 0; i < merged.size(); ++i)
        seen.linesRead += merged[i].lines->linesRead();
    if (!out.empty())
        sink(out.data(), out.size());
    return seen;
}

// Descriptors kept free for what the merge does not count: a file a library opens on its own.
constexpr std::size_t kSpareDescriptors = 2;

} // namespace

DisorderError::DisorderError(const std::string& name, std::uint64_t lineNumber, const std::string& line)
    : UserError(QStringLiteral("%1:%2: disorder: %3")
                    .arg(QString::fromLocal8Bit(name))
                    .arg(lineNumber)
                    .arg(QString::fromLocal8Bit(line)))
    , m_name(name)
    , m_lineNumber(lineNumber)
    , m_line(line) {}

void mergeDistinctLines(const std::vector<MergeInput>& inputs, const CodePage& codePage,
                        const LineCollator& collator, QByteArrayView lineBreak, const ByteSink& sink,
                        DedupeCounts* counts, const std::string& temporaryDirectory, const LineKeyRule& key) {
    if (!codePage.isAsciiCompatible())
        throw UserError(QStringLiteral("Merging needs a code page that keeps ASCII as it is"));
    // Each input is open while it is read. Where the descriptors free do not reach for all, the first
    // inputs are merged into a scratch file, which goes first into the merge of it with the next ones,
    // and so on: the lines of earlier inputs stay first among equal ones. The scratch file written
    // takes a descriptor, the one read another.
    const std::size_t free = freeDescriptors();
    const std::size_t room =
        std::max<std::size_t>(free > kSpareDescriptors + 2 ? free - kSpareDescriptors - 2 : 0, 2);
    DedupeCounts total;
    std::shared_ptr<ScratchFile> carried;
    MergeInput carriedInput;
    std::size_t next = 0;
    while (inputs.size() - next > room + (carried ? 0 : 1)) {
        std::vector<const MergeInput*> pass;
        if (carried)
            pass.push_back(&carriedInput);
        while (pass.size() < room + (carried ? 0 : 1))
            pass.push_back(&inputs[next++]);
        auto written = std::make_shared<ScratchFile>(temporaryDirectory);
        const DedupeCounts passCounts = mergeInOnePass(
            pass, carried != nullptr, codePage, collator, lineBreak,
            [&](const char* data, std::size_t size) { written->write(data, size); }, key);
        total.linesRead += passCounts.linesRead;
        carried = std::move(written);
        carriedInput.name = {};
        carriedInput.source = [file = carried, offset = std::uint64_t(0)](char* buffer,
                                                                          std::size_t size) mutable {
            const std::size_t got = file->read(buffer, size, offset);
            offset += got;
            return got;
        };
    }
    std::vector<const MergeInput*> last;
    if (carried)
        last.push_back(&carriedInput);
    for (; next < inputs.size(); ++next)
        last.push_back(&inputs[next]);
    const DedupeCounts lastCounts =
        mergeInOnePass(last, carried != nullptr, codePage, collator, lineBreak, sink, key);
    total.linesRead += lastCounts.linesRead;
    total.linesKept = lastCounts.linesKept;
    if (counts)
        *counts = total;
}

namespace {

// Lines read one after the other and compared with the line before them in parallel, a batch at a
// time: the keys are the work, and the reading is a scan for breaks.
struct LineBatch {
    struct Held {
        std::size_t at, keySize, lineSize;
        std::uint64_t number;
    };
    std::string bytes;
    std::vector<Held> lines;

    std::string_view key(std::size_t i) const { return {bytes.data() + lines[i].at, lines[i].keySize}; }
    std::string_view line(std::size_t i) const {
        return {bytes.data() + lines[i].at + lines[i].keySize, lines[i].lineSize};
    }
    void add(std::string_view key, std::string_view line, std::uint64_t number) {
        lines.push_back({bytes.size(), key.size(), line.size(), number});
        bytes += key;
        bytes += line;
    }
};

} // namespace

namespace {

std::optional<ListFault> firstFaultOnThreads(const ByteSource& input, const CodePage& codePage,
                                             const LineCollator& collator, const LineKeyRule& key) {
    if (!codePage.isAsciiCompatible())
        throw UserError(QStringLiteral("Checking a list needs a code page that keeps ASCII as it is"));
    constexpr std::size_t kBatchLines = 1 << 16;
    // Each thread's own, made where first needed: a merger points into itself, so it is never moved.
    const Merger first(codePage, collator);
    tbb::enumerable_thread_specific<std::unique_ptr<Merger>> mergers;
    auto localMerger = [&]() -> Merger& {
        std::unique_ptr<Merger>& merger = mergers.local();
        if (!merger)
            merger = std::make_unique<Merger>(codePage, collator, first);
        return *merger;
    };
    LineReader reader(input);
    std::optional<KeyExtractor> keys;
    if (!key.isWholeLine())
        keys.emplace(key, codePage);
    std::string joined;
    LineBatch batch;
    auto keyAt = [&](std::size_t i) { return keys ? batch.key(i) : batch.line(i); };
    for (bool ended = false; !ended;) {
        // The last line of the batch before stays first, to be compared with the first one read.
        if (!batch.lines.empty()) {
            const std::size_t last = batch.lines.size() - 1;
            const std::string lastKey(batch.key(last)), lastLine(batch.line(last));
            const std::uint64_t number = batch.lines.back().number;
            batch.bytes.clear();
            batch.lines.clear();
            batch.add(lastKey, lastLine, number);
        }
        while (batch.lines.size() < kBatchLines) {
            const std::optional<std::string_view> line = reader.next();
            if (!line) {
                ended = true;
                break;
            }
            batch.add(keys ? keys->keyOf(*line, joined) : std::string_view(), *line, reader.lineNumber());
        }
        // The first fault in the batch, whichever thread finds it first.
        std::atomic<std::size_t> fault = SIZE_MAX;
        forRange(1, std::max<std::size_t>(batch.lines.size(), 1), 1024,
                 [&](std::size_t from, std::size_t to) {
                     Merger& merger = localMerger();
                     KeyedLine previous, current;
                     merger.assign(previous, keyAt(from - 1), Merger::kCheckPrimary);
                     for (std::size_t i = from; i < to && i < fault; ++i) {
                         merger.assign(current, keyAt(i), Merger::kCheckPrimary);
                         const int order = merger.compare(previous, current);
                         if (order >= 0) {
                             std::size_t seen = fault;
                             while (i < seen && !fault.compare_exchange_weak(seen, i)) {
                             }
                             break;
                         }
                         std::swap(previous, current);
                     }
                 });
        if (fault != SIZE_MAX) {
            const std::size_t at = fault;
            Merger& merger = localMerger();
            KeyedLine previous, current;
            merger.assign(previous, keyAt(at - 1));
            merger.assign(current, keyAt(at));
            const std::string_view text = batch.line(at);
            return ListFault{
                merger.compare(previous, current) == 0 ? ListFault::Duplicate : ListFault::Disorder,
                batch.lines[at].number, QByteArray(text.data(), static_cast<qsizetype>(text.size()))};
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<ListFault> firstFaultOfList(const ByteSource& input, const CodePage& codePage,
                                          const LineCollator& collator, const LineKeyRule& key,
                                          unsigned threads) {
    return withThreads(threads, [&] { return firstFaultOnThreads(input, codePage, collator, key); });
}

} // namespace quorin
