#include "quorin/spill.h"

#include "linekeys_p.h"
#include "tempfile_p.h"
#include "threads_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/usererror.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <malloc.h>

#include <QHashFunctions>

namespace quorin {

namespace {

struct LineSpan {
    std::size_t begin;
    std::size_t length;
};

// Breaks are LF, CR LF and CR; empty lines are left out. memchr scans far faster than a loop of
// ours; CR is rare, so it is looked for within each line.
void nonEmptyLines(const char* text, std::size_t size, std::vector<LineSpan>& lines) {
    lines.clear();
    // Counted first, so that the list never holds twice its room while it grows.
    lines.reserve(
        static_cast<std::size_t>(std::count(text, text + size, '\n') + std::count(text, text + size, '\r')) +
        1);
    std::size_t start = 0;
    while (start < size) {
        const void* lf = std::memchr(text + start, '\n', size - start);
        const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text) : size;
        while (const void* cr = std::memchr(text + start, '\r', end - start)) {
            const auto at = static_cast<std::size_t>(static_cast<const char*>(cr) - text);
            if (at > start)
                lines.push_back({start, at - start});
            start = at + 1;
        }
        if (end > start)
            lines.push_back({start, end - start});
        start = end + 1;
    }
}

int compareKeys(std::string_view a, std::string_view b) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return c != 0 ? c : (a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0);
}

// A key made for one line of the chunk in memory; the first eight bytes decide most comparisons.
struct KeyedLine {
    std::uint64_t prefix;
    const char* key;
    std::uint32_t keyLength;
    std::uint32_t line;

    std::string_view keyView() const { return {key, keyLength}; }
    bool operator<(const KeyedLine& o) const {
        if (prefix != o.prefix)
            return prefix < o.prefix;
        const int c = compareKeys(keyView(), o.keyView());
        return c != 0 ? c < 0 : line < o.line;
    }
};

std::uint64_t keyPrefix(std::string_view key) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, key.data(), std::min<std::size_t>(8, key.size()));
    std::uint64_t v;
    std::memcpy(&v, bytes, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

// One record of a run: the line's key, its number in the whole input and its bytes.
struct Record {
    std::string_view key;
    std::uint64_t index = 0;
    std::string_view line;
};

bool recordBefore(const Record& a, const Record& b) {
    const int c = compareKeys(a.key, b.key);
    return c != 0 ? c < 0 : a.index < b.index;
}

struct Run {
    std::shared_ptr<TemporaryFile> file;
    std::uint64_t records = 0;
};

class RunWriter {
public:
    explicit RunWriter(const std::string& directory)
        : m_file(std::make_shared<TemporaryFile>(directory))
        , m_buffer(new char[kBuffer])
        , m_capacity(kBuffer) {}

    void add(std::string_view key, std::uint64_t index, std::string_view line) {
        const std::size_t size = kHeader + key.size() + line.size();
        if (m_used + size > m_capacity) {
            flush();
            if (size > m_capacity) {
                m_buffer.reset(new char[size]);
                m_capacity = size;
            }
        }
        char* at = m_buffer.get() + m_used;
        const auto keyLength = static_cast<std::uint32_t>(key.size());
        const auto lineLength = static_cast<std::uint32_t>(line.size());
        std::memcpy(at, &keyLength, 4);
        std::memcpy(at + 4, &lineLength, 4);
        std::memcpy(at + 8, &index, 8);
        // An empty view may have no data at all, which memcpy must not be given even for no bytes.
        if (!key.empty())
            std::memcpy(at + kHeader, key.data(), key.size());
        if (!line.empty())
            std::memcpy(at + kHeader + key.size(), line.data(), line.size());
        m_used += size;
        ++m_records;
    }

    Run finish() {
        flush();
        return {std::move(m_file), m_records};
    }

    static constexpr std::size_t kHeader = 16;

private:
    void flush() {
        m_file->write(m_buffer.get(), m_used);
        m_used = 0;
    }

    static constexpr std::size_t kBuffer = std::size_t(1) << 20;
    std::shared_ptr<TemporaryFile> m_file;
    // Left uninitialised: a small run touches only what it fills.
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity, m_used = 0;
    std::uint64_t m_records = 0;
};

class RunReader {
public:
    RunReader(const Run& run, std::size_t bufferSize)
        : m_file(run.file)
        , m_left(run.records) {
        m_buffer.resize(bufferSize);
    }

    // The next record, valid until the next call; false at the end of the run.
    bool next(Record& record) {
        if (m_left == 0)
            return false;
        fill(RunWriter::kHeader);
        std::uint32_t keyLength, lineLength;
        std::memcpy(&keyLength, m_buffer.data() + m_pos, 4);
        std::memcpy(&lineLength, m_buffer.data() + m_pos + 4, 4);
        std::memcpy(&record.index, m_buffer.data() + m_pos + 8, 8);
        const std::size_t size = RunWriter::kHeader + keyLength + lineLength;
        fill(size);
        const char* p = m_buffer.data() + m_pos + RunWriter::kHeader;
        record.key = {p, keyLength};
        record.line = {p + keyLength, lineLength};
        m_pos += size;
        --m_left;
        return true;
    }

private:
    void fill(std::size_t need) {
        if (m_end - m_pos >= need)
            return;
        std::memmove(m_buffer.data(), m_buffer.data() + m_pos, m_end - m_pos);
        m_end -= m_pos;
        m_pos = 0;
        if (m_buffer.size() < need)
            m_buffer.resize(need);
        while (m_end < need) {
            const std::size_t got = m_file->read(m_buffer.data() + m_end, m_buffer.size() - m_end, m_offset);
            if (got == 0)
                throw UserError(QStringLiteral("A temporary file ended early"));
            m_offset += got;
            m_end += got;
        }
    }

    std::shared_ptr<TemporaryFile> m_file;
    std::uint64_t m_left;
    std::uint64_t m_offset = 0;
    std::vector<char> m_buffer;
    std::size_t m_pos = 0, m_end = 0;
};

// Runs merged at once: enough that a few passes cover any input, few enough that their read
// buffers stay a small part of the memory allowed.
constexpr std::size_t kFanIn = 64;
constexpr std::size_t kMinReadBuffer = std::size_t(1) << 16;

// Hands the records of runs to deliver in recordBefore order (byIndex: in index order); with
// distinctKeys only the first record of each key.
template <class Deliver>
void mergeRuns(const std::vector<Run>& runs, std::size_t readBuffer, bool byIndex, bool distinctKeys,
               Progress* progress, Deliver&& deliver) {
    std::vector<RunReader> readers;
    readers.reserve(runs.size());
    std::vector<Record> heads(runs.size());
    std::vector<std::size_t> heap;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        readers.emplace_back(runs[r], readBuffer);
        if (readers.back().next(heads[r]))
            heap.push_back(r);
    }
    // The heap's front is the smallest head.
    auto after = [&](std::size_t a, std::size_t b) {
        return byIndex ? heads[b].index < heads[a].index : recordBefore(heads[b], heads[a]);
    };
    std::make_heap(heap.begin(), heap.end(), after);
    std::string lastKey;
    bool any = false;
    std::uint64_t done = 0;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), after);
        const std::size_t r = heap.back();
        const Record& head = heads[r];
        if (!distinctKeys || !any || compareKeys(head.key, lastKey) != 0) {
            if (distinctKeys)
                lastKey.assign(head.key);
            any = true;
            deliver(head);
        }
        if (progress && (++done & 0xfff) == 0) {
            progress->done = done;
            progress->lines = done;
        }
        if (readers[r].next(heads[r]))
            std::push_heap(heap.begin(), heap.end(), after);
        else
            heap.pop_back();
    }
}

// Merges runs until at most kFanIn are left, keeping their order.
void reduceRuns(std::vector<Run>& runs, const std::string& directory, std::size_t readBuffer, bool byIndex,
                bool distinctKeys, Progress* progress) {
    while (runs.size() > kFanIn) {
        const std::vector<Run> group(runs.begin(), runs.begin() + kFanIn);
        RunWriter writer(directory);
        mergeRuns(group, readBuffer, byIndex, distinctKeys, progress,
                  [&](const Record& record) { writer.add(record.key, record.index, record.line); });
        runs.erase(runs.begin(), runs.begin() + kFanIn);
        runs.push_back(writer.finish());
    }
}

// Input in pieces that end at a line break and fit the memory allowed, the bytes after the last
// break carried over to the next piece.
class ChunkReader {
public:
    ChunkReader(const ByteSource& source, std::size_t capacity, Progress* progress)
        : m_source(source)
        , m_capacity(std::clamp<std::size_t>(capacity / 2, kRead, kFirstCapacity))
        , m_buffer(new char[m_capacity])
        , m_progress(progress) {}

    const char* data() const { return m_buffer.get(); }
    std::size_t size() const { return m_size; }
    bool atEnd() const { return m_ended && m_carry == 0; }
    bool endedInFirst() const { return m_ended && m_chunks == 1; }
    void release() { m_buffer.reset(); }

    // Reads the next piece; its memory estimate is bytes * bytesFactor + breaks * perLine.
    bool next(double bytesFactor, std::size_t perLine, std::size_t budget) {
        if (m_carry > 0)
            std::memmove(m_buffer.get(), m_buffer.get() + m_size, m_carry);
        else if (m_ended)
            return false;
        m_size = m_carry;
        m_carry = 0;
        std::size_t filled = m_size;
        auto breaksIn = [&](std::size_t from, std::size_t to) {
            const char* first = m_buffer.get() + from;
            return static_cast<std::size_t>(std::count(first, first + (to - from), '\n') +
                                            std::count(first, first + (to - from), '\r'));
        };
        std::size_t breaks = breaksIn(0, filled);
        auto estimate = [&] { return static_cast<double>(filled) * bytesFactor + double(breaks * perLine); };
        while (!m_ended && estimate() < double(budget)) {
            if (filled == m_capacity)
                grow();
            // Small budgets read small pieces, so that a chunk ends near the budget, not a read past it.
            const auto room = static_cast<std::size_t>((double(budget) - estimate()) / bytesFactor);
            const std::size_t piece = std::clamp<std::size_t>(room, 64, kRead);
            const std::size_t got = m_source(m_buffer.get() + filled, std::min(piece, m_capacity - filled));
            if (got == 0) {
                m_ended = true;
                break;
            }
            const std::size_t newBreaks = breaksIn(filled, filled + got);
            breaks += newBreaks;
            m_lineFeeds += static_cast<std::size_t>(
                std::count(m_buffer.get() + filled, m_buffer.get() + filled + got, '\n'));
            filled += got;
            m_read += got;
            if (m_progress) {
                m_progress->done = m_read;
                m_progress->lines = m_lineFeeds;
            }
        }
        // A line longer than the memory allowed is read whole all the same.
        std::size_t cut = filled;
        if (!m_ended) {
            while (cut > 0 && m_buffer[cut - 1] != '\n' && m_buffer[cut - 1] != '\r')
                --cut;
            while (cut == 0) {
                if (filled == m_capacity)
                    grow();
                const std::size_t got =
                    m_source(m_buffer.get() + filled, std::min(kRead, m_capacity - filled));
                if (got == 0) {
                    m_ended = true;
                    cut = filled;
                    break;
                }
                m_read += got;
                for (std::size_t i = filled; i < filled + got && cut == 0; ++i) {
                    if (m_buffer[i] == '\n' || m_buffer[i] == '\r')
                        cut = i + 1;
                }
                filled += got;
            }
        }
        m_size = cut;
        m_carry = filled - cut;
        ++m_chunks;
        return true;
    }

private:
    void grow() {
        const std::size_t capacity = m_capacity * 2;
        std::unique_ptr<char[]> bigger(new char[capacity]);
        std::memcpy(bigger.get(), m_buffer.get(), m_capacity);
        m_buffer = std::move(bigger);
        m_capacity = capacity;
    }

    static constexpr std::size_t kRead = std::size_t(4) << 20;
    // Where address space is limited, a buffer of the whole budget up front would fail at once.
    static constexpr std::size_t kFirstCapacity = std::size_t(64) << 20;
    const ByteSource& m_source;
    std::size_t m_capacity;
    // Left uninitialised: pages are touched only as input arrives.
    std::unique_ptr<char[]> m_buffer;
    Progress* m_progress;
    std::size_t m_size = 0, m_carry = 0;
    std::uint64_t m_read = 0, m_lineFeeds = 0;
    std::size_t m_chunks = 0;
    bool m_ended = false;
};

enum class KeyKind { Sort, Equality };

std::uint64_t hashOf(std::string_view bytes) {
    return qHashBits(bytes.data(), bytes.size(), 0x51ed27);
}

// Keys packed into blocks that are kept for the next chunk: a growing string would move its
// keys, and would hold up to twice their size while it grows.
class KeyArena {
public:
    const char* add(std::string_view key) {
        if (m_used == m_blocks.size() || m_blockUsed + key.size() > kBlock) {
            if (key.size() > kBlock) {
                m_large.emplace_back(new char[key.size()]);
                std::memcpy(m_large.back().get(), key.data(), key.size());
                m_bytes += key.size();
                return m_large.back().get();
            }
            if (m_used < m_blocks.size())
                ++m_used;
            if (m_used == m_blocks.size())
                m_blocks.emplace_back(new char[kBlock]);
            m_blockUsed = 0;
        }
        char* at = m_blocks[m_used].get() + m_blockUsed;
        std::memcpy(at, key.data(), key.size());
        m_blockUsed += key.size();
        m_bytes += key.size();
        return at;
    }
    void clear() {
        m_used = 0;
        m_blockUsed = 0;
        m_large.clear();
        m_bytes = 0;
    }
    std::size_t bytes() const { return m_bytes; }

private:
    static constexpr std::size_t kBlock = std::size_t(1) << 20;
    std::vector<std::unique_ptr<char[]>> m_blocks, m_large;
    std::size_t m_used = 0, m_blockUsed = 0, m_bytes = 0;
};

// The keys of the chosen lines, built on up to two threads into arenas of their own. Equality
// keys get their hash in place of the prefix, taken on the same threads.
class ChunkKeys {
public:
    ChunkKeys(const CodePage& codePage, const LineCollator& collator) {
        const unsigned threads = workerThreads();
        for (unsigned t = 0; t < threads; ++t)
            m_builders.emplace_back(codePage, collator);
        m_arenas.resize(threads);
    }

    void build(const char* text, const std::vector<LineSpan>& lines, const std::vector<std::uint32_t>* chosen,
               KeyKind kind, std::vector<KeyedLine>& keyed) {
        const std::size_t count = chosen ? chosen->size() : lines.size();
        keyed.resize(count);
        const unsigned threads = count > 20000 ? static_cast<unsigned>(m_builders.size()) : 1;
        const std::size_t half = threads > 1 ? count / 2 : count;
        onThreads(threads, [&](unsigned t) {
            KeyArena& arena = m_arenas[t];
            arena.clear();
            LineKeys& builder = m_builders[t];
            std::string key;
            const std::size_t from = t == 0 ? 0 : half, to = t == 0 ? half : count;
            for (std::size_t i = from; i < to; ++i) {
                const std::uint32_t lineNumber = chosen ? (*chosen)[i] : static_cast<std::uint32_t>(i);
                const LineSpan line = lines[lineNumber];
                const std::string_view bytes(text + line.begin, line.length);
                key.clear();
                if (kind == KeyKind::Sort)
                    builder.appendSortKey(bytes, key);
                else
                    builder.appendEqualityKey(bytes, key);
                keyed[i] = {kind == KeyKind::Sort ? keyPrefix(key) : hashOf(key), arena.add(key),
                            static_cast<std::uint32_t>(key.size()), lineNumber};
            }
        });
    }

    std::size_t arenaBytes() const {
        std::size_t bytes = 0;
        for (const KeyArena& arena : m_arenas)
            bytes += arena.bytes();
        return bytes;
    }

private:
    std::vector<LineKeys> m_builders;
    std::vector<KeyArena> m_arenas;
};

// The lines of which no identical copy comes earlier: far cheaper to find by hash than by key.
void firstOfIdentical(const char* text, const std::vector<LineSpan>& lines, std::vector<std::uint32_t>& table,
                      std::vector<std::uint32_t>& firsts) {
    std::size_t capacity = 16;
    while (capacity < lines.size() * 2)
        capacity *= 2;
    table.assign(capacity, 0);
    firsts.clear();
    for (std::uint32_t i = 0; i < lines.size(); ++i) {
        const std::string_view line(text + lines[i].begin, lines[i].length);
        std::size_t pos = hashOf(line) & (capacity - 1);
        bool seen = false;
        while (const std::uint32_t slot = table[pos]) {
            const LineSpan other = lines[slot - 1];
            if (std::string_view(text + other.begin, other.length) == line) {
                seen = true;
                break;
            }
            pos = (pos + 1) & (capacity - 1);
        }
        if (!seen) {
            table[pos] = i + 1;
            firsts.push_back(i);
        }
    }
}

// Of lines with equal keys, the first in line order, kept in place; keyed holds equality keys
// with their hashes, and comes out with sort prefixes.
void keepFirstOfEqualKeys(std::vector<KeyedLine>& keyed, std::vector<std::uint64_t>& table) {
    std::size_t capacity = 16;
    while (capacity < keyed.size() * 2)
        capacity *= 2;
    const std::size_t mask = capacity - 1;
    table.assign(capacity, 0); // hash tag << 32 | (entry + 1); 0 is empty
    constexpr std::size_t kAhead = 8;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        // The table is far larger than the caches: each slot is fetched a few lines ahead.
        if (i + kAhead < keyed.size())
            __builtin_prefetch(&table[keyed[i + kAhead].prefix & mask]);
        const KeyedLine entry = keyed[i];
        const std::uint64_t tag = entry.prefix >> 32;
        std::size_t pos = entry.prefix & mask;
        bool seen = false;
        while (const std::uint64_t slot = table[pos]) {
            if ((slot >> 32) == tag && keyed[(slot & 0xffffffffu) - 1].keyView() == entry.keyView()) {
                seen = true;
                break;
            }
            pos = (pos + 1) & mask;
        }
        if (!seen) {
            keyed[kept] = entry;
            keyed[kept].prefix = keyPrefix(entry.keyView());
            table[pos] = tag << 32 | (kept + 1);
            ++kept;
        }
    }
    keyed.resize(kept);
}

void sortOnThreads(std::vector<KeyedLine>& keyed, std::vector<KeyedLine>& scratch) {
    const unsigned threads = keyed.size() > 20000 ? 2 : 1;
    const std::size_t half = threads > 1 ? keyed.size() / 2 : keyed.size();
    onThreads(threads, [&](unsigned t) {
        std::sort(keyed.begin() + (t == 0 ? 0 : half), t == 0 ? keyed.begin() + half : keyed.end());
    });
    if (threads > 1) {
        scratch.resize(keyed.size());
        std::merge(keyed.begin(), keyed.begin() + half, keyed.begin() + half, keyed.end(), scratch.begin());
        keyed.swap(scratch);
    }
}

// Output gathered into pieces of a reused buffer.
class OutputBuffer {
public:
    OutputBuffer(const ByteSink& sink, QByteArrayView lineBreak)
        : m_sink(sink)
        , m_lineBreak(lineBreak.data(), static_cast<std::size_t>(lineBreak.size())) {
        m_buffer.reserve(kChunk);
    }
    void addLine(std::string_view line) {
        if (m_buffer.size() + line.size() + m_lineBreak.size() > kChunk)
            flush();
        m_buffer.insert(m_buffer.end(), line.begin(), line.end());
        m_buffer.insert(m_buffer.end(), m_lineBreak.begin(), m_lineBreak.end());
        ++m_lines;
    }
    void flush() {
        if (!m_buffer.empty())
            m_sink(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    std::size_t lines() const { return m_lines; }

private:
    static constexpr std::size_t kChunk = std::size_t(1) << 20;
    const ByteSink& m_sink;
    std::string m_lineBreak;
    std::vector<char> m_buffer;
    std::size_t m_lines = 0;
};

// What a line costs in memory beyond its bytes and its key while a chunk is worked on, the lists
// being kept from chunk to chunk: its span, up to four hash slots (of 4 bytes, or of 8 for first-seen
// order, whose span list is then the smaller), its number in the list of firsts and its keyed entry,
// twice over for the merge of the two sorted halves.
constexpr std::size_t kPerLine = sizeof(LineSpan) + 4 * 4 + 4 + 2 * sizeof(KeyedLine) + 16;

struct Spiller {
    const ByteSource& source;
    const CodePage& codePage;
    const LineCollator& collator;
    QByteArrayView lineBreak;
    const ByteSink& sink;
    const SpillSettings& settings;
    Progress* progress;

    void setPhase(Phase phase, std::uint64_t total) {
        if (!progress)
            return;
        progress->phase = phase;
        progress->total = total;
        progress->done = 0;
    }

    DedupeCounts run() {
        DedupeCounts counts;
        const std::size_t budget = std::max<std::size_t>(settings.bufferSize, 1);
        // A key holds about two bytes for each byte of its line; each chunk after the first goes by
        // what the one before it measured.
        double keyFactor = 2.5;
        // First-seen order keys every line, not only the first of identical ones, in wider slots.
        const std::size_t perLine = kPerLine + (settings.keepOrder ? 24 : 0);
        ChunkReader reader(source, budget, progress);
        setPhase(Phase::Reading, settings.inputSize);
        if (!reader.next(1 + keyFactor, perLine, budget))
            return counts;
        if (reader.endedInFirst())
            return inMemory(reader);

        auto keys = std::make_unique<ChunkKeys>(codePage, collator);
        // Kept from chunk to chunk: fresh lists would be fresh pages, each first touched at a cost.
        std::vector<LineSpan> lines;
        std::vector<std::uint32_t> narrowTable, firsts;
        std::vector<std::uint64_t> wideTable;
        std::vector<KeyedLine> keyed, scratch;
        std::vector<Run> runs;
        std::uint64_t base = 0;
        do {
            if (progress)
                progress->phase = Phase::Sorting;
            nonEmptyLines(reader.data(), reader.size(), lines);
            counts.linesRead += lines.size();
            if (settings.keepOrder) {
                keys->build(reader.data(), lines, nullptr, KeyKind::Equality, keyed);
                keepFirstOfEqualKeys(keyed, wideTable);
            } else {
                firstOfIdentical(reader.data(), lines, narrowTable, firsts);
                keys->build(reader.data(), lines, &firsts, KeyKind::Sort, keyed);
            }
            sortOnThreads(keyed, scratch);
            if (reader.size() > 0 && keys->arenaBytes() > 0)
                keyFactor = 1.25 * double(keys->arenaBytes()) / double(reader.size());
            RunWriter writer(settings.temporaryDirectory);
            for (std::size_t i = 0; i < keyed.size(); ++i) {
                if (i > 0 && compareKeys(keyed[i - 1].keyView(), keyed[i].keyView()) == 0)
                    continue;
                const LineSpan line = lines[keyed[i].line];
                writer.add(keyed[i].keyView(), base + keyed[i].line,
                           {reader.data() + line.begin, line.length});
            }
            runs.push_back(writer.finish());
            base += lines.size();
            // Each run holds a file open; merging early keeps them well under the system's limit.
            if (runs.size() >= 4 * kFanIn)
                reduceRuns(runs, settings.temporaryDirectory, kMinReadBuffer, false, true, nullptr);
            if (progress)
                progress->phase = Phase::Reading;
        } while (reader.next(1 + keyFactor, perLine, budget));
        // The merge needs neither the last chunk nor its keys.
        reader.release();
        keys.reset();
        for (auto* list : {&narrowTable, &firsts})
            std::vector<std::uint32_t>().swap(*list);
        std::vector<LineSpan>().swap(lines);
        std::vector<std::uint64_t>().swap(wideTable);
        std::vector<KeyedLine>().swap(keyed);
        std::vector<KeyedLine>().swap(scratch);

        const std::size_t readBuffer =
            std::clamp<std::size_t>(budget / (4 * kFanIn), kMinReadBuffer, 1 << 20);
        std::uint64_t records = 0;
        for (const Run& run : runs)
            records += run.records;
        setPhase(Phase::Merging, records);
        reduceRuns(runs, settings.temporaryDirectory, readBuffer, false, true, progress);
        if (progress)
            progress->total = [&] {
                std::uint64_t left = 0;
                for (const Run& run : runs)
                    left += run.records;
                return left;
            }();
        OutputBuffer out(sink, lineBreak);
        if (!settings.keepOrder) {
            mergeRuns(runs, readBuffer, false, true, progress,
                      [&](const Record& record) { out.addLine(record.line); });
        } else {
            // The first spelling of each line, by key; then put back in the order lines came in.
            std::vector<Run> survivors;
            std::vector<std::pair<std::uint64_t, std::string>> held;
            std::size_t heldBytes = 0;
            auto spillHeld = [&] {
                std::sort(held.begin(), held.end());
                RunWriter writer(settings.temporaryDirectory);
                for (const auto& [index, line] : held)
                    writer.add({}, index, line);
                survivors.push_back(writer.finish());
                held.clear();
                heldBytes = 0;
            };
            mergeRuns(runs, readBuffer, false, true, progress, [&](const Record& record) {
                held.emplace_back(record.index, std::string(record.line));
                heldBytes += record.line.size() + sizeof(held[0]) + 32;
                if (heldBytes > budget / 2)
                    spillHeld();
            });
            runs.clear();
            setPhase(Phase::Writing, 0);
            if (survivors.empty()) {
                std::sort(held.begin(), held.end());
                for (const auto& entry : held)
                    out.addLine(entry.second);
            } else {
                if (!held.empty())
                    spillHeld();
                reduceRuns(survivors, settings.temporaryDirectory, readBuffer, true, false, progress);
                mergeRuns(survivors, readBuffer, true, false, progress,
                          [&](const Record& record) { out.addLine(record.line); });
            }
        }
        out.flush();
        counts.linesKept = out.lines();
        return counts;
    }

    DedupeCounts inMemory(const ChunkReader& reader) {
        DedupeCounts counts;
        if (progress)
            progress->phase = Phase::Sorting;
        std::uint64_t written = 0;
        const ByteSink counting = [&](const char* data, std::size_t size) {
            if (progress) {
                progress->phase = Phase::Writing;
                written += static_cast<std::uint64_t>(std::count(data, data + size, '\n'));
                progress->lines = written;
            }
            sink(data, size);
        };
        const QByteArrayView bytes(reader.data(), static_cast<qsizetype>(reader.size()));
        if (settings.keepOrder)
            writeFirstSeenLines(bytes, codePage, collator, lineBreak, counting, &counts);
        else
            writeDistinctLines(bytes, codePage, collator, lineBreak, counting, &counts);
        return counts;
    }
};

} // namespace

void writeDistinctLinesFrom(const ByteSource& source, const CodePage& codePage, const LineCollator& collator,
                            QByteArrayView lineBreak, const ByteSink& sink, const SpillSettings& settings,
                            DedupeCounts* counts, Progress* progress) {
    if (!codePage.isAsciiCompatible()) {
        // Lines of such code pages cannot be found in the bytes; their input is worked on whole.
        if (settings.keepOrder)
            throw UserError(QStringLiteral("First-seen order needs a code page that keeps ASCII as it is"));
        std::string whole;
        char piece[1 << 16];
        while (const std::size_t got = source(piece, sizeof piece))
            whole.append(piece, got);
        writeDistinctLines(QByteArrayView(whole.data(), static_cast<qsizetype>(whole.size())), codePage,
                           collator, lineBreak, sink, counts);
        return;
    }
#ifdef M_MMAP_THRESHOLD
    // glibc raises its threshold for mapping large blocks each time one is freed, after which the
    // lists of each chunk come from the heap, where freed room stays resident; a fixed threshold
    // gives every large list back as soon as it goes.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    Spiller spiller{source, codePage, collator, lineBreak, sink, settings, progress};
    const DedupeCounts result = spiller.run();
    if (counts)
        *counts = result;
}

void writeFirstSeenLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                         QByteArrayView lineBreak, const ByteSink& sink, DedupeCounts* counts) {
    if (!codePage.isAsciiCompatible())
        throw UserError(QStringLiteral("First-seen order needs a code page that keeps ASCII as it is"));
    // Lines are taken a piece at a time, their keys built on two threads, and only the keys of
    // lines not seen before are kept: memory grows with the distinct lines, not with the input.
    struct Distinct {
        std::uint64_t hash;
        const char* key;
        std::size_t length;
    };
    std::vector<Distinct> distinct;
    std::size_t capacity = 1 << 16;
    std::vector<std::uint64_t> table(capacity, 0); // hash tag << 32 | (distinct + 1); 0 is empty
    KeyArena keptKeys;
    ChunkKeys keys(codePage, collator);
    OutputBuffer out(sink, lineBreak);
    std::vector<LineSpan> lines;
    std::vector<KeyedLine> keyed;
    std::size_t linesRead = 0;
    const char* const text = bytes.data();
    const auto size = static_cast<std::size_t>(bytes.size());
    constexpr std::size_t kPiece = std::size_t(4) << 20;
    for (std::size_t begin = 0; begin < size;) {
        std::size_t end = std::min(size, begin + kPiece);
        while (end < size && text[end - 1] != '\n' && text[end - 1] != '\r')
            ++end;
        nonEmptyLines(text + begin, end - begin, lines);
        linesRead += lines.size();
        if (linesRead >= UINT32_MAX)
            throw UserError(QStringLiteral("Too many lines"));
        keys.build(text + begin, lines, nullptr, KeyKind::Equality, keyed);
        constexpr std::size_t kAhead = 8;
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            if (distinct.size() * 2 >= capacity) {
                capacity *= 2;
                table.assign(capacity, 0);
                for (std::size_t d = 0; d < distinct.size(); ++d) {
                    std::size_t pos = distinct[d].hash & (capacity - 1);
                    while (table[pos])
                        pos = (pos + 1) & (capacity - 1);
                    table[pos] = (distinct[d].hash >> 32) << 32 | (d + 1);
                }
            }
            const std::size_t mask = capacity - 1;
            if (i + kAhead < keyed.size())
                __builtin_prefetch(&table[keyed[i + kAhead].prefix & mask]);
            const KeyedLine& line = keyed[i];
            const std::uint64_t tag = line.prefix >> 32;
            std::size_t pos = line.prefix & mask;
            bool seen = false;
            while (const std::uint64_t slot = table[pos]) {
                const Distinct& other = distinct[(slot & 0xffffffffu) - 1];
                if ((slot >> 32) == tag && std::string_view(other.key, other.length) == line.keyView()) {
                    seen = true;
                    break;
                }
                pos = (pos + 1) & mask;
            }
            if (seen)
                continue;
            distinct.push_back({line.prefix, keptKeys.add(line.keyView()), line.keyLength});
            table[pos] = tag << 32 | distinct.size();
            const LineSpan span = lines[line.line];
            out.addLine({text + begin + span.begin, span.length});
        }
        begin = end;
    }
    out.flush();
    if (counts)
        *counts = {linesRead, distinct.size()};
}

} // namespace quorin
