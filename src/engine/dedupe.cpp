#include "quorin/dedupe.h"

#include "collation_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/usererror.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include <unicode/uiter.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <QHashFunctions>

namespace quorin {

namespace {

// Large working arrays ask for huge pages: first touching fresh memory page by page costs more than
// anything else done with it, and 2 MiB pages take a fraction of the faults.
template <class T> struct LargeArrayAllocator {
    using value_type = T;
    static constexpr std::size_t kHugePage = std::size_t(2) << 20;

    LargeArrayAllocator() = default;
    template <class U> LargeArrayAllocator(const LargeArrayAllocator<U>&) {}

    static bool isLarge(std::size_t n) { return n * sizeof(T) >= 2 * kHugePage; }
    T* allocate(std::size_t n) {
        if (!isLarge(n))
            return std::allocator<T>().allocate(n);
        const std::size_t bytes = (n * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, bytes);
        if (!p)
            throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        madvise(p, bytes, MADV_HUGEPAGE);
#endif
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) {
        if (isLarge(n))
            std::free(p);
        else
            std::allocator<T>().deallocate(p, n);
    }
    template <class U> bool operator==(const LargeArrayAllocator<U>&) const {
        return true;
    }
};

template <class T> using LargeArray = std::vector<T, LargeArrayAllocator<T>>;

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

template <class Unit> LargeArray<LineSpan> nonEmptyLines(const Unit* text, std::size_t size) {
    LargeArray<LineSpan> lines;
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
LargeArray<std::uint32_t> firstOfIdentical(const Unit* text, const LargeArray<LineSpan>& lines) {
    std::size_t capacity = 16;
    while (capacity * 5 < lines.size() * 8)
        capacity *= 2;
    const std::size_t mask = capacity - 1;
    LargeArray<std::uint64_t> table(capacity, 0); // hash tag << 32 | (line + 1); 0 is empty
    LargeArray<std::uint32_t> firsts;
    firsts.reserve(lines.size());
    // The table is far larger than the caches: hashes are taken a batch ahead and their slots
    // fetched while the batch before is probed.
    constexpr std::size_t kBatch = 16;
    std::uint64_t hashes[kBatch];
    const std::size_t count = lines.size();
    for (std::size_t batch = 0; batch < count; batch += kBatch) {
        const std::size_t size = std::min(kBatch, count - batch);
        for (std::size_t k = 0; k < size; ++k) {
            const LineSpan line = lines[batch + k];
            hashes[k] = qHashBits(text + line.begin, line.length * sizeof(Unit), 0x51ed27);
            __builtin_prefetch(&table[hashes[k] & mask]);
        }
        for (std::size_t k = 0; k < size; ++k) {
            const auto i = static_cast<std::uint32_t>(batch + k);
            const LineSpan line = lines[i];
            const std::uint64_t tag = hashes[k] >> 32;
            std::size_t pos = hashes[k] & mask;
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
    }
    return firsts;
}

constexpr int kPrefixBytes = 28;

// A line's place in the order: the first bytes of its primary collation key, then the line number,
// so that among lines that tie the first occurrence comes first.
struct SortRecord {
    std::uint64_t key[3];
    std::uint32_t key3;
    std::uint32_t line;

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

void throwIfFailed(UErrorCode status) {
    if (U_FAILURE(status))
        throw UserError(QStringLiteral("Collation failed: %1").arg(QString::fromLatin1(u_errorName(status))));
}

// Everything one thread needs to fold lines and build keys; ICU objects are not shared across threads.
template <class Unit> struct KeyBuilder {
    const Unit* text;
    const LargeArray<LineSpan>* lines;
    LineDecoder<Unit> decode;
    LineCollator collator;
    std::u16string decoded, folded;
    std::shared_ptr<USet> unsafe;
    std::shared_ptr<UCollator> primary;

    std::u16string_view foldedLine(std::uint32_t line) {
        foldCase(decode(text, (*lines)[line], decoded), folded);
        return folded;
    }

    // True when c may form one collation unit with what comes before it.
    bool isUnsafe(UChar32 c) {
        if (!unsafe) {
            UErrorCode status = U_ZERO_ERROR;
            unsafe.reset(uset_openEmpty(), uset_close);
            ucol_getUnsafeSet(collator.impl().collator, unsafe.get(), &status);
            throwIfFailed(status);
            uset_freeze(unsafe.get());
        }
        return uset_contains(unsafe.get(), c);
    }

    // The first count bytes of the key of folded text under by; fewer when the key is shorter.
    static int32_t keyPart(const UCollator* by, std::u16string_view text, std::uint8_t* dest, int32_t count) {
        UCharIterator iter;
        uiter_setString(&iter, text.data(), static_cast<int32_t>(text.size()));
        std::uint32_t state[2] = {0, 0};
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucol_nextSortKeyPart(by, &iter, state, dest, count, &status);
        throwIfFailed(status);
        return n;
    }

    // The same with the collator that tells every difference apart.
    int32_t keyPart(std::u16string_view text, std::uint8_t* dest, int32_t count) {
        return keyPart(collator.impl().collator, text, dest, count);
    }

    // The first bytes of the primary-level key: they order lines as far as letters alone decide,
    // at well under the cost of the key that tells every difference.
    SortRecord record(std::uint32_t line) {
        if (!primary) {
            UErrorCode status = U_ZERO_ERROR;
            primary.reset(ucol_clone(collator.impl().collator, &status), ucol_close);
            throwIfFailed(status);
            ucol_setStrength(primary.get(), UCOL_PRIMARY);
        }
        std::uint8_t bytes[kPrefixBytes] = {};
        keyPart(primary.get(), foldedLine(line), bytes, kPrefixBytes);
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

// Orders what ties however far keys go by letting the collator compare the folded lines whole.
// Later duplicates are marked dropped.
template <class Unit, class Item, class RecordOf>
void orderByFoldedText(Item* first, Item* last, KeyBuilder<Unit>& builder, RecordOf recordOf) {
    const std::size_t size = static_cast<std::size_t>(last - first);
    std::u16string arena;
    std::vector<std::size_t> offsets(size + 1);
    for (std::size_t j = 0; j < size; ++j) {
        offsets[j] = arena.size();
        arena += builder.foldedLine(recordOf(first[j]).line);
    }
    offsets[size] = arena.size();
    auto text = [&](std::uint32_t j) {
        return std::u16string_view(arena.data() + offsets[j], offsets[j + 1] - offsets[j]);
    };
    const UCollator* collator = builder.collator.impl().collator;
    std::vector<std::uint32_t> order(size);
    for (std::uint32_t j = 0; j < size; ++j)
        order[j] = j;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = compareFolded(collator, text(a), text(b));
        return c != 0 ? c < 0 : recordOf(first[a]).line < recordOf(first[b]).line;
    });
    std::vector<Item> sorted;
    sorted.reserve(size);
    for (std::size_t j = 0; j < size; ++j) {
        sorted.push_back(first[order[j]]);
        if (j > 0 && compareFolded(collator, text(order[j - 1]), text(order[j])) == 0)
            recordOf(sorted.back()).line = kDropped;
    }
    std::copy(sorted.begin(), sorted.end(), first);
}

// Orders one run of records whose 28-byte primary key prefixes tie, most significant part first. The lines'
// common beginning is cut off (backing up while the next character could join the one before it,
// as the collator itself does when it compares two lines), so keys are built only where the lines
// differ; runs that tie again go round once more further in. Where nothing more can be cut off,
// the collator compares the lines whole.
template <class Unit> void orderRun(SortRecord* run, std::size_t size, KeyBuilder<Unit>& builder) {
    struct Item {
        SortRecord record;
        std::uint8_t key[kPrefixBytes];
        bool complete;
    };
    // Lines are folded again when needed rather than kept folded: runs of URLs or log lines can hold
    // a large share of the input, and memory is the scarcer of the two here.
    std::vector<Item> items(size);
    for (std::size_t j = 0; j < size; ++j)
        items[j].record = run[j];
    auto folded = [&](const Item& item) { return builder.foldedLine(item.record.line); };

    struct Part {
        std::size_t begin, end, cut;
    };
    std::vector<Part> parts{{0, size, 0}};
    std::u16string head, other;
    while (!parts.empty()) {
        const Part part = parts.back();
        parts.pop_back();
        Item* const first = items.data() + part.begin;
        Item* const last = items.data() + part.end;

        head = folded(*first);
        std::size_t cut = head.size();
        for (Item* item = first + 1; item != last && cut > part.cut; ++item) {
            const std::u16string_view text = folded(*item);
            std::size_t same = part.cut;
            while (same < cut && same < text.size() && head[same] == text[same])
                ++same;
            cut = same;
        }
        // Back up while the first character after the cut could join what comes before it.
        for (; cut > part.cut; --cut) {
            bool unsafe = false;
            for (Item* item = first; item != last && !unsafe; ++item) {
                const std::u16string_view text = item == first ? std::u16string_view(head) : folded(*item);
                if (cut < text.size()) {
                    UChar32 c;
                    std::size_t at = cut;
                    U16_NEXT(text.data(), at, text.size(), c);
                    unsafe = U16_IS_TRAIL(text[cut]) || builder.isUnsafe(c);
                }
            }
            if (!unsafe)
                break;
        }

        if (cut == part.cut) {
            orderByFoldedText(first, last, builder, [](Item& item) -> SortRecord& { return item.record; });
            continue;
        }

        for (Item* item = first; item != last; ++item) {
            std::fill(std::begin(item->key), std::end(item->key), 0);
            item->complete =
                builder.keyPart(folded(*item).substr(cut), item->key, kPrefixBytes) < kPrefixBytes;
        }
        auto sameKey = [](const Item& a, const Item& b) {
            return std::memcmp(a.key, b.key, kPrefixBytes) == 0;
        };
        std::sort(first, last, [](const Item& a, const Item& b) {
            const int c = std::memcmp(a.key, b.key, kPrefixBytes);
            return c != 0 ? c < 0 : a.record.line < b.record.line;
        });
        for (Item* group = first; group != last;) {
            Item* end = group + 1;
            while (end != last && sameKey(*group, *end))
                ++end;
            if (group->complete) {
                for (Item* item = group + 1; item != end; ++item)
                    item->record.line = kDropped; // the same but for case
            } else if (end - group > 1) {
                parts.push_back({static_cast<std::size_t>(group - items.data()),
                                 static_cast<std::size_t>(end - items.data()), cut});
            }
            group = end;
        }
    }
    for (std::size_t j = 0; j < size; ++j)
        run[j] = items[j].record;
}

template <class Unit>
std::vector<std::uint32_t> keptLines(const Unit* text, const LargeArray<LineSpan>& lines,
                                     LineDecoder<Unit> decode, const LineCollator& collator) {
    const LargeArray<std::uint32_t> firsts = firstOfIdentical(text, lines);
    LargeArray<SortRecord> records(firsts.size());

    // Folding, keys and sorting go to two threads with collators of their own.
    const unsigned threads =
        firsts.size() > 20000 ? std::min(2u, std::max(1u, std::thread::hardware_concurrency())) : 1;
    std::vector<KeyBuilder<Unit>> builders;
    builders.reserve(threads);
    for (unsigned t = 0; t < threads; ++t)
        builders.push_back({text, &lines, decode.forThread(), LineCollator(collator), {}, {}, {}, {}});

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
        // Equal primary prefixes, complete or not, leave the other levels to decide.
        if (end - i > 1)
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
        if (records[i].line != kDropped)
            kept.push_back(records[i].line);
    }
    return kept;
}

template <class Unit, class Out>
Out joinLines(const Unit* text, const LargeArray<LineSpan>& lines, const std::vector<std::uint32_t>& kept,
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
    const LargeArray<LineSpan> lines = nonEmptyLines(units, static_cast<std::size_t>(text.size()));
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
    LargeArray<LineSpan> lines;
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
        // The break is given as ASCII; this code page has bytes of its own for it.
        return codePage.encode(
            distinctLines(codePage.decode(bytes), collator, QString::fromLatin1(lineBreak), counts));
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
