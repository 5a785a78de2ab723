#include "quorin/dedupe.h"

#include "collation_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/usererror.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unicode/uiter.h>

#include <QHashFunctions>

namespace quorin {

namespace {

struct LineSpan {
    std::size_t begin;
    std::size_t length;
};

template <class Unit> bool isBreak(Unit c) {
    if constexpr (sizeof(Unit) == 2)
        return c == u'\n' || c == u'\r' || c == 0x2029;
    else
        return c == '\n' || c == '\r';
}

template <class Unit> std::vector<LineSpan> nonEmptyLines(const Unit* text, std::size_t size) {
    std::vector<LineSpan> lines;
    // Reserving generously costs address space only; pages are touched as lines are found.
    lines.reserve(size / 24 + 16);
    std::size_t start = 0;
    auto lineEnds = [&](std::size_t breakAt) {
        if (breakAt > start)
            lines.push_back({start, breakAt - start});
        std::size_t next = breakAt + 1;
        if (text[breakAt] == Unit('\r') && next < size && text[next] == Unit('\n'))
            ++next;
        start = next;
    };
    if constexpr (sizeof(Unit) == 1) {
        // memchr scans far faster than a loop of ours; CR alone is rare, so it is looked for per line.
        while (start < size) {
            const void* lf = std::memchr(text + start, '\n', size - start);
            const std::size_t lineFeed =
                lf ? static_cast<std::size_t>(static_cast<const Unit*>(lf) - text) : size;
            while (start < lineFeed) {
                const void* cr = std::memchr(text + start, '\r', lineFeed - start);
                if (!cr)
                    break;
                lineEnds(static_cast<std::size_t>(static_cast<const Unit*>(cr) - text));
            }
            if (start > lineFeed) // a CR LF pair ended the line
                continue;
            if (lineFeed == size)
                break;
            lineEnds(lineFeed);
        }
    } else {
        for (std::size_t i = 0; i < size; ++i) {
            const Unit c = text[i];
            // Every break character is at most U+2029 and the common case is far above '\r'.
            if ((c > Unit('\r') && c != Unit(0x2029)) || !isBreak(c))
                continue;
            lineEnds(i);
            i = start - 1;
        }
    }
    if (size > start)
        lines.push_back({start, size - start});
    return lines;
}

template <class Unit> bool sameLine(const Unit* text, LineSpan a, LineSpan b) {
    return a.length == b.length && std::memcmp(text + a.begin, text + b.begin, a.length * sizeof(Unit)) == 0;
}

// Identical lines are duplicates whatever the collation says, and are far cheaper to find by hash
// than by collation keys; only the first of each goes on to the keys.
template <class Unit>
std::vector<std::uint32_t> firstOfIdentical(const Unit* text, const std::vector<LineSpan>& lines) {
    std::size_t capacity = 16;
    while (capacity * 5 < lines.size() * 8)
        capacity *= 2;
    const std::size_t mask = capacity - 1;
    std::vector<std::uint64_t> table(capacity, 0); // hash tag << 32 | (line + 1); 0 is empty
    std::vector<std::uint32_t> firsts;
    firsts.reserve(lines.size());
    for (std::uint32_t i = 0; i < lines.size(); ++i) {
        const LineSpan line = lines[i];
        const std::uint64_t hash = qHashBits(text + line.begin, line.length * sizeof(Unit), 0x51ed27);
        const std::uint64_t tag = hash >> 32;
        std::size_t pos = hash & mask;
        bool seen = false;
        while (const std::uint64_t slot = table[pos]) {
            if ((slot >> 32) == tag && sameLine(text, lines[(slot & 0xffffffffu) - 1], line)) {
                seen = true;
                break;
            }
            pos = (pos + 1) & mask;
        }
        if (!seen) {
            table[pos] = tag << 32 | (i + 1);
            firsts.push_back(i);
        }
    }
    return firsts;
}

constexpr int kPrefixBytes = 28;

// A line's place in the order: the first bytes of its collation key, then the line number, so that
// among equal keys the first occurrence comes first.
struct SortRecord {
    std::uint64_t key[3];
    std::uint32_t key3;
    std::uint32_t line;

    bool keyComplete() const { return (key3 & 0xff) == 0; } // keys hold no zero byte but the padding
    bool sameKey(const SortRecord& o) const {
        return key[0] == o.key[0] && key[1] == o.key[1] && key[2] == o.key[2] && key3 == o.key3;
    }
    bool operator<(const SortRecord& o) const {
        if (key[0] != o.key[0])
            return key[0] < o.key[0];
        if (key[1] != o.key[1])
            return key[1] < o.key[1];
        if (key[2] != o.key[2])
            return key[2] < o.key[2];
        if (key3 != o.key3)
            return key3 < o.key3;
        return line < o.line;
    }
};
static_assert(sizeof(SortRecord) == 32);

std::uint64_t bigEndian64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}

// Turns one line into the UTF-16 text the collator sees.
template <class Unit> struct LineDecoder;

template <> struct LineDecoder<char16_t> {
    LineDecoder forThread() const { return {}; }
    std::u16string_view operator()(const char16_t* text, LineSpan line, std::u16string&) const {
        return {text + line.begin, line.length};
    }
};

template <> struct LineDecoder<char> {
    const CodePage* shared = nullptr;
    std::shared_ptr<CodePage> own; // a converter of its own for each thread

    LineDecoder forThread() const { return {shared, std::make_shared<CodePage>(*shared)}; }
    std::u16string_view operator()(const char* text, LineSpan line, std::u16string& buffer) const {
        buffer.clear();
        const char* p = text + line.begin;
        bool ascii = true;
        for (std::size_t i = 0; i < line.length && ascii; ++i)
            ascii = static_cast<unsigned char>(p[i]) < 0x80;
        if (ascii)
            buffer.assign(p, p + line.length);
        else
            own->decodeAppend({p, line.length}, buffer);
        return buffer;
    }
};

// Everything one thread needs to fold lines and build keys; ICU objects are not shared across threads.
template <class Unit> struct KeyBuilder {
    const Unit* text;
    const std::vector<LineSpan>* lines;
    LineDecoder<Unit> decode;
    LineCollator collator;
    std::u16string decoded, folded;

    std::u16string_view foldedLine(std::uint32_t line) {
        foldCase(decode(text, (*lines)[line], decoded), folded);
        return folded;
    }

    SortRecord record(std::uint32_t line) {
        const std::u16string_view f = foldedLine(line);
        UCharIterator iter;
        uiter_setString(&iter, f.data(), static_cast<int32_t>(f.size()));
        std::uint32_t state[2] = {0, 0};
        std::uint8_t bytes[kPrefixBytes] = {};
        UErrorCode status = U_ZERO_ERROR;
        ucol_nextSortKeyPart(collator.impl().collator, &iter, state, bytes, kPrefixBytes, &status);
        if (U_FAILURE(status))
            throw UserError(
                QStringLiteral("Collation failed: %1").arg(QString::fromLatin1(u_errorName(status))));
        return {{bigEndian64(bytes), bigEndian64(bytes + 8), bigEndian64(bytes + 16)},
                bigEndian32(bytes + 24),
                line};
    }
};

constexpr std::uint32_t kDropped = UINT32_MAX;

// Runs work(thread) on up to two threads; the first failure is rethrown here.
template <class Work> void onThreads(unsigned threads, Work&& work) {
    if (threads < 2) {
        work(0u);
        return;
    }
    std::exception_ptr failure;
    std::thread second([&] {
        try {
            work(1u);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    work(0u);
    second.join();
    if (failure)
        std::rethrow_exception(failure);
}

// Orders one run of records whose key prefixes tie by comparing the folded lines themselves: the
// collator skips their common beginning, which for URLs and logs is most of the line, where whole
// keys would have to be built for every one.
template <class Unit> void orderRun(SortRecord* run, std::size_t size, KeyBuilder<Unit>& builder) {
    std::u16string arena;
    std::vector<std::size_t> offsets(size + 1);
    for (std::size_t j = 0; j < size; ++j) {
        offsets[j] = arena.size();
        arena += builder.foldedLine(run[j].line);
    }
    offsets[size] = arena.size();
    auto folded = [&](std::size_t j) {
        return std::u16string_view(arena.data() + offsets[j], offsets[j + 1] - offsets[j]);
    };
    const UCollator* collator = builder.collator.impl().collator;
    std::vector<std::uint32_t> order(size);
    for (std::uint32_t j = 0; j < size; ++j)
        order[j] = j;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = compareFolded(collator, folded(a), folded(b));
        return c != 0 ? c < 0 : run[a].line < run[b].line;
    });
    std::vector<SortRecord> sorted(size);
    for (std::size_t j = 0; j < size; ++j) {
        sorted[j] = run[order[j]];
        // Equal to the one before it: a later duplicate.
        if (j > 0 && compareFolded(collator, folded(order[j - 1]), folded(order[j])) == 0)
            sorted[j].line = kDropped;
    }
    std::copy(sorted.begin(), sorted.end(), run);
}

template <class Unit>
std::vector<std::uint32_t> keptLines(const Unit* text, const std::vector<LineSpan>& lines,
                                     LineDecoder<Unit> decode, const LineCollator& collator) {
    const std::vector<std::uint32_t> firsts = firstOfIdentical(text, lines);
    std::vector<SortRecord> records(firsts.size());

    // Folding, keys and sorting go to two threads with collators of their own.
    const unsigned threads =
        firsts.size() > 20000 ? std::min(2u, std::max(1u, std::thread::hardware_concurrency())) : 1;
    std::vector<KeyBuilder<Unit>> builders;
    builders.reserve(threads);
    for (unsigned t = 0; t < threads; ++t)
        builders.push_back({text, &lines, decode.forThread(), LineCollator(collator), {}, {}});

    const std::size_t half = threads > 1 ? firsts.size() / 2 : firsts.size();
    onThreads(threads, [&](unsigned t) {
        const std::size_t from = t == 0 ? 0 : half, to = t == 0 ? half : firsts.size();
        for (std::size_t i = from; i < to; ++i)
            records[i] = builders[t].record(firsts[i]);
        std::sort(records.begin() + from, records.begin() + to);
    });
    if (threads > 1)
        std::inplace_merge(records.begin(), records.begin() + half, records.end());

    std::vector<std::pair<std::size_t, std::size_t>> ties;
    for (std::size_t i = 0; i < records.size();) {
        std::size_t end = i + 1;
        while (end < records.size() && records[end].sameKey(records[i]))
            ++end;
        if (end - i > 1 && !records[i].keyComplete())
            ties.emplace_back(i, end);
        i = end;
    }
    std::atomic<std::size_t> nextTie = 0;
    onThreads(ties.empty() ? 1 : threads, [&](unsigned t) {
        for (std::size_t k; (k = nextTie++) < ties.size();)
            orderRun(records.data() + ties[k].first, ties[k].second - ties[k].first, builders[t]);
    });

    std::vector<std::uint32_t> kept;
    kept.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].line == kDropped)
            continue;
        // Complete keys that are equal belong to lines that are the same but for case.
        if (i > 0 && records[i].keyComplete() && records[i].sameKey(records[i - 1]))
            continue;
        kept.push_back(records[i].line);
    }
    return kept;
}

template <class Unit, class Out>
Out joinLines(const Unit* text, const std::vector<LineSpan>& lines, const std::vector<std::uint32_t>& kept,
              const Unit* lineBreak, std::size_t breakSize) {
    std::size_t total = 0;
    for (std::uint32_t k : kept)
        total += lines[k].length + breakSize;
    Out out(static_cast<qsizetype>(total), Qt::Uninitialized);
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

} // namespace

std::size_t lineCount(QStringView text) {
    std::size_t count = 0;
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    const std::size_t size = static_cast<std::size_t>(text.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (!isBreak(units[i]))
            continue;
        ++count;
        if (units[i] == u'\r' && i + 1 < size && units[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    return count + (size > start ? 1 : 0);
}

QString distinctLines(QStringView text, const LineCollator& collator, QStringView lineBreak,
                      DedupeCounts* counts) {
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    const std::vector<LineSpan> lines = nonEmptyLines(units, static_cast<std::size_t>(text.size()));
    if (lines.size() >= UINT32_MAX)
        throw UserError(QStringLiteral("Too many lines"));
    const std::vector<std::uint32_t> kept = keptLines(units, lines, LineDecoder<char16_t>{}, collator);
    if (counts)
        *counts = {lines.size(), kept.size()};
    return joinLines<char16_t, QString>(units, lines, kept,
                                        reinterpret_cast<const char16_t*>(lineBreak.utf16()),
                                        static_cast<std::size_t>(lineBreak.size()));
}

namespace {

struct ByteLines {
    std::vector<LineSpan> lines;
    std::vector<std::uint32_t> kept;
};

ByteLines keptByteLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                        DedupeCounts* counts) {
    ByteLines result;
    result.lines = nonEmptyLines(bytes.data(), static_cast<std::size_t>(bytes.size()));
    if (result.lines.size() >= UINT32_MAX)
        throw UserError(QStringLiteral("Too many lines"));
    result.kept = keptLines(bytes.data(), result.lines, LineDecoder<char>{&codePage, nullptr}, collator);
    if (counts)
        *counts = {result.lines.size(), result.kept.size()};
    return result;
}

} // namespace

QByteArray distinctLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                         QByteArrayView lineBreak, DedupeCounts* counts) {
    if (!codePage.isAsciiCompatible())
        return codePage.encode(
            distinctLines(codePage.decode(bytes), collator, codePage.decode(lineBreak), counts));
    const ByteLines result = keptByteLines(bytes, codePage, collator, counts);
    return joinLines<char, QByteArray>(bytes.data(), result.lines, result.kept, lineBreak.data(),
                                       static_cast<std::size_t>(lineBreak.size()));
}

void writeDistinctLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                        QByteArrayView lineBreak, const ByteSink& sink, DedupeCounts* counts) {
    if (!codePage.isAsciiCompatible()) {
        const QByteArray whole = distinctLines(bytes, codePage, collator, lineBreak, counts);
        sink(whole.constData(), static_cast<std::size_t>(whole.size()));
        return;
    }
    const ByteLines result = keptByteLines(bytes, codePage, collator, counts);
    // A buffer that is reused keeps the output from touching fresh memory for the whole result.
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> buffer;
    buffer.reserve(kChunk);
    for (std::uint32_t k : result.kept) {
        const LineSpan line = result.lines[k];
        if (buffer.size() + line.length + static_cast<std::size_t>(lineBreak.size()) > kChunk &&
            !buffer.empty()) {
            sink(buffer.data(), buffer.size());
            buffer.clear();
        }
        if (line.length >= kChunk) {
            sink(bytes.data() + line.begin, line.length);
        } else {
            buffer.insert(buffer.end(), bytes.data() + line.begin, bytes.data() + line.begin + line.length);
        }
        buffer.insert(buffer.end(), lineBreak.begin(), lineBreak.end());
    }
    if (!buffer.empty())
        sink(buffer.data(), buffer.size());
}

} // namespace quorin
