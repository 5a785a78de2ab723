#include "spill_p.h"

#include "chunkkeys_p.h"
#include "chunkreader_p.h"
#include "collation_p.h"
#include "counted_p.h"
#include "dropped_p.h"
#include "firstseen_p.h"
#include "hashindex_p.h"
#include "icuerror_p.h"
#include "identical_p.h"
#include "keptlines_p.h"
#include "keybytes_p.h"
#include "linekey_p.h"
#include "linesplit_p.h"
#include "merge_p.h"
#include "output_p.h"
#include "primaryweights_p.h"
#include "quorin/codepage.h"
#include "runfile_p.h"
#include "threads_p.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <malloc.h>

namespace quorin {

namespace {

// What a prefixed chunk's work holds beyond its lines, for each byte of it.
constexpr double kPrefixedKeyFactor = 1.0;

MergeOrder keyOrder(const DedupeOptions& options) {
    return options.keepLast ? MergeOrder::ByKeyLast : MergeOrder::ByKey;
}

void setPhase(Progress& progress, Phase phase, std::uint64_t total) {
    progress.phase = phase;
    progress.total = total;
    progress.done = 0;
}

std::uint64_t recordsOf(const std::vector<Run>& runs) {
    std::uint64_t records = 0;
    for (const Run& run : runs)
        records += run.records;
    return records;
}

// The distinct keys of one chunk in key order, each with the first of its lines, as a run.
Run runOfChunk(const char* text, const LargeArray<LineSpan>& lines, const std::vector<KeyedLine>& keyed,
               std::uint64_t base, const std::string& directory) {
    RunWriter writer(directory);
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        if (i > 0 && compareKeys(keyed[i - 1].keyView(), keyed[i].keyView()) == 0)
            continue;
        const LineSpan line = lines[keyed[i].line];
        writer.add(keyed[i].keyView(), base + keyed[i].line, {text + line.begin, line.length});
    }
    return writer.finish();
}

// The same, each record standing for the lines of its key in the chunk: their number, and the first
// of them (or the last, keepLast), with its place. copies and lasts are firstOfIdentical's.
Run countedRunOfChunk(const char* text, const LargeArray<LineSpan>& lines,
                      const std::vector<KeyedLine>& keyed, const LargeArray<std::uint32_t>& copies,
                      const LargeArray<std::uint32_t>& lasts, bool keepLast, std::uint64_t base,
                      const std::string& directory) {
    RunWriter writer(directory, true);
    for (std::size_t i = 0; i < keyed.size();) {
        // Sorted by key, then by line: the first of equal keys is the first of their lines.
        std::uint64_t count = copies[keyed[i].line];
        std::uint32_t last = lasts[keyed[i].line];
        std::size_t end = i + 1;
        for (; end < keyed.size() && compareKeys(keyed[i].keyView(), keyed[end].keyView()) == 0; ++end) {
            count += copies[keyed[end].line];
            last = std::max(last, lasts[keyed[end].line]);
        }
        const std::uint32_t kept = keepLast ? last : keyed[i].line;
        const LineSpan line = lines[kept];
        writer.add(keyed[i].keyView(), base + kept, {text + line.begin, line.length}, count);
        i = end;
    }
    return writer.finish();
}

// The weight table of a collator's first level, built once for all the chunks, when the first chunk
// large enough to use it comes (as in memory, checking it against ICU is worth it on large ones only).
class ChunkWeights {
public:
    static constexpr std::size_t kLines = 20000;

    explicit ChunkWeights(const LineCollator& collator)
        : m_collator(collator) {}

    /// The table for a chunk of lines lines; null where it is too small or the collator weighs more
    /// than characters.
    const PrimaryWeightTable* forChunk(std::size_t lines) {
        if (lines <= kLines || !LineCollatorAccess::weighsCharacters(m_collator))
            return nullptr;
        if (!m_table) {
            m_primary = LineCollatorAccess::primaryOnly(m_collator);
            m_table.emplace(m_primary.get());
        }
        return &*m_table;
    }

private:
    const LineCollator& m_collator;
    std::shared_ptr<UCollator> m_primary;
    std::optional<PrimaryWeightTable> m_table;
};

// The first bytes of a record's primary key, as many as it has, at out; their number.
std::size_t prefixKey(const SortRecord& record, char (&out)[kPrefixBytes]) {
    for (int k = 0; k < 3; ++k) {
        const std::uint64_t bytes =
            std::endian::native == std::endian::little ? __builtin_bswap64(record.key[k]) : record.key[k];
        std::memcpy(out + 8 * k, &bytes, 8);
    }
    const std::uint32_t last =
        std::endian::native == std::endian::little ? __builtin_bswap32(record.key3) : record.key3;
    std::memcpy(out + 24, &last, 4);
    // A key holds no zero byte: the zeros are what follows a shorter key.
    std::size_t size = kPrefixBytes;
    while (size > 0 && out[size - 1] == 0)
        --size;
    return size;
}

// The distinct lines of one chunk in the order of the output in memory, as a run keyed by prefixes
// of their primary keys, each with the first of its lines (or the last, keepLast) and, counted, the
// number of lines it stands for. copies and lasts are keptRecordsOfLines'. Each record's index is
// base and its line's number in the chunk, or the line's rank where ranks are given.
Run prefixedRunOfChunk(const char* text, const LargeArray<LineSpan>& lines,
                       const LargeArray<SortRecord>& kept, const std::uint32_t* copies,
                       const std::uint32_t* lasts, bool keepLast, const std::uint32_t* ranks,
                       std::uint64_t base, const std::string& directory,
                       const std::shared_ptr<const PrefixOrder>& order) {
    RunWriter writer(directory, copies != nullptr);
    // Formatted in pieces on the arena's threads, a few pieces a thread at a time, written in order.
    constexpr std::size_t kPieceRecords = 8192;
    const unsigned threads = threadsFor(kept.size());
    std::vector<RunPiece> pieces;
    pieces.reserve(2 * threads);
    for (unsigned p = 0; p < 2 * threads; ++p)
        pieces.emplace_back(copies != nullptr);
    const std::size_t perRound = kPieceRecords * pieces.size();
    for (std::size_t round = 0; round < kept.size(); round += perRound) {
        const std::size_t count =
            (std::min(perRound, kept.size() - round) + kPieceRecords - 1) / kPieceRecords;
        forPieces(count, threads > 1 ? 1 : count, [&](std::size_t from, std::size_t to) {
            char prefix[kPrefixBytes];
            for (std::size_t p = from; p < to; ++p) {
                RunPiece& piece = pieces[p];
                piece.clear();
                const std::size_t begin = round + p * kPieceRecords;
                const std::size_t end = std::min(begin + kPieceRecords, kept.size());
                // The lines lie anywhere in the chunk: the spans and bytes of those ahead are fetched
                // early.
                constexpr std::size_t kAhead = 16;
                for (std::size_t i = begin; i < end; ++i) {
                    if (i + 2 * kAhead < end)
                        __builtin_prefetch(&lines[kept[i + 2 * kAhead].line]);
                    if (i + kAhead < end) {
                        __builtin_prefetch(text + lines[kept[i + kAhead].line].begin);
                        if (ranks)
                            __builtin_prefetch(ranks + kept[i + kAhead].line);
                    }
                    const SortRecord& record = kept[i];
                    const std::uint32_t line = copies && keepLast ? lasts[record.line] : record.line;
                    const LineSpan span = lines[line];
                    piece.add({prefix, prefixKey(record, prefix)}, base + (ranks ? ranks[line] : line),
                              {text + span.begin, span.length}, copies ? copies[record.line] : 1);
                }
            }
        });
        for (std::size_t p = 0; p < count; ++p)
            writer.append(pieces[p]);
    }
    Run run = writer.finish();
    run.prefixed = order;
    return run;
}

// Every chunk of the input as a sorted, de-duplicated run; early merges keep the open files few. A cut
// code unit at the end of the input goes to tail.
//
// Where inOrder is given (first-seen order), each chunk's distinct lines go to it too, in the order
// of the input, numbered from 0 across the chunks (firsts counts them): the runs' records carry
// those numbers, which order them as their places do.
std::vector<Run> runsOfChunks(ChunkReader& reader, const DedupeOptions& options, Progress& progress,
                              std::size_t budget, const RunFiles& files, DedupeCounts& counts,
                              std::string& tail, RunWriter* inOrder, std::uint64_t& firsts) {
    const BreakUnits breaks(*options.codePage.lineBreakUnits());
    const bool counted = countsLines(options);
    // Counted lines are put in order at the end whatever the order: their chunks are sorted ones.
    const bool firstSeen = options.order == LineOrder::FirstSeen && !counted;
    const std::size_t perLine = spilledMemoryPerLine(options);
    // A key holds about two bytes for each byte of its line; each chunk after the first goes by what
    // the one before it measured.
    double keyFactor = kFirstKeyFactor;
    ChunkKeys keys(options.codePage, options.collator);
    HashIndex equalKeys;
    std::vector<KeyedLine> keyed;
    // Sorted whole lines are ordered as in memory, and their runs carry prefixes of primary keys in
    // place of full keys, which the merge makes only where prefixes tie. Lines found in code units
    // are decoded in memory as one text, which lines of bytes are not: they keep their full keys.
    const bool prefixed = options.key.isWholeLine() && options.codePage.hasByteLineBreaks();
    const auto order =
        prefixed ? std::make_shared<const PrefixOrder>(PrefixOrder{options.codePage, options.collator})
                 : nullptr;
    LargeArray<SortRecord> kept;
    LargeArray<std::uint32_t> ranks;
    ChunkWeights weights(options.collator);
    LargeArray<std::uint32_t> copies, lasts;
    LineKeysOfText lineKeys;
    std::vector<Run> runs;
    std::uint64_t base = 0;
    bool more = false;
    // The next chunk is read while the last is sorted and its run written.
    std::optional<SideTask> ahead;
    do {
        progress.phase = Phase::Sorting;
        // Only the last chunk can end within a code unit.
        const std::size_t whole = breaks.whole(reader.size());
        tail.assign(reader.data() + whole, reader.size() - whole);
        const LargeArray<LineSpan> lines = nonEmptyLines(reader.data(), whole, breaks, workerThreads());
        counts.linesRead += lines.size();
        // Lines are compared by their keys; the runs hold them whole.
        findLineKeys(reader.data(), lines, options.key, options.codePage, lineKeys);
        // Its bytes are held beside this chunk's, which its estimate counts once more. A task that
        // waits on nothing: on one thread it is read where it is waited for.
        auto readAhead = [&] {
            ahead.emplace([&reader, &more, factor = 2 + keyFactor, perLine, budget] {
                more = reader.readAhead(factor, perLine, budget);
            });
        };
        if (prefixed) {
            // What the chunk's work holds beyond its lines is counted for each line.
            keyFactor = kPrefixedKeyFactor;
            readAhead();
            if (counted) {
                copies.resize(lines.size());
                lasts.resize(lines.size());
            }
            keptRecordsOfLines(lineKeys.keyText, *lineKeys.keys, options.codePage, options.collator,
                               weights.forChunk(lines.size()), counted ? copies.data() : nullptr,
                               counted ? lasts.data() : nullptr, kept);
        } else if (firstSeen) {
            keys.build(lineKeys.keyText, *lineKeys.keys, nullptr, KeyKind::Equality, keyed);
            keepFirstOfEqualKeys(keyed, equalKeys);
        } else {
            if (counted) {
                copies.resize(lines.size());
                lasts.resize(lines.size());
            }
            const LargeArray<std::uint32_t> firsts =
                firstOfIdentical(lineKeys.keyText, *lineKeys.keys, threadsFor(lines.size()),
                                 counted ? copies.data() : nullptr, counted ? lasts.data() : nullptr);
            keys.build(lineKeys.keyText, *lineKeys.keys, &firsts, KeyKind::Sort, keyed);
        }
        if (!prefixed && reader.size() > 0 && keys.arenaBytes() > 0)
            keyFactor = 1.25 * double(keys.arenaBytes()) / double(reader.size());
        if (!prefixed) {
            readAhead();
            sortKeyed(keyed);
        }
        // A chunk may be no more than the LF of a CR LF that the one before it ended in.
        if (prefixed && inOrder && !kept.empty()) {
            // Each kept line's rank among the chunk's kept lines in input order.
            constexpr std::uint32_t kUnkept = UINT32_MAX;
            ranks.assign(lines.size(), kUnkept);
            for (const SortRecord& record : kept)
                ranks[record.line] = 0;
            std::uint32_t rank = 0;
            for (std::size_t line = 0; line < lines.size(); ++line) {
                if (ranks[line] != kUnkept)
                    ranks[line] = rank++;
            }
            // The lines in input order are read straight through, beside the run's pieces.
            SideTask inputOrder([&, from = firsts] {
                for (std::size_t line = 0; line < lines.size(); ++line) {
                    if (ranks[line] != kUnkept)
                        inOrder->add({}, from + ranks[line],
                                     {reader.data() + lines[line].begin, lines[line].length});
                }
            });
            runs.push_back(prefixedRunOfChunk(reader.data(), lines, kept, nullptr, nullptr, false,
                                              ranks.data(), firsts, options.temporaryDirectory, order));
            inputOrder.wait();
            firsts += rank;
        } else if (prefixed && !kept.empty())
            runs.push_back(prefixedRunOfChunk(reader.data(), lines, kept, counted ? copies.data() : nullptr,
                                              counted ? lasts.data() : nullptr, options.keepLast, nullptr,
                                              base, options.temporaryDirectory, order));
        else if (!keyed.empty() && counted)
            runs.push_back(countedRunOfChunk(reader.data(), lines, keyed, copies, lasts, options.keepLast,
                                             base, options.temporaryDirectory));
        else if (!keyed.empty())
            runs.push_back(runOfChunk(reader.data(), lines, keyed, base, options.temporaryDirectory));
        base += lines.size();
        // Each run holds a file open; merging early keeps them within the system's limit.
        if (runs.size() >= files.held)
            reduceRuns(runs, options.temporaryDirectory, kMinReadBuffer, keyOrder(options), nullptr, files);
        progress.phase = Phase::Reading;
        ahead->wait();
        ahead.reset();
        if (more)
            reader.advance();
    } while (more);
    return runs;
}

// The lines of the merged runs that options choose, written in the order they ask for: by key as
// they come, or put in order by place or by count, with the lines beyond budget held in runs.
void writeCountedOfRuns(std::vector<Run>& runs, const DedupeOptions& options, std::size_t readBuffer,
                        std::size_t budget, const RunFiles& files, LineWriter& out, Progress& progress,
                        const std::function<void(std::uint64_t)>& wrote) {
    const MergeOrder byKey = keyOrder(options);
    if (!options.byCount && options.order == LineOrder::Sorted) {
        mergeRuns(runs, readBuffer, byKey, &progress, [&](const Record& record) {
            if (isSelected(options.selection, record.count)) {
                writeKept(out, options, record.count, record.line.data(), record.line.size());
                wrote(record.index);
            }
        });
        return;
    }
    // By count, lines as frequent come in first-seen order by their places, else in collation order,
    // the order in which the merge gives them.
    RecordSorter sorter(options.byCount ? MergeOrder::ByCount : MergeOrder::ByIndex,
                        options.temporaryDirectory, budget / 2, true, files.beside());
    const bool byPlace = options.order == LineOrder::FirstSeen;
    std::uint64_t rank = 0;
    mergeRuns(runs, readBuffer, byKey, &progress, [&](const Record& record) {
        if (isSelected(options.selection, record.count)) {
            sorter.add(byPlace ? record.index : rank++, record.line, record.count);
            wrote(record.index);
        }
    });
    runs.clear();
    setPhase(progress, Phase::Writing, 0);
    sorter.deliver(readBuffer, &progress, [&](const Record& record) {
        writeKept(out, options, record.count, record.line.data(), record.line.size());
    });
}

} // namespace

std::size_t spilledMemoryPerLine(const DedupeOptions& options) {
    // Counted chunks are sorted ones, with a count and a last line for each line.
    return countsLines(options) ? chunkMemoryPerLine(LineOrder::Sorted) + 2 * sizeof(std::uint32_t)
                                : chunkMemoryPerLine(options.order);
}

DedupeCounts dedupeSpilled(ChunkReader& reader, const ByteSink& sink, const DedupeOptions& options,
                           Progress& progress, const ScratchFile* copy) {
#ifdef M_MMAP_THRESHOLD
    // glibc raises its threshold for mapping large blocks each time one is freed, after which the
    // lists of each chunk come from the heap, where freed room stays resident; a fixed threshold
    // gives every large list back as soon as it goes.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    const std::size_t budget = std::max<std::size_t>(options.bufferSize, 1);
    DedupeCounts counts;
    std::string tail;
    // First-seen order of whole lines: the merge finds which of the lines in the order of the input
    // come first of their keys, marked one bit each, and those are written as the lines are read back.
    std::optional<RunWriter> inOrder;
    if (options.order == LineOrder::FirstSeen && !countsLines(options) && options.key.isWholeLine() &&
        options.codePage.hasByteLineBreaks() && !copy)
        inOrder.emplace(options.temporaryDirectory);
    // Before the first run is made: every run holds a file open, and merges open one more.
    const RunFiles files = RunFiles::within(freeDescriptors());
    std::uint64_t firsts = 0;
    std::vector<Run> runs = runsOfChunks(reader, options, progress, budget, files, counts, tail,
                                         inOrder ? &*inOrder : nullptr, firsts);
    // The merge needs neither the last chunk nor its keys.
    reader.release();

    const std::size_t readBuffer = std::clamp<std::size_t>(budget / (4 * kFanIn), kMinReadBuffer, 1 << 20);
    setPhase(progress, Phase::Merging, recordsOf(runs));
    reduceRuns(runs, options.temporaryDirectory, readBuffer, keyOrder(options), &progress, files);
    progress.total = recordsOf(runs);
    const QByteArray lineBreak = lineBreakIn(options.codePage, options.lineBreak);
    LineWriter out(sink, lineBreak);
    // The places of the lines written, put in input order to find the others in the copy.
    std::optional<RecordSorter> places;
    if (copy)
        places.emplace(MergeOrder::ByIndex, options.temporaryDirectory, budget / 4, false, files.beside());
    const std::function<void(std::uint64_t)> wrote = [&](std::uint64_t place) {
        if (places)
            places->add(place, {});
    };
    if (countsLines(options)) {
        writeCountedOfRuns(runs, options, readBuffer, budget, files, out, progress, wrote);
    } else if (options.order == LineOrder::Sorted) {
        mergeRuns(runs, readBuffer, MergeOrder::ByKey, &progress, [&](const Record& record) {
            out.add(record.line.data(), record.line.size());
            wrote(record.index);
        });
    } else if (inOrder && firsts / 8 <= budget / 4) {
        std::vector<std::uint64_t> isFirst((firsts + 63) / 64);
        mergeRuns(runs, readBuffer, MergeOrder::ByKey, &progress, [&](const Record& record) {
            isFirst[record.index / 64] |= std::uint64_t(1) << record.index % 64;
        });
        runs.clear();
        setPhase(progress, Phase::Writing, 0);
        const Run lines = inOrder->finish();
        RunReader back(lines, readBuffer);
        Record record;
        while (back.next(record)) {
            if (isFirst[record.index / 64] >> record.index % 64 & 1)
                out.add(record.line.data(), record.line.size());
        }
    } else {
        // Their numbers order the records as their places would.
        writeFirstSeenOfRuns(runs, options.temporaryDirectory, readBuffer, budget, out, &progress,
                             files.beside(), wrote);
    }
    out.flush();
    if (places) {
        DroppedOfCopy dropped(*copy, options.dropped);
        places->deliver(readBuffer, nullptr, [&](const Record& record) { dropped.written(record.index); });
        dropped.finish();
    }
    // Where it shifts no other line.
    if (!tail.empty())
        sink(tail.data(), tail.size());
    counts.linesKept = out.lines();
    return counts;
}

} // namespace quorin
