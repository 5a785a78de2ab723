#include "quorin/mergelists.h"

#include "chunkkeys_p.h"
#include "collation_p.h"
#include "hashindex_p.h"
#include "icuerror_p.h"
#include "keybytes_p.h"
#include "largearray.h"
#include "linekey_p.h"
#include "linekeys_p.h"
#include "primaryweights_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/usererror.h"
#include "scratchfile_p.h"
#include "sortkeys_p.h"
#include "threads_p.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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

constexpr std::size_t kPrefixWords = 1;
constexpr std::size_t kListPrefixBytes = 8 * kPrefixWords;

// A non-empty line of a list, with the first bytes of the primary key of its key (the line, or the
// part of it a rule gives): neighbours in a sorted list mostly differ there.
struct ListLine {
    std::uint64_t prefix[kPrefixWords];
    const char* key;
    const char* line;
    std::uint32_t keySize;
    std::uint32_t lineSize;
    std::uint64_t number; // from 1, empty lines counted

    std::string_view keyText() const { return {key, keySize}; }
    std::string_view lineText() const { return {line, lineSize}; }
    // Zero bytes after the end of the primary key: all of it is in the prefix.
    bool primaryEnded() const { return (prefix[kPrefixWords - 1] & 0xff) == 0; }
};

// The order of lines as the sort of writeDistinctLines gives it, for one thread: by the first bytes
// of their primary keys; where these tie, by the primary keys from the character where the lines
// first differ with A-Z lowered (before it they have the same characters, folded, and so the same
// weights, where the weight table holds them and weighs digits one at a time: it holds no
// contraction or compression among its characters), or else by the whole primary keys from the table; where
// these tie too, by the full keys. The primary level comes first in the full key and ends in a byte below
// every primary weight, so that primary keys that differ order the full keys as they order themselves.
class LineOrder {
public:
    LineOrder(const CodePage& codePage, const LineCollator& collator, const PrimaryWeightTable* table)
        : m_keys{nullptr, nullptr, LineFolder<char>::of(codePage, collator), LineCollator(collator), {},
                 {},      table}
        , m_fromDifference(table && m_keys.readsUtf8Bytes() && !numbersByValue(collator))
        , m_foldsByLowering(m_keys.readsUtf8Bytes() && collator.equivalence().ignoreCase) {
        if (!m_fromDifference)
            return;
        // Each character's weight is the key of the character alone.
        for (unsigned c = 0; c < 0x80; ++c) {
            const char character = static_cast<char>(c);
            AsciiWeight& weight = m_asciiWeights[c];
            if (!table->tryUtf8Prefix({&character, 1}, weight.bytes, sizeof weight.bytes))
                weight = {};
            weight.length = static_cast<std::size_t>(
                std::find(std::begin(weight.bytes), std::end(weight.bytes), 0) - std::begin(weight.bytes));
        }
    }
    LineOrder(const LineOrder&) = delete;
    LineOrder& operator=(const LineOrder&) = delete;

    void key(ListLine& line) {
        std::uint8_t bytes[kListPrefixBytes];
        primaryPrefix(line.keyText(), bytes);
        for (std::size_t k = 0; k < kPrefixWords; ++k)
            line.prefix[k] = bigEndian64(bytes + 8 * k);
    }

    /// Negative, zero or positive as a comes before, is the same line as, or comes after b.
    int compare(const ListLine& a, const ListLine& b) {
        for (std::size_t k = 0; k < kPrefixWords; ++k) {
            if (a.prefix[k] != b.prefix[k])
                return a.prefix[k] < b.prefix[k] ? -1 : 1;
        }
        const std::string_view x = a.keyText(), y = b.keyText();
        if (x == y)
            return 0;
        if (!a.primaryEnded()) {
            const int order = m_fromDifference ? comparePrimaryFromDifference(x, y) : kUndecided;
            if (order == -1 || order == 1)
                return order;
            if (order == kUndecided) {
                if (const int whole = compareWholePrimaryKeys(x, y); whole != 0)
                    return whole;
            }
        }
        return compareFullKeys(x, y);
    }

private:
    static constexpr int kPrimaryTie = 2;
    static constexpr int kUndecided = 3;

    // The order of the primary keys of a and b, lines of UTF-8, -1 or 1; kPrimaryTie where they are
    // equal, kUndecided where the table lacks a character that matters. Before the first byte where
    // they differ with A-Z lowered, both have the same characters, folded: the same weights, where the
    // table holds them, as it holds no contraction or compression among its characters.
    int comparePrimaryFromDifference(std::string_view a, std::string_view b) {
        const std::size_t common = std::min(a.size(), b.size());
        if (KeyBuilder<char>::mayBeKeyedInPieces(std::max(a.size(), b.size())))
            return kUndecided;
        std::size_t at = 0;
        for (; at + 8 <= common; at += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a.data() + at, 8);
            std::memcpy(&y, b.data() + at, 8);
            if (x != y && lowerAsciiLetters(x) != lowerAsciiLetters(y))
                break;
        }
        for (; at < common; ++at) {
            const auto x = static_cast<unsigned char>(a[at]), y = static_cast<unsigned char>(b[at]);
            if (x != y && lowered(x) != lowered(y))
                break;
        }
        // Back to the start of the character the difference is in.
        const std::string_view longer = a.size() > b.size() ? a : b;
        while (at > 0 && at < longer.size() && (static_cast<unsigned char>(longer[at]) & 0xC0) == 0x80)
            --at;
        const PrimaryWeightTable& table = *m_keys.weightTable;
        if (const std::string_view same = a.substr(0, at); !isAscii(same)) {
            if (m_whole.size() < PrimaryWeightTable::wholeKeyRoom(at))
                m_whole.resize(PrimaryWeightTable::wholeKeyRoom(at));
            if (table.writeUtf8Whole(same, m_whole.data()) == PrimaryWeightTable::kLeftToIcuKey)
                return kUndecided;
        }
        // Most often two ASCII characters differ, each followed by ASCII or the end: their own weights
        // decide where they differ.
        if (at < common && nextIsAscii(a, at) && nextIsAscii(b, at)) {
            const AsciiWeight& x = m_asciiWeights[lowered(static_cast<unsigned char>(a[at]))];
            const AsciiWeight& y = m_asciiWeights[lowered(static_cast<unsigned char>(b[at]))];
            for (std::size_t k = 0; k < std::min(x.length, y.length); ++k) {
                if (x.bytes[k] != y.bytes[k])
                    return x.bytes[k] < y.bytes[k] ? -1 : 1;
            }
        }
        const std::string_view restA = a.substr(at), restB = b.substr(at);
        std::uint8_t x[kDifferenceBytes], y[kDifferenceBytes];
        if (!table.tryUtf8Prefix(restA, x, kDifferenceBytes) ||
            !table.tryUtf8Prefix(restB, y, kDifferenceBytes))
            return kUndecided;
        if (const int order = std::memcmp(x, y, kDifferenceBytes); order != 0)
            return order < 0 ? -1 : 1;
        if (x[kDifferenceBytes - 1] == 0)
            return kPrimaryTie;
        // Equal weights of other characters (a letter in another case, most often): the rest whole.
        const std::size_t room = PrimaryWeightTable::wholeKeyRoom(std::max(restA.size(), restB.size()));
        if (m_whole.size() < 2 * room)
            m_whole.resize(2 * room);
        const std::size_t lengthA = table.writeUtf8Whole(restA, m_whole.data());
        const std::size_t lengthB = table.writeUtf8Whole(restB, m_whole.data() + room);
        if (lengthA == PrimaryWeightTable::kLeftToIcuKey || lengthB == PrimaryWeightTable::kLeftToIcuKey)
            return kUndecided;
        const int order = compareKeys({m_whole.data(), lengthA}, {m_whole.data() + room, lengthB});
        return order < 0 ? -1 : order > 0 ? 1 : kPrimaryTie;
    }
    static constexpr std::size_t kDifferenceBytes = 4;
    // Where numbers go by value, the table weighs a run of digits as one: the weights after the
    // place where two lines differ depend on what comes before it.
    static bool numbersByValue(const LineCollator& collator) {
        UErrorCode status = U_ZERO_ERROR;
        return ucol_getAttribute(LineCollatorAccess::collator(collator), UCOL_NUMERIC_COLLATION, &status) ==
               UCOL_ON;
    }
    // True where text has ASCII at at and after it, or its end.
    static bool nextIsAscii(std::string_view text, std::size_t at) {
        return (static_cast<unsigned char>(text[at]) & 0x80) == 0 &&
               (at + 1 == text.size() || (static_cast<unsigned char>(text[at + 1]) & 0x80) == 0);
    }
    struct AsciiWeight {
        std::uint8_t bytes[8];
        std::size_t length;
    };
    // True where text is ASCII and common ideographs alone, which case folding and the other
    // foldings of the options change as lowering A-Z changes them.
    static bool asciiOrIdeographs(std::string_view text) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        for (std::size_t i = 0; i < text.size();) {
            if (p[i] < 0x80) {
                ++i;
            } else if (p[i] >= 0xE4 && p[i] <= 0xE9 && text.size() - i >= 3 && (p[i + 1] & 0xC0) == 0x80 &&
                       (p[i + 2] & 0xC0) == 0x80) {
                i += 3;
            } else {
                return false;
            }
        }
        return true;
    }
    static unsigned char lowered(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
    static bool isAscii(std::string_view text) {
        std::uint64_t high = 0;
        std::size_t at = 0;
        for (; at + 8 <= text.size(); at += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, 8);
            high |= word;
        }
        for (; at < text.size(); ++at)
            high |= static_cast<unsigned char>(text[at]);
        return (high & 0x8080808080808080u) == 0;
    }

private:
    std::u16string_view folded(std::string_view text, std::u16string& out) {
        return m_keys.fold(text.data(), LineSpan{0, text.size()}, out);
    }

    // As KeyBuilder::linePrimaryPrefix, which keys the lines of the sort.
    void primaryPrefix(std::string_view text, std::uint8_t* dest) {
        const PrimaryWeightTable* table = m_keys.weightTable;
        if (table && !KeyBuilder<char>::mayBeKeyedInPieces(text.size())) {
            if (m_keys.readsUtf8Bytes() && table->tryUtf8Prefix(text, dest, kListPrefixBytes))
                return;
            if (const ShortSequences* sequences = m_keys.readsSequences();
                sequences && table->tryCodePagePrefix(text, *sequences, dest, kListPrefixBytes))
                return;
        }
        m_keys.primaryPrefix(folded(text, m_foldedA), dest, static_cast<int32_t>(kListPrefixBytes));
    }

    // The length of the whole primary key of text, written to out, where the table holds every
    // character of it; else kLeftToIcuKey.
    std::size_t wholePrimaryKey(std::string_view text, std::string& out) {
        const PrimaryWeightTable* table = m_keys.weightTable;
        if (!table || KeyBuilder<char>::mayBeKeyedInPieces(text.size()))
            return PrimaryWeightTable::kLeftToIcuKey;
        auto roomFor = [&](std::size_t units) {
            if (out.size() < PrimaryWeightTable::wholeKeyRoom(units))
                out.resize(PrimaryWeightTable::wholeKeyRoom(units));
            return out.data();
        };
        if (m_keys.readsUtf8Bytes())
            return table->writeUtf8Whole(text, roomFor(text.size()));
        if (const ShortSequences* sequences = m_keys.readsSequences()) {
            const std::size_t length = table->writeCodePageWhole(text, *sequences, roomFor(text.size()));
            if (length != PrimaryWeightTable::kLeftToIcuKey)
                return length;
        }
        const std::u16string_view foldedText = folded(text, m_foldedA);
        return table->writeWhole(foldedText, roomFor(foldedText.size()));
    }

    // The order of the whole primary keys of a and b; 0 where they are equal or ICU must make them.
    int compareWholePrimaryKeys(std::string_view a, std::string_view b) {
        const std::size_t x = wholePrimaryKey(a, m_primaryA);
        if (x == PrimaryWeightTable::kLeftToIcuKey)
            return 0;
        const std::size_t y = wholePrimaryKey(b, m_primaryB);
        if (y == PrimaryWeightTable::kLeftToIcuKey)
            return 0;
        return compareKeys({m_primaryA.data(), x}, {m_primaryB.data(), y});
    }

    // Lines that are one text once folded, most often one line in other letter cases, are equal
    // with no key made.
    int compareFullKeys(std::string_view a, std::string_view b) {
        if (m_foldsByLowering && a.size() == b.size() && sameLoweredBytes(a.data(), b.data(), a.size()) &&
            asciiOrIdeographs(a))
            return 0;
        const std::u16string_view x = folded(a, m_foldedA), y = folded(b, m_foldedB);
        if (x == y)
            return 0;
        m_keyA.clear();
        m_keyB.clear();
        m_keys.appendKey(x, m_keyA);
        m_keys.appendKey(y, m_keyB);
        return compareKeys(m_keyA, m_keyB);
    }

    KeyBuilder<char> m_keys;
    bool m_fromDifference;
    bool m_foldsByLowering; // UTF-8 case-folded by default: ASCII by lowering A-Z
    AsciiWeight m_asciiWeights[0x80] = {};
    std::u16string m_foldedA, m_foldedB;
    std::string m_primaryA, m_primaryB, m_keyA, m_keyB, m_whole;
};

// Below this many lines the weight table is not made: checking it against ICU takes tens of
// milliseconds, more than ICU takes for the prefixes of so few lines.
constexpr std::size_t kWeightTableLines = 20000;

// Each thread's own LineOrder, made where first needed (one points into itself, so it is never
// moved), all with one weight table, read only.
class LineOrders {
public:
    LineOrders(const CodePage& codePage, const LineCollator& collator)
        : m_codePage(codePage)
        , m_collator(collator) {}

    /// Makes the weight table where the collation allows it and lines lines are to be keyed; before
    /// any local().
    void prepare(std::size_t lines) {
        if (lines <= kWeightTableLines || !LineCollatorAccess::weighsCharacters(m_collator))
            return;
        m_primary = LineCollatorAccess::primaryOnly(m_collator);
        m_table.emplace(m_primary.get());
        if (!m_table->asciiUsable())
            m_table.reset();
    }

    LineOrder& local() {
        std::unique_ptr<LineOrder>& order = m_orders.local();
        if (!order)
            order = std::make_unique<LineOrder>(m_codePage, m_collator, m_table ? &*m_table : nullptr);
        return *order;
    }

private:
    const CodePage& m_codePage;
    const LineCollator& m_collator;
    std::shared_ptr<UCollator> m_primary;
    std::optional<PrimaryWeightTable> m_table;
    tbb::enumerable_thread_specific<std::unique_ptr<LineOrder>> m_orders;
};

// Each thread's own copy of a key rule's extractor, where a rule is given.
class KeyExtractors {
public:
    KeyExtractors(const LineKeyRule& rule, const CodePage& codePage) {
        if (!rule.isWholeLine())
            m_first.emplace(rule, codePage);
    }
    bool wholeLines() const { return !m_first; }
    KeyExtractor& local() {
        std::unique_ptr<KeyExtractor>& extractor = m_extractors.local();
        if (!extractor)
            extractor = std::make_unique<KeyExtractor>(*m_first);
        return *extractor;
    }

private:
    std::optional<KeyExtractor> m_first;
    tbb::enumerable_thread_specific<std::unique_ptr<KeyExtractor>> m_extractors;
};

// Bytes read from a list, kept while lines in them are used.
struct ChunkBytes {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;
    std::vector<std::string> joined; // keys that join several parts of a line, a string a piece
};

// A non-empty line found in a chunk.
struct FoundLine {
    std::size_t begin;
    std::size_t length;
    std::uint64_t number;
};

// The first chunk is small, so that a short list costs little memory and its keys start early; each
// next one twice the one before, up to the most a list may hold.
constexpr std::size_t kFirstChunk = std::size_t(64) << 10;
constexpr std::size_t kMostChunk = std::size_t(2) << 20;

// The lines of one source a chunk at a time, broken at CR LF, CR or LF as the engine breaks them.
class ListReader {
public:
    explicit ListReader(const ByteSource& source, std::size_t mostChunk = kMostChunk)
        : m_source(source)
        , m_mostChunk(mostChunk) {}

    /// Reads the next chunk into chunk: the end of a line cut by the chunk before, then up to a
    /// chunk's size more, or more where no line ends in it; lines gets the non-empty lines that end in
    /// it, and at the end of the source the last line too. Rethrows what reading threw, after the
    /// lines before it are found.
    void read(ChunkBytes& chunk, std::vector<FoundLine>& lines) {
        lines.clear();
        const std::size_t want = std::max(m_nextChunk, m_carry.size() * 2);
        m_nextChunk = std::min(m_nextChunk * 2, m_mostChunk);
        if (chunk.capacity < want) {
            chunk.data = std::make_unique_for_overwrite<char[]>(want);
            chunk.capacity = want;
        }
        std::memcpy(chunk.data.get(), m_carry.data(), m_carry.size());
        chunk.size = m_carry.size();
        m_carry.clear();
        std::exception_ptr failure;
        std::size_t complete = 0; // the bytes of the lines that have ended
        try {
            for (;;) {
                while (chunk.size < chunk.capacity && !m_ended) {
                    const std::size_t got =
                        m_source(chunk.data.get() + chunk.size, chunk.capacity - chunk.size);
                    m_ended = got == 0;
                    chunk.size += got;
                }
                complete = m_ended ? chunk.size : lastBreakEnd(chunk);
                if (complete > 0 || m_ended)
                    break;
                // A line longer than the chunk: the chunk grows until it ends.
                auto grown = std::make_unique_for_overwrite<char[]>(chunk.capacity * 2);
                std::memcpy(grown.get(), chunk.data.get(), chunk.size);
                chunk.data = std::move(grown);
                chunk.capacity *= 2;
            }
        } catch (...) {
            failure = std::current_exception();
            m_ended = true;
            complete = lastBreakEnd(chunk);
            chunk.size = complete;
        }
        split(chunk, complete, lines);
        if (complete < chunk.size)
            m_carry.assign(chunk.data.get() + complete, chunk.size - complete);
        if (failure)
            std::rethrow_exception(failure);
    }

    /// True once the source has ended and every line is given.
    bool ended() const { return m_ended && m_carry.empty(); }

private:
    // The end of the last line break in chunk, 0 where there is none.
    static std::size_t lastBreakEnd(const ChunkBytes& chunk) {
        for (std::size_t at = chunk.size; at > 0; --at) {
            if (chunk.data[at - 1] == '\n' || chunk.data[at - 1] == '\r')
                return at;
        }
        return 0;
    }

    void split(const ChunkBytes& chunk, std::size_t complete, std::vector<FoundLine>& lines) {
        const char* const text = chunk.data.get();
        std::size_t at = 0;
        // The LF of a CR LF that the chunk before ended between.
        if (m_skipLineFeed && complete > 0 && text[0] == '\n')
            at = 1;
        if (complete > 0)
            m_skipLineFeed = false;
        // Most text has no CR: one is looked for again only once the line feeds pass the last found.
        const char* carriageReturn = nullptr;
        bool carriageReturnsLeft = true;
        while (at < complete) {
            const auto* lineFeed = static_cast<const char*>(std::memchr(text + at, '\n', complete - at));
            const char* limit = lineFeed ? lineFeed : text + complete;
            if (carriageReturnsLeft && (!carriageReturn || carriageReturn < text + at)) {
                carriageReturn = static_cast<const char*>(std::memchr(text + at, '\r', complete - at));
                carriageReturnsLeft = carriageReturn != nullptr;
            }
            const char* lineEnd = carriageReturnsLeft && carriageReturn < limit ? carriageReturn : limit;
            const auto end = static_cast<std::size_t>(lineEnd - text);
            ++m_number;
            if (end > at)
                lines.push_back({at, end - at, m_number});
            if (end == complete)
                break;
            at = end + 1;
            if (text[end] == '\r') {
                if (at < complete && text[at] == '\n')
                    ++at;
                else if (at == complete && !m_ended)
                    m_skipLineFeed = true;
            }
        }
    }

    const ByteSource& m_source;
    std::size_t m_mostChunk;
    std::size_t m_nextChunk = kFirstChunk;
    std::string m_carry; // a line that the last chunk cut
    bool m_ended = false;
    bool m_skipLineFeed = false;
    std::uint64_t m_number = 0;
};

// A chunk read and its lines, with a failure of reading that came after them.
struct ReadChunk {
    ChunkBytes bytes;
    std::vector<FoundLine> lines;
    std::exception_ptr failure;
};

// Chunks of one source read ahead of the work on them, and chunks given back for reuse, so that
// their room is not made anew each time.
class ChunkQueue {
public:
    ChunkQueue(const ByteSource& source, std::size_t mostChunk)
        : m_reader(source, mostChunk) {}

    /// Reads one more chunk at the back; false where the source has ended or failed.
    bool readOne() {
        if (!moreToRead())
            return false;
        ReadChunk chunk;
        if (!m_spare.empty()) {
            chunk = std::move(m_spare.back());
            m_spare.pop_back();
        }
        chunk.failure = nullptr;
        try {
            m_reader.read(chunk.bytes, chunk.lines);
        } catch (...) {
            chunk.failure = std::current_exception();
            m_failed = true;
        }
        m_linesRead += chunk.lines.size();
        m_queuedBytes += chunk.bytes.size;
        m_chunks.push_back(std::move(chunk));
        return true;
    }
    bool moreToRead() const { return !m_failed && !m_reader.ended(); }

    bool empty() const { return m_chunks.empty(); }
    std::size_t queuedBytes() const { return m_queuedBytes; }
    ReadChunk& front() { return m_chunks.front(); }
    ReadChunk takeFront() {
        ReadChunk chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        m_queuedBytes -= chunk.bytes.size;
        return chunk;
    }
    void clear() {
        while (!m_chunks.empty())
            giveBack(takeFront());
    }
    void giveBack(ReadChunk&& chunk) { m_spare.push_back(std::move(chunk)); }

    /// The non-empty lines read.
    std::uint64_t linesRead() const { return m_linesRead; }

private:
    ListReader m_reader;
    std::deque<ReadChunk> m_chunks;
    std::vector<ReadChunk> m_spare;
    std::size_t m_queuedBytes = 0;
    std::uint64_t m_linesRead = 0;
    bool m_failed = false;
};

// Makes the weight table on a task of its own where first lines are to be keyed, reading on meanwhile
// with readOn() (false once it has read all it may): checking the table against ICU takes tens of
// milliseconds, in which much of the input can be read.
template <class ReadOn> void prepareWhileReading(LineOrders& orders, std::size_t lines, ReadOn&& readOn) {
    if (lines <= kWeightTableLines) {
        orders.prepare(lines);
        return;
    }
    std::atomic<bool> built = false;
    SideTask building([&] {
        orders.prepare(lines);
        built = true;
    });
    while (!built && readOn()) {
    }
    building.wait();
}

constexpr std::size_t kKeyGrain = 2048;

// Makes the entries of lines of chunk at out (their keys, prefixes and places) and orders[i], the
// order of the line before each against it (-1, 0 or 1), the first line's against previous where
// given, else -1; on the arena's threads.
void keyLines(ChunkBytes& chunk, const std::vector<FoundLine>& lines, ListLine* out, signed char* orders,
              const ListLine* previous, LineOrders& lineOrders, KeyExtractors& extractors) {
    const std::size_t pieces = (lines.size() + kKeyGrain - 1) / kKeyGrain;
    chunk.joined.resize(std::max(chunk.joined.size(), pieces));
    auto sign = [](int order) { return static_cast<signed char>(order < 0 ? -1 : order > 0 ? 1 : 0); };
    forEachPiece(pieces, [&](std::size_t piece) {
        const std::size_t from = piece * kKeyGrain, to = std::min(lines.size(), from + kKeyGrain);
        LineOrder& order = lineOrders.local();
        std::string& joined = chunk.joined[piece];
        joined.clear();
        std::string scratch;
        for (std::size_t i = from; i < to; ++i) {
            ListLine& entry = out[i];
            const char* line = chunk.data.get() + lines[i].begin;
            entry.line = line;
            entry.lineSize = static_cast<std::uint32_t>(lines[i].length);
            entry.number = lines[i].number;
            if (extractors.wholeLines()) {
                entry.key = line;
                entry.keySize = entry.lineSize;
                continue;
            }
            const std::string_view key = extractors.local().keyOf({line, lines[i].length}, scratch);
            entry.keySize = static_cast<std::uint32_t>(key.size());
            if (key.empty()) {
                entry.key = line;
            } else if (key.data() == scratch.data()) {
                // Placed once the piece's joined keys stop growing; until then, where in them.
                entry.key = nullptr;
                entry.number = joined.size();
                joined += key;
            } else {
                entry.key = key.data();
            }
        }
        for (std::size_t i = from; i < to; ++i) {
            ListLine& entry = out[i];
            if (!entry.key) {
                entry.key = joined.data() + entry.number;
                entry.number = lines[i].number;
            }
            order.key(entry);
            if (i > from)
                orders[i] = sign(order.compare(out[i - 1], entry));
        }
    });
    LineOrder& order = lineOrders.local();
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        const std::size_t first = piece * kKeyGrain;
        if (first > 0)
            orders[first] = sign(order.compare(out[first - 1], out[first]));
        else
            orders[0] = previous ? sign(order.compare(*previous, out[0])) : -1;
    }
}

// The last line of a chunk, kept for the first of the next, which may go before its chunk goes.
class KeptLine {
public:
    void keep(const ListLine& line) {
        m_key.assign(line.key, line.keySize);
        m_line.assign(line.line, line.lineSize);
        m_entry = line;
        m_entry.key = m_key.data();
        m_entry.line = m_line.data();
        m_held = true;
    }
    const ListLine* get() const { return m_held ? &m_entry : nullptr; }

private:
    std::string m_key, m_line;
    ListLine m_entry{};
    bool m_held = false;
};

// One list of a merge: its lines read and keyed a chunk at a time, checked for order, the later of
// equal neighbours left out, held until the merge takes them. Reading may go on, on another thread,
// while the merge takes the lines held.
class MergeList {
public:
    MergeList(const MergeInput& input, std::size_t mostChunk)
        : m_input(input)
        , m_chunks(input.source, mostChunk)
        , m_mostChunk(mostChunk) {}
    MergeList(const MergeList&) = delete;
    MergeList& operator=(const MergeList&) = delete;

    /// Reads the next chunk, where there is one and not too much is read ahead already.
    bool readAhead() { return m_chunks.queuedBytes() < 2 * m_mostChunk && m_chunks.readOne(); }

    /// Keys the lines read and holds those in order after the ones held; a line out of order ends the
    /// list with a DisorderError behind the lines before it, as a failure of reading does.
    void key(LineOrders& orders, KeyExtractors& extractors) {
        while (!m_chunks.empty() && !m_fault) {
            ReadChunk chunk = m_chunks.takeFront();
            try {
                keyChunk(chunk, orders, extractors);
            } catch (...) {
                m_fault = std::current_exception();
            }
            if (!m_fault)
                m_fault = chunk.failure;
            m_owners.push_back({std::move(chunk), m_lines.size()});
        }
        if (m_fault)
            m_chunks.clear();
    }

    /// Lets go of the lines taken, reads where nothing is read ahead and keys what is read, until a
    /// line is held or the list is finished: a chunk of empty lines, or of lines equal to the one
    /// before, holds none.
    void refill(LineOrders& orders, KeyExtractors& extractors) {
        release();
        do {
            if (m_chunks.empty())
                m_chunks.readOne();
            key(orders, extractors);
        } while (held() == 0 && !finished());
    }

    /// True where the lines held run low and more are to come.
    bool wantsMore() const { return wouldWantMore(0); }
    /// True where, once count more lines are taken, the lines held run low and more are to come, and
    /// none are read ahead.
    bool wouldWantMore(std::size_t count) const {
        return !finished() && (held() - count) * 2 < m_lastChunkLines + 1;
    }
    bool readsOn() const { return m_chunks.empty() && m_chunks.moreToRead(); }
    bool moreToRead() const { return m_chunks.moreToRead(); }
    /// True once the list gives no more lines than those held: at its end, or at a fault.
    bool finished() const { return m_fault || (m_chunks.empty() && !m_chunks.moreToRead()); }
    /// True where lines still to come, or a fault, bound what may be merged now.
    bool bounds() const { return !finished() || m_fault; }
    std::exception_ptr fault() const { return m_fault; }

    std::size_t held() const { return m_lines.size() - m_at; }
    const ListLine* lines() const { return m_lines.data() + m_at; }
    void take(std::size_t count) { m_at += count; }

    std::uint64_t linesRead() const { return m_chunks.linesRead(); }

private:
    // Lets go of the lines taken and of the chunks that none held refers to.
    void release() {
        m_lines.erase(m_lines.begin(), m_lines.begin() + static_cast<std::ptrdiff_t>(m_at));
        for (Owner& owner : m_owners)
            owner.end -= std::min(owner.end, m_at);
        m_at = 0;
        while (!m_owners.empty() && m_owners.front().end == 0) {
            m_chunks.giveBack(std::move(m_owners.front().chunk));
            m_owners.pop_front();
        }
    }

    void keyChunk(ReadChunk& chunk, LineOrders& orders, KeyExtractors& extractors) {
        const std::size_t base = m_lines.size(), count = chunk.lines.size();
        m_lines.resize(base + count);
        m_orders.resize(count);
        keyLines(chunk.bytes, chunk.lines, m_lines.data() + base, m_orders.data(), m_previous.get(), orders,
                 extractors);
        if (count > 0)
            m_previous.keep(m_lines[base + count - 1]);
        std::size_t kept = base;
        for (std::size_t i = 0; i < count; ++i) {
            if (m_orders[i] > 0) {
                const ListLine& line = m_lines[base + i];
                m_fault = std::make_exception_ptr(
                    DisorderError(m_input.name, line.number, std::string(line.lineText())));
                break;
            }
            if (m_orders[i] < 0)
                m_lines[kept++] = m_lines[base + i];
        }
        m_lines.resize(kept);
        m_lastChunkLines = kept - base;
    }

    struct Owner {
        ReadChunk chunk;
        std::size_t end; // the lines held before this index may point into its bytes
    };

    const MergeInput& m_input;
    ChunkQueue m_chunks;
    std::size_t m_mostChunk;
    std::vector<signed char> m_orders;
    std::vector<ListLine> m_lines;
    std::size_t m_at = 0;
    std::deque<Owner> m_owners;
    KeptLine m_previous;
    std::size_t m_lastChunkLines = 0;
    std::exception_ptr m_fault;
};

// A range of the lines one list gives to a part of a merge.
struct ListRange {
    const ListLine* at;
    const ListLine* end;
    std::size_t list;
};

// Merges ranges (of lists in their order) to out, each line followed by lineBreak, moving out past
// them; of equal lines the earliest list's goes. out has room for all the lines of the ranges.
// Returns the lines written.
std::size_t mergeRanges(std::vector<ListRange>& ranges, LineOrder& order, std::string_view lineBreak,
                        char*& out) {
    std::erase_if(ranges, [](const ListRange& range) { return range.at == range.end; });
    auto write = [&](const ListLine& line) {
        std::memcpy(out, line.line, line.lineSize);
        out += line.lineSize;
        std::memcpy(out, lineBreak.data(), lineBreak.size());
        out += lineBreak.size();
    };
    std::size_t written = 0;
    if (ranges.size() > 8) {
        // A heap of the ranges' heads, the least first, of equal ones the earliest list's.
        auto after = [&](const ListRange& a, const ListRange& b) {
            const int compared = order.compare(*a.at, *b.at);
            return compared != 0 ? compared > 0 : a.list > b.list;
        };
        std::make_heap(ranges.begin(), ranges.end(), after);
        while (!ranges.empty()) {
            std::pop_heap(ranges.begin(), ranges.end(), after);
            const ListLine& line = *ranges.back().at;
            write(line);
            ++written;
            // The same line in later lists goes with the one written; it stands first in theirs.
            for (;;) {
                if (++ranges.back().at == ranges.back().end)
                    ranges.pop_back();
                else
                    std::push_heap(ranges.begin(), ranges.end(), after);
                if (ranges.empty() || order.compare(*ranges.front().at, line) != 0)
                    break;
                std::pop_heap(ranges.begin(), ranges.end(), after);
            }
        }
        return written;
    }
    while (ranges.size() > 1) {
        std::size_t least = 0;
        unsigned same = 0; // the ranges whose heads equal the least
        for (std::size_t r = 1; r < ranges.size(); ++r) {
            const int compared = order.compare(*ranges[r].at, *ranges[least].at);
            if (compared < 0) {
                least = r;
                same = 0;
            } else if (compared == 0) {
                same |= 1u << r;
            }
        }
        write(*ranges[least].at);
        ++written;
        bool ended = ++ranges[least].at == ranges[least].end;
        for (std::size_t r = 1; r < ranges.size(); ++r) {
            if (same & (1u << r))
                ended = ++ranges[r].at == ranges[r].end || ended;
        }
        if (ended)
            std::erase_if(ranges, [](const ListRange& range) { return range.at == range.end; });
    }
    if (!ranges.empty()) {
        for (const ListLine* line = ranges[0].at; line != ranges[0].end; ++line)
            write(*line);
        written += static_cast<std::size_t>(ranges[0].end - ranges[0].at);
    }
    return written;
}

// Below this many lines a round of the merge stays one part; parts of fewer lines than this cost
// more to share out than they save.
constexpr std::size_t kPartLines = 8192;

// Merges inputs in one pass into sink; counts the lines read of all but a first that carries an
// earlier pass's result. Rounds: the lists that run low read and key their next chunks (at once, each
// on the arena's threads); the lines up to the least of the last lines of the lists that go on are
// merged, split by key ranges into parts merged at once; their bytes are written while the next round
// goes on.
DedupeCounts mergeInOnePass(const std::vector<const MergeInput*>& inputs, bool firstCarried,
                            const CodePage& codePage, const LineCollator& collator, QByteArrayView lineBreak,
                            const ByteSink& sink, const LineKeyRule& key) {
    KeyExtractors extractors(key, codePage);
    LineOrders orders(codePage, collator);
    // The chunks of all the lists together stay within about this many bytes.
    constexpr std::size_t kChunksHeld = std::size_t(32) << 20;
    const std::size_t mostChunk = std::clamp<std::size_t>(
        kChunksHeld / std::max<std::size_t>(inputs.size(), 1), kFirstChunk, kMostChunk);
    std::vector<std::unique_ptr<MergeList>> lists;
    lists.reserve(inputs.size());
    for (const MergeInput* input : inputs)
        lists.push_back(std::make_unique<MergeList>(*input, mostChunk));

    // The first chunks are read before any key is made: they tell whether the weight table is worth
    // making.
    forEachPiece(lists.size(), [&](std::size_t i) { lists[i]->readAhead(); });
    std::size_t firstLines = 0;
    bool more = false;
    for (const auto& list : lists) {
        firstLines += list->linesRead();
        more = more || list->moreToRead();
    }
    prepareWhileReading(orders, more ? SIZE_MAX : firstLines, [&] {
        std::atomic<bool> read = false;
        forEachPiece(lists.size(), [&](std::size_t i) {
            if (lists[i]->readAhead())
                read = true;
        });
        return read.load();
    });
    forEachPiece(lists.size(), [&](std::size_t i) { lists[i]->key(orders, extractors); });

    const std::string_view breakBytes(lineBreak.data(), static_cast<std::size_t>(lineBreak.size()));
    const unsigned threads = workerThreads();
    DedupeCounts seen;
    struct OutputBuffer {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
        std::vector<std::size_t> offsets, ends; // of each part
    };
    OutputBuffer written[2];
    int side = 0;
    std::optional<SideTask> writing;
    auto finishWriting = [&] {
        if (writing) {
            writing->wait();
            writing.reset();
        }
    };
    std::vector<MergeList*> low;
    std::vector<std::size_t> limits(lists.size());
    std::vector<std::vector<std::size_t>> bounds(lists.size());
    std::vector<std::size_t> partLines;
    // The next chunks of the lists that will run low, read while the merge goes on.
    std::optional<TaskGroup> reading;
    for (;;) {
        if (reading) {
            reading->wait();
            reading.reset();
        }
        low.clear();
        for (const auto& list : lists) {
            if (list->wantsMore())
                low.push_back(list.get());
        }
        forEachPiece(low.size(), [&](std::size_t i) { low[i]->refill(orders, extractors); });
        LineOrder& order = orders.local();
        // In the order of the lists, so that of lists that fail at once the first is told.
        const MergeList* horizonList = nullptr;
        for (const auto& list : lists) {
            if (!list->bounds())
                continue;
            if (list->held() == 0) {
                finishWriting();
                std::rethrow_exception(list->fault());
            }
            const ListLine& last = list->lines()[list->held() - 1];
            if (!horizonList || order.compare(last, horizonList->lines()[horizonList->held() - 1]) < 0)
                horizonList = list.get();
        }
        std::size_t total = 0, widest = 0;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            const MergeList& list = *lists[i];
            if (!horizonList || &list == horizonList) {
                limits[i] = list.held();
            } else {
                const ListLine& horizon = horizonList->lines()[horizonList->held() - 1];
                limits[i] = static_cast<std::size_t>(
                    std::upper_bound(
                        list.lines(), list.lines() + list.held(), horizon,
                        [&](const ListLine& a, const ListLine& b) { return order.compare(a, b) < 0; }) -
                    list.lines());
            }
            total += limits[i];
            if (limits[i] > limits[widest])
                widest = i;
        }
        if (total == 0 && !horizonList)
            break;

        // Parts split at lines of the widest list: each part holds, of every list, the lines from the
        // first not below its splitter on, so that equal lines meet in one part.
        const std::size_t parts =
            threads < 2 ? 1 : std::clamp<std::size_t>(total / kPartLines, 1, std::size_t(4) * threads);
        for (std::size_t i = 0; i < lists.size(); ++i)
            bounds[i].assign(1, 0);
        for (std::size_t p = 1; p < parts; ++p) {
            const ListLine& splitter = lists[widest]->lines()[limits[widest] * p / parts];
            for (std::size_t i = 0; i < lists.size(); ++i) {
                const ListLine* from = lists[i]->lines() + bounds[i].back();
                const ListLine* to = lists[i]->lines() + limits[i];
                bounds[i].push_back(
                    static_cast<std::size_t>(std::lower_bound(from, to, splitter,
                                                              [&](const ListLine& a, const ListLine& b) {
                                                                  return order.compare(a, b) < 0;
                                                              }) -
                                             lists[i]->lines()));
            }
        }
        for (std::size_t i = 0; i < lists.size(); ++i)
            bounds[i].push_back(limits[i]);
        for (std::size_t i = 0; i < lists.size(); ++i) {
            MergeList* list = lists[i].get();
            if (list->readsOn() && list->wouldWantMore(limits[i])) {
                if (!reading)
                    reading.emplace();
                reading->run([list] { list->readAhead(); });
            }
        }
        // Each part's bytes go to a place of their own in one buffer, with room for all its lines.
        OutputBuffer& out = written[side];
        out.offsets.assign(parts + 1, 0);
        out.ends.resize(parts);
        partLines.assign(parts, 0);
        for (std::size_t p = 0; p < parts; ++p) {
            std::size_t bytes = 0;
            for (std::size_t i = 0; i < lists.size(); ++i) {
                for (std::size_t j = bounds[i][p]; j < bounds[i][p + 1]; ++j)
                    bytes += lists[i]->lines()[j].lineSize + breakBytes.size();
            }
            out.offsets[p + 1] = bytes;
        }
        for (std::size_t p = 0; p < parts; ++p)
            out.offsets[p + 1] += out.offsets[p];
        if (out.capacity < out.offsets[parts]) {
            out.capacity = std::max(out.offsets[parts], out.capacity * 2);
            out.bytes = std::make_unique_for_overwrite<char[]>(out.capacity);
        }
        forEachPiece(parts, [&](std::size_t p) {
            std::vector<ListRange> ranges;
            for (std::size_t i = 0; i < lists.size(); ++i)
                ranges.push_back({lists[i]->lines() + bounds[i][p], lists[i]->lines() + bounds[i][p + 1], i});
            char* at = out.bytes.get() + out.offsets[p];
            partLines[p] = mergeRanges(ranges, orders.local(), breakBytes, at);
            out.ends[p] = static_cast<std::size_t>(at - out.bytes.get());
        });
        for (const std::size_t lines : partLines)
            seen.linesKept += lines;
        for (std::size_t i = 0; i < lists.size(); ++i)
            lists[i]->take(limits[i]);
        // The bytes of the round before are written by now, or are being: they go out in order.
        finishWriting();
        writing.emplace([&sink, &out, parts] {
            for (std::size_t p = 0; p < parts; ++p) {
                if (out.ends[p] > out.offsets[p])
                    sink(out.bytes.get() + out.offsets[p], out.ends[p] - out.offsets[p]);
            }
        });
        side ^= 1;
    }
    finishWriting();
    for (std::size_t i = firstCarried ? 1 : 0; i < lists.size(); ++i)
        seen.linesRead += lists[i]->linesRead();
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

// The chunks of a list to check, the next read while the one before is looked at.
class ReadAhead {
public:
    /// Reads the first chunk, at once.
    explicit ReadAhead(const ByteSource& input)
        : m_chunks(input, kMostChunk) {
        m_chunks.readOne();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() = default;

    /// True where more chunks than those read are to come.
    bool more() const { return m_chunks.moreToRead(); }
    /// Reads one more chunk now, unless enough are read ahead.
    bool readOne() { return m_chunks.queuedBytes() < 4 * kMostChunk && m_chunks.readOne(); }

    /// The next chunk, the one after it read beside the caller's work until the next call; null at
    /// the end. Rethrows what reading threw, after the lines before it.
    ReadChunk* next() {
        if (m_reading) {
            m_reading->wait();
            m_reading.reset();
        }
        if (m_current) {
            m_chunks.giveBack(std::move(*m_current));
            m_current.reset();
        }
        if (m_chunks.empty())
            return nullptr;
        m_current = m_chunks.takeFront();
        if (m_chunks.empty() && m_chunks.moreToRead())
            m_reading.emplace([this] { m_chunks.readOne(); });
        return &*m_current;
    }

private:
    ChunkQueue m_chunks;
    std::optional<ReadChunk> m_current;
    // Last, so that it is waited for before the rest goes.
    std::optional<SideTask> m_reading;
};

std::optional<ListFault> firstFaultOnThreads(const ByteSource& input, const CodePage& codePage,
                                             const LineCollator& collator, const LineKeyRule& key) {
    if (!codePage.isAsciiCompatible())
        throw UserError(QStringLiteral("Checking a list needs a code page that keeps ASCII as it is"));
    KeyExtractors extractors(key, codePage);
    LineOrders orders(codePage, collator);
    ReadAhead chunks(input);
    prepareWhileReading(orders, chunks.more() ? SIZE_MAX : 0, [&] { return chunks.readOne(); });
    std::vector<ListLine> keyed;
    std::vector<signed char> order;
    KeptLine previous;
    while (ReadChunk* chunk = chunks.next()) {
        const std::vector<FoundLine>& lines = chunk->lines;
        keyed.resize(lines.size());
        order.resize(lines.size());
        keyLines(chunk->bytes, lines, keyed.data(), order.data(), previous.get(), orders, extractors);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (order[i] >= 0)
                return ListFault{order[i] == 0 ? ListFault::Duplicate : ListFault::Disorder, keyed[i].number,
                                 QByteArray(keyed[i].line, static_cast<qsizetype>(keyed[i].lineSize))};
        }
        if (chunk->failure)
            std::rethrow_exception(chunk->failure);
        if (!lines.empty())
            previous.keep(keyed.back());
    }
    return std::nullopt;
}

// A line's equality key where it is looked up: the key text itself where its equality key is its
// bytes with A-Z lowered (most lines), else the key made for it; with the hash of either.
struct SeenKey {
    std::uint64_t hash;
    const char* key;
    std::uint32_t length;
    bool lowered; // key is the key text, A-Z not yet lowered
};

bool sameKey(const SeenKey& a, const SeenKey& b) {
    if (a.length != b.length)
        return false;
    // A made key holds no A-Z where a lowered line can equal it: made keys of case-folded text are
    // its UTF-8 or begin with 0xFF, which no line's bytes of ASCII and ideographs hold.
    if (a.lowered || b.lowered)
        return sameLoweredBytes(a.key, b.key, a.length);
    return std::memcmp(a.key, b.key, a.length) == 0;
}

std::optional<ListFault> firstRepeatOnThreads(const ByteSource& input, const CodePage& codePage,
                                              const LineCollator& collator, const LineKeyRule& key) {
    if (!codePage.isAsciiCompatible())
        throw UserError(QStringLiteral("Checking a list needs a code page that keeps ASCII as it is"));
    KeyExtractors extractors(key, codePage);
    tbb::enumerable_thread_specific<std::unique_ptr<LineKeys>> builders;
    ReadAhead chunks(input);
    // The keys of the lines seen, each kept: the chunks they were read in are read into again.
    LargeArray<SeenKey> seen;
    KeyArena keptKeys;
    HashIndex index(1 << 15);
    auto hashOf = [&](std::uint32_t d) { return seen[d].hash; };
    std::vector<SeenKey> probes;
    std::vector<KeyArena> madeKeys; // a piece's own
    while (ReadChunk* chunk = chunks.next()) {
        const std::vector<FoundLine>& lines = chunk->lines;
        const char* const text = chunk->bytes.data.get();
        const std::size_t pieces = (lines.size() + kKeyGrain - 1) / kKeyGrain;
        probes.resize(lines.size());
        if (madeKeys.size() < pieces)
            madeKeys.resize(pieces);
        forEachPiece(pieces, [&](std::size_t piece) {
            std::unique_ptr<LineKeys>& builder = builders.local();
            if (!builder)
                builder = std::make_unique<LineKeys>(codePage, collator);
            KeyArena& arena = madeKeys[piece];
            arena.clear();
            std::string scratch, made;
            for (std::size_t i = piece * kKeyGrain; i < std::min(lines.size(), (piece + 1) * kKeyGrain);
                 ++i) {
                std::string_view line(text + lines[i].begin, lines[i].length);
                if (!extractors.wholeLines())
                    line = extractors.local().keyOf(line, scratch);
                if (builder->equalityKeyIsLoweredLine(line)) {
                    // A joined key lives in scratch, which the next line reuses.
                    const char* at = line.data() == scratch.data() ? arena.add(line) : line.data();
                    probes[i] = {loweredBytesHash(line.data(), line.size()), at,
                                 static_cast<std::uint32_t>(line.size()), true};
                    continue;
                }
                made.clear();
                builder->appendEqualityKey(line, made);
                probes[i] = {loweredBytesHash(made.data(), made.size()), arena.add(made),
                             static_cast<std::uint32_t>(made.size()), false};
            }
        });
        constexpr std::size_t kAhead = 16;
        for (std::size_t i = 0; i < probes.size(); ++i) {
            if (i + kAhead < probes.size())
                index.prefetch(probes[i + kAhead].hash);
            SeenKey probe = probes[i];
            if (seen.size() >= UINT32_MAX)
                throw UserError(QStringLiteral("Too many lines"));
            const auto number = static_cast<std::uint32_t>(seen.size());
            if (index.findOrAdd(
                    probe.hash, number, [&](std::uint32_t d) { return sameKey(seen[d], probe); }, hashOf) !=
                HashIndex::kNone)
                return ListFault{ListFault::Duplicate, lines[i].number,
                                 QByteArray(text + lines[i].begin, static_cast<qsizetype>(lines[i].length))};
            probe.key = keptKeys.add({probe.key, probe.length});
            seen.push_back(probe);
        }
        if (chunk->failure)
            std::rethrow_exception(chunk->failure);
    }
    return std::nullopt;
}

} // namespace

std::optional<ListFault> firstFaultOfList(const ByteSource& input, const CodePage& codePage,
                                          const LineCollator& collator, const LineKeyRule& key,
                                          unsigned threads) {
    return withThreads(threads, [&] { return firstFaultOnThreads(input, codePage, collator, key); });
}

std::optional<ListFault> firstRepeatOfList(const ByteSource& input, const CodePage& codePage,
                                           const LineCollator& collator, const LineKeyRule& key,
                                           unsigned threads) {
    return withThreads(threads, [&] { return firstRepeatOnThreads(input, codePage, collator, key); });
}

} // namespace quorin
