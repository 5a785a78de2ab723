#include "quorin/dedupe.h"

#include "collation_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/usererror.h"

#include <algorithm>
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
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const Unit c = text[i];
        // Every break character is at most U+2029 and the common case is far above '\r'.
        if (c > Unit('\r') && (sizeof(Unit) == 1 || c != Unit(0x2029)))
            continue;
        if (!isBreak(c))
            continue;
        if (i > start)
            lines.push_back({start, i - start});
        if (c == Unit('\r') && i + 1 < size && text[i + 1] == Unit('\n'))
            ++i;
        start = i + 1;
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

    std::string fullKey(std::uint32_t line) {
        const std::u16string_view f = foldedLine(line);
        UCharIterator iter;
        uiter_setString(&iter, f.data(), static_cast<int32_t>(f.size()));
        std::uint32_t state[2] = {0, 0};
        std::string key;
        std::uint8_t chunk[256];
        for (;;) {
            UErrorCode status = U_ZERO_ERROR;
            const int32_t n =
                ucol_nextSortKeyPart(collator.impl().collator, &iter, state, chunk, sizeof chunk, &status);
            if (U_FAILURE(status))
                throw UserError(
                    QStringLiteral("Collation failed: %1").arg(QString::fromLatin1(u_errorName(status))));
            key.append(reinterpret_cast<const char*>(chunk), n);
            if (n < static_cast<int32_t>(sizeof chunk))
                return key;
        }
    }
};

// Sorts records whose 28-byte prefixes tie by their whole keys, computed for those lines only.
template <class Unit> void sortTies(std::vector<SortRecord>& records, KeyBuilder<Unit>& builder) {
    std::vector<std::pair<std::string, SortRecord>> run;
    for (std::size_t i = 0; i < records.size();) {
        std::size_t end = i + 1;
        while (end < records.size() && records[end].sameKey(records[i]))
            ++end;
        if (end - i > 1 && !records[i].keyComplete()) {
            run.clear();
            for (std::size_t j = i; j < end; ++j)
                run.emplace_back(builder.fullKey(records[j].line), records[j]);
            std::sort(run.begin(), run.end(), [](const auto& a, const auto& b) {
                return a.first != b.first ? a.first < b.first : a.second.line < b.second.line;
            });
            // A line whose whole key equals the one before it is a later duplicate: marked for dropping.
            for (std::size_t j = 0; j < run.size(); ++j) {
                records[i + j] = run[j].second;
                if (j > 0 && run[j].first == run[j - 1].first)
                    records[i + j].line = UINT32_MAX;
            }
        }
        i = end;
    }
}

template <class Unit>
std::vector<std::uint32_t> keptLines(const Unit* text, const std::vector<LineSpan>& lines,
                                     LineDecoder<Unit> decode, const LineCollator& collator) {
    const std::vector<std::uint32_t> firsts = firstOfIdentical(text, lines);
    std::vector<SortRecord> records(firsts.size());

    // Folding and key building dominate; the two halves go to two threads with their own collators.
    const unsigned threads =
        firsts.size() > 20000 ? std::min(2u, std::max(1u, std::thread::hardware_concurrency())) : 1;
    std::vector<KeyBuilder<Unit>> builders;
    builders.reserve(threads);
    for (unsigned t = 0; t < threads; ++t)
        builders.push_back({text, &lines, decode.forThread(), LineCollator(collator), {}, {}});
    auto buildRange = [&](unsigned t, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            records[i] = builders[t].record(firsts[i]);
        std::sort(records.begin() + from, records.begin() + to);
    };
    const std::size_t half = threads > 1 ? firsts.size() / 2 : firsts.size();
    if (threads > 1) {
        std::exception_ptr failure;
        std::thread second([&] {
            try {
                buildRange(1, half, firsts.size());
            } catch (...) {
                failure = std::current_exception();
            }
        });
        buildRange(0, 0, half);
        second.join();
        if (failure)
            std::rethrow_exception(failure);
        std::inplace_merge(records.begin(), records.begin() + half, records.end());
    } else {
        buildRange(0, 0, firsts.size());
    }

    sortTies(records, builders[0]);

    std::vector<std::uint32_t> kept;
    kept.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].line == UINT32_MAX)
            continue;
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

QByteArray distinctLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                         QByteArrayView lineBreak, DedupeCounts* counts) {
    if (!codePage.isAsciiCompatible())
        return codePage.encode(
            distinctLines(codePage.decode(bytes), collator, codePage.decode(lineBreak), counts));
    const std::vector<LineSpan> lines = nonEmptyLines(bytes.data(), static_cast<std::size_t>(bytes.size()));
    if (lines.size() >= UINT32_MAX)
        throw UserError(QStringLiteral("Too many lines"));
    const std::vector<std::uint32_t> kept =
        keptLines(bytes.data(), lines, LineDecoder<char>{&codePage, nullptr}, collator);
    if (counts)
        *counts = {lines.size(), kept.size()};
    return joinLines<char, QByteArray>(bytes.data(), lines, kept, lineBreak.data(),
                                       static_cast<std::size_t>(lineBreak.size()));
}

} // namespace quorin
