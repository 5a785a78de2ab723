#include "quorin/dedupe.h"

#include "counted_p.h"
#include "identical_p.h"
#include "keptlines_p.h"
#include "largearray.h"
#include "linekey_p.h"
#include "linesplit_p.h"
#include "output_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/usererror.h"
#include "sortkeys_p.h"
#include "threads_p.h"
#include "tieorder_p.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quorin {

namespace {

constexpr std::size_t kWeightTableLines = 20000;

// Where copies and lasts are given (one entry per line), copies[kept] becomes the number of lines each
// kept line stands for, and lasts[kept] the last of them.
template <class Unit>
LargeArray<std::uint32_t>
keptLines(const Unit* text, const LargeArray<LineSpan>& lines, LineFolder<Unit> fold,
          const LineCollator& collator, std::uint32_t* copies = nullptr, std::uint32_t* lasts = nullptr,
          LargeArray<SortRecord>* keptRecords = nullptr, const PrimaryWeightTable* sharedTable = nullptr) {
    // Hashing, folding, keys and sorting go to the arena's threads, with collators of their own.
    const unsigned threads = threadsFor(lines.size());
    // Checking the weight table against ICU takes tens of milliseconds on one thread, worth it on
    // large inputs only; it is a task of its own while identical lines are found.
    std::shared_ptr<UCollator> tablePrimary;
    std::optional<PrimaryWeightTable> weightTable;
    std::optional<SideTask> tableBuilt;
    if (!sharedTable && lines.size() > kWeightTableLines && LineCollatorAccess::weighsCharacters(collator)) {
        tablePrimary = LineCollatorAccess::primaryOnly(collator);
        tableBuilt.emplace([&weightTable, primary = tablePrimary.get()] { weightTable.emplace(primary); });
    }
    LargeArray<std::uint32_t> firsts = firstOfIdentical(text, lines, threads, copies, lasts);
    if (tableBuilt)
        tableBuilt->wait();
    LargeArray<SortRecord> records = uninitialisedLargeArray<SortRecord>(firsts.size());
    std::vector<KeyBuilder<Unit>> builders;
    builders.reserve(threads);
    for (unsigned t = 0; t < threads; ++t)
        builders.push_back(
            {text, &lines, fold.forThread(), LineCollator(collator), {}, {}, nullptr, copies, lasts});
    const PrimaryWeightTable* table = sharedTable ? sharedTable : weightTable ? &*weightTable : nullptr;
    if (table && firsts.size() > kWeightTableLines) {
        if (table->asciiUsable()) {
            for (KeyBuilder<Unit>& builder : builders)
                builder.weightTable = table;
        }
    }
    auto builder = [&]() -> KeyBuilder<Unit>& { return builders[threads > 1 ? threadSlot() : 0]; };

    constexpr std::size_t kGrain = 2048;
    forPieces(records.size(), threads > 1 ? kGrain : records.size(), [&](std::size_t from, std::size_t to) {
        KeyBuilder<Unit>& mine = builder();
        for (std::size_t i = from; i < to; ++i)
            records[i] = mine.record(firsts[i]);
    });
    firsts = {};
    // Every record differs from every other in its line, so any sort gives the one order.
    if (threads > 1)
        parallelSort(records.begin(), records.end());
    else
        std::sort(records.begin(), records.end());

    // Equal primary prefixes, complete or not, leave the other levels to decide.
    const std::vector<std::pair<std::size_t, std::size_t>> ties = runsOfEqual(
        records.size(), [&](std::size_t a, std::size_t b) { return records[a].sameKey(records[b]); });
    // A run of many lines that share a long beginning (the addresses of one site) is itself ordered
    // on all the threads: on one, it was left last for seconds.
    forPieces(ties.size(), threads > 1 ? 16 : ties.size(), [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            orderRunInParallel(records.data() + ties[k].first, ties[k].second - ties[k].first,
                               builders.data(), threads);
    });
    auto isKept = [&](std::size_t i) { return records[i].line != kDropped; };
    if (keptRecords)
        *keptRecords =
            keptInOrder<SortRecord>(records.size(), isKept, [&](std::size_t i) { return records[i]; });
    return keptInOrder<std::uint32_t>(records.size(), isKept, [&](std::size_t i) { return records[i].line; });
}

} // namespace

void keptRecordsOfLines(const char* text, const LargeArray<LineSpan>& lines, const CodePage& codePage,
                        const LineCollator& collator, const PrimaryWeightTable* table, std::uint32_t* copies,
                        std::uint32_t* lasts, LargeArray<SortRecord>& kept) {
    keptLines(text, lines, LineFolder<char>::of(codePage, collator), collator, copies, lasts, &kept, table);
}

std::size_t lineCount(QStringView text) {
    return countLines(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

QString distinctLines(QStringView text, const LineCollator& collator, QStringView lineBreak,
                      DedupeCounts* counts, Breaks breaks) {
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    const LargeArray<LineSpan> lines =
        nonEmptyLines(units, static_cast<std::size_t>(text.size()), workerThreads(), breaks);
    if (lines.size() >= UINT32_MAX)
        throw UserError(QStringLiteral("Too many lines"));
    const LargeArray<std::uint32_t> kept =
        keptLines(units, lines, LineFolder<char16_t>::of(collator), collator);
    if (counts)
        *counts = {lines.size(), kept.size()};
    return joinLines<char16_t, QString>(units, lines, kept,
                                        reinterpret_cast<const char16_t*>(lineBreak.utf16()),
                                        static_cast<std::size_t>(lineBreak.size()));
}

namespace {

struct ByteLines {
    LargeArray<LineSpan> lines;
    LargeArray<std::uint32_t> kept;
};

ByteLines keptByteLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                        const LineKeyRule& key, DedupeCounts* counts,
                        LargeArray<std::uint32_t>* copies = nullptr,
                        LargeArray<std::uint32_t>* lasts = nullptr) {
    ByteLines result;
    result.lines = nonEmptyLines(bytes.data(), static_cast<std::size_t>(bytes.size()), workerThreads());
    if (result.lines.size() >= UINT32_MAX)
        throw UserError(QStringLiteral("Too many lines"));
    if (copies) {
        *copies = touchedLargeArray<std::uint32_t>(result.lines.size());
        *lasts = touchedLargeArray<std::uint32_t>(result.lines.size());
    }
    // Lines are compared by their keys, and written whole.
    LineKeysOfText keys;
    findLineKeys(bytes.data(), result.lines, key, codePage, keys);
    result.kept = keptLines(keys.keyText, *keys.keys, LineFolder<char>::of(codePage, collator), collator,
                            copies ? copies->data() : nullptr, copies ? lasts->data() : nullptr);
    if (counts)
        *counts = {result.lines.size(), result.kept.size()};
    return result;
}

} // namespace

QByteArray distinctLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                         QByteArrayView lineBreak, DedupeCounts* counts) {
    if (!codePage.hasByteLineBreaks()) {
        // The bytes of a cut code unit at the end (a truncated UTF-16 file) would shift every line
        // after the one they joined; at the very end they shift none.
        const qsizetype cut = bytes.size() % codePage.codeUnitBytes();
        const QByteArrayView whole = bytes.first(bytes.size() - cut);
        // The break is given as ASCII; this code page has bytes of its own for it.
        QByteArray result = codePage.encode(distinctLines(
            codePage.decode(whole), collator, QString::fromLatin1(lineBreak), counts, Breaks::CrLf));
        return result.append(bytes.last(cut));
    }
    const ByteLines result = keptByteLines(bytes, codePage, collator, {}, counts);
    return joinLines<char, QByteArray>(bytes.data(), result.lines, result.kept, lineBreak.data(),
                                       static_cast<std::size_t>(lineBreak.size()));
}

void writeDistinctLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                        QByteArrayView lineBreak, const ByteSink& sink, DedupeCounts* counts,
                        const LineKeyRule& key, const ByteSink* dropped) {
    if (!codePage.hasByteLineBreaks()) {
        if (!key.isWholeLine())
            throw UserError(QStringLiteral("Keys of lines need a code page that keeps ASCII as it is"));
        const QByteArray whole = distinctLines(bytes, codePage, collator, lineBreak, counts);
        sink(whole.constData(), static_cast<std::size_t>(whole.size()));
        return;
    }
    const ByteLines result = keptByteLines(bytes, codePage, collator, key, counts);
    writeLines(bytes.data(), result.lines, result.kept, lineBreak, sink);
    // Found from the kept lines themselves: a list of the places of millions of them, gathered on one
    // thread, took as long as finding the dropped lines.
    if (dropped)
        writeDroppedLines(bytes.data(), static_cast<std::size_t>(bytes.size()), result.lines, result.kept,
                          *dropped);
}

CountedLines countedLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                          const LineKeyRule& key, DedupeCounts* counts) {
    if (!codePage.isAsciiCompatible())
        throw UserError(QStringLiteral("Counting lines needs a code page that keeps ASCII as it is"));
    CountedLines result;
    ByteLines kept = keptByteLines(bytes, codePage, collator, key, counts, &result.copies, &result.lasts);
    result.lines = std::move(kept.lines);
    result.kept = std::move(kept.kept);
    return result;
}

} // namespace quorin
