#include "firstseen_p.h"

#include "keybytes_p.h"
#include "linekey_p.h"
#include "linesplit_p.h"
#include "merge_p.h"
#include "output_p.h"
#include "quorin/codepage.h"
#include "quorin/usererror.h"
#include "threads_p.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace quorin {

namespace {

// A line's equality key where the line is looked up: the line itself where its key is its bytes
// with A-Z lowered (most lines), else the key made for it; with the hash of either.
struct FirstSeenProbe {
    std::uint64_t hash;
    const char* key;
    std::uint32_t length;
    bool lowered; // key is the line's bytes, A-Z not yet lowered
};

bool sameKey(const FirstSeenProbe& a, const FirstSeenProbe& b) {
    if (a.length != b.length)
        return false;
    // A made key holds no A-Z where a lowered line can equal it: made keys of case-folded text are
    // its UTF-8 or begin with 0xFF, which no line's bytes of ASCII and ideographs hold.
    if (a.lowered || b.lowered)
        return sameLoweredBytes(a.key, b.key, a.length);
    return std::memcmp(a.key, b.key, a.length) == 0;
}

// The most threads the pieces grow with: beyond them a larger piece costs memory and gains little.
constexpr unsigned kPieceThreads = 4;

// The keys of one share seen so far, where they are found by their hash, and the keys that had to
// be kept.
struct Share {
    LargeArray<FirstSeenProbe> probes;
    HashIndex index{1 << 12};
    KeyArena keptKeys;
};

} // namespace

void writeFirstSeenLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                         QByteArrayView lineBreak, const ByteSink& sink, DedupeCounts* counts,
                         const LineKeyRule& key, WrittenLines* written) {
    const LineBreakUnits* units = codePage.lineBreakUnits();
    if (!units)
        throw UserError(QStringLiteral("First-seen order is not available in this code page"));
    const BreakUnits breaks(*units);
    // Lines are taken a piece at a time and hashed on the arena's threads, only the lines whose keys are not
    // their lowered bytes getting keys made; the keys of lines not seen before are kept, and those
    // that are lines stay where the line is: memory grows with the distinct keys that had to be made.
    const unsigned threads = workerThreads();
    // On several threads the keys are looked up by the top bits of their hash in shares of their own,
    // each share going through its lines in order, so that each finds the first of its keys as one
    // table would; more shares than threads, so that no thread held up leaves a long tail.
    const unsigned shares = threads > 1 ? 2 * threads : 1;
    std::vector<Share> distinct(shares);
    std::vector<std::size_t> begins;
    std::vector<LineKeys> builders;
    for (unsigned t = 0; t < threads; ++t)
        builders.emplace_back(codePage, collator);
    std::vector<KeyArena> arenas(threads);
    const QByteArray encodedBreak = lineBreakIn(codePage, lineBreak);
    LargeArray<FirstSeenProbe> probes;
    LargeArray<std::uint8_t> isNew;
    LineKeysOfText keys;
    std::size_t linesRead = 0;
    const char* const text = bytes.data();
    // A cut code unit at the end is written last, where it shifts no other line.
    const std::size_t size = breaks.whole(static_cast<std::size_t>(bytes.size()));
    const std::size_t unit = breaks.unitBytes();
    // Larger pieces on more threads, so that each share has thousands of lines of each; a small
    // input still goes in a few.
    const std::size_t piece = std::clamp<std::size_t>(
        size / 16, std::size_t(1) << 20, (std::size_t(4) << 20) * std::min(threads, kPieceThreads));
    for (std::size_t begin = 0; begin < size;) {
        std::size_t end = std::min(size, begin + piece);
        while (end < size && !breaks.isBreak(text + end - unit))
            end += unit;
        const char* const pieceText = text + begin;
        const LargeArray<LineSpan> lines = nonEmptyLines(pieceText, end - begin, breaks, threads);
        linesRead += lines.size();
        if (linesRead >= UINT32_MAX)
            throw UserError(QStringLiteral("Too many lines"));
        // Lines are looked up by their keys, and written whole.
        findLineKeys(pieceText, lines, key, codePage, keys);
        const bool keysOfTheirOwn = keys.keyText != pieceText;
        {
            // Both are written whole below, on the arena's threads.
            const LeftUninitialised leftAlone;
            probes.resize(lines.size());
            isNew.resize(lines.size());
        }
        for (KeyArena& arena : arenas)
            arena.clear();
        const bool threaded = threadsFor(lines.size()) > 1 && threads > 1;
        constexpr std::size_t kGrain = 4096;
        forPieces(lines.size(), threaded ? kGrain : lines.size(), [&](std::size_t from, std::size_t to) {
            const unsigned slot = threaded ? threadSlot() : 0;
            KeyArena& arena = arenas[slot];
            LineKeys& builder = builders[slot];
            std::string key;
            std::fill(isNew.begin() + static_cast<std::ptrdiff_t>(from),
                      isNew.begin() + static_cast<std::ptrdiff_t>(to), 0);
            for (std::size_t i = from; i < to; ++i) {
                const std::string_view line(keys.keyText + (*keys.keys)[i].begin, (*keys.keys)[i].length);
                if (builder.equalityKeyIsLoweredLine(line)) {
                    probes[i] = {loweredBytesHash(line.data(), line.size()), line.data(),
                                 static_cast<std::uint32_t>(line.size()), true};
                    continue;
                }
                key.clear();
                builder.appendEqualityKey(line, key);
                probes[i] = {loweredBytesHash(key.data(), key.size()), arena.add(key),
                             static_cast<std::uint32_t>(key.size()), false};
            }
        });
        auto lookUp = [&](Share& mine, std::size_t count, auto&& lineAt) {
            auto hashOf = [&](std::uint32_t d) { return mine.probes[d].hash; };
            constexpr std::size_t kAhead = 16;
            for (std::size_t j = 0; j < count; ++j) {
                if (j + 2 * kAhead < count)
                    __builtin_prefetch(&probes[lineAt(j + 2 * kAhead)]);
                if (j + kAhead < count)
                    mine.index.prefetch(probes[lineAt(j + kAhead)].hash);
                const std::uint32_t i = lineAt(j);
                FirstSeenProbe probe = probes[i];
                const auto number = static_cast<std::uint32_t>(mine.probes.size());
                const std::uint32_t seen = mine.index.findOrAdd(
                    probe.hash, number, [&](std::uint32_t d) { return sameKey(mine.probes[d], probe); },
                    hashOf);
                if (seen != HashIndex::kNone)
                    continue;
                // A made key lives in the piece's arena, and a joined one in the piece's keys, which
                // the next piece reuses.
                if (!probe.lowered || keysOfTheirOwn)
                    probe.key = mine.keptKeys.add({probe.key, probe.length});
                mine.probes.push_back(probe);
                isNew[i] = 1;
            }
        };
        if (shares == 1) {
            lookUp(distinct[0], lines.size(), [](std::size_t j) { return static_cast<std::uint32_t>(j); });
        } else {
            const LargeArray<std::uint32_t> byShare = groupedByShare(
                lines.size(), shares, [&](std::size_t i) { return shareOfHash(probes[i].hash, shares); },
                begins);
            forEachPiece(shares, [&](std::size_t s) {
                const std::uint32_t* mine = byShare.data() + begins[s];
                lookUp(distinct[s], begins[s + 1] - begins[s], [&](std::size_t j) { return mine[j]; });
            });
        }
        const LargeArray<std::uint32_t> kept = keptInOrder<std::uint32_t>(
            lines.size(), [&](std::size_t i) { return isNew[i] != 0; },
            [](std::size_t i) { return static_cast<std::uint32_t>(i); });
        writeLines(pieceText, lines, kept, encodedBreak, sink);
        if (written) {
            for (const std::uint32_t i : kept)
                written->emplace_back(begin + lines[i].begin, lines[i].length);
        }
        if (begin == 0 && end < size) {
            // Room for the distinct lines that the whole input would have at the first piece's rate
            // (never more than its lines): a table that grows by itself is rebuilt many times over.
            // Reserving the list costs address space only.
            for (Share& share : distinct) {
                const std::size_t expected = share.probes.size() * (size / end + 1);
                share.index.reserve(expected, [&](std::uint32_t d) { return share.probes[d].hash; });
                share.probes.reserve(expected);
            }
        }
        begin = end;
    }
    if (const auto cut = static_cast<std::size_t>(bytes.size()) - size; cut > 0)
        sink(text + size, cut);
    if (counts) {
        std::size_t kept = 0;
        for (const Share& share : distinct)
            kept += share.probes.size();
        *counts = {linesRead, kept};
    }
}

void keepFirstOfEqualKeys(std::vector<KeyedLine>& keyed, HashIndex& index) {
    index.reset(keyed.size());
    constexpr std::size_t kAhead = 8;
    std::size_t kept = 0;
    // With room for every line the table is never rebuilt, which it could not be: a kept entry's hash
    // gives way to its sort prefix.
    auto hashOf = [](std::uint32_t) -> std::uint64_t { return 0; };
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        // The table is far larger than the caches: each slot is fetched a few lines ahead.
        if (i + kAhead < keyed.size())
            index.prefetch(keyed[i + kAhead].prefix);
        const KeyedLine entry = keyed[i];
        const std::uint32_t seen = index.findOrAdd(
            entry.prefix, static_cast<std::uint32_t>(kept),
            [&](std::uint32_t other) { return keyed[other].keyView() == entry.keyView(); }, hashOf);
        if (seen == HashIndex::kNone) {
            keyed[kept] = entry;
            keyed[kept].prefix = keyChunk(entry.keyView());
            ++kept;
        }
    }
    keyed.resize(kept);
}

void writeFirstSeenOfRuns(std::vector<Run>& runs, const std::string& directory, std::size_t readBuffer,
                          std::size_t budget, LineWriter& out, Progress* progress, RunFiles files,
                          const std::function<void(std::uint64_t)>& wrote) {
    // The first spelling of each line, by key; then put back in the order lines came in.
    RecordSorter byPlace(MergeOrder::ByIndex, directory, budget / 2, false, files);
    mergeRuns(runs, readBuffer, MergeOrder::ByKey, progress, [&](const Record& record) {
        byPlace.add(record.index, record.line);
        if (wrote)
            wrote(record.index);
    });
    runs.clear();
    if (progress) {
        progress->phase = Phase::Writing;
        progress->total = 0;
        progress->done = 0;
    }
    byPlace.deliver(readBuffer, progress,
                    [&](const Record& record) { out.add(record.line.data(), record.line.size()); });
}

} // namespace quorin
