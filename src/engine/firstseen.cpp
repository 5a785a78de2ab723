#include "firstseen_p.h"

#include "keybytes_p.h"
#include "linesplit_p.h"
#include "merge_p.h"
#include "quorin/codepage.h"
#include "quorin/usererror.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quorin {

void writeFirstSeenLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                         QByteArrayView lineBreak, const ByteSink& sink, DedupeCounts* counts) {
    const LineBreakUnits* units = codePage.lineBreakUnits();
    if (!units)
        throw UserError(QStringLiteral("First-seen order is not available in this code page"));
    const BreakUnits breaks(*units);
    // Lines are taken a piece at a time, their keys built on two threads, and only the keys of
    // lines not seen before are kept: memory grows with the distinct lines, not with the input.
    struct Distinct {
        std::uint64_t hash;
        const char* key;
        std::size_t length;
    };
    std::vector<Distinct> distinct;
    HashIndex index(1 << 15);
    KeyArena keptKeys;
    ChunkKeys keys(codePage, collator);
    const QByteArray encodedBreak = lineBreakIn(codePage, lineBreak);
    LineWriter out(sink, encodedBreak);
    std::vector<KeyedLine> keyed;
    std::size_t linesRead = 0;
    const char* const text = bytes.data();
    // A cut code unit at the end is written last, where it shifts no other line.
    const std::size_t size = breaks.whole(static_cast<std::size_t>(bytes.size()));
    const std::size_t unit = breaks.unitBytes();
    constexpr std::size_t kPiece = std::size_t(4) << 20;
    auto hashOf = [&](std::uint32_t d) { return distinct[d].hash; };
    for (std::size_t begin = 0; begin < size;) {
        std::size_t end = std::min(size, begin + kPiece);
        while (end < size && !breaks.isBreak(text + end - unit))
            end += unit;
        const LargeArray<LineSpan> lines = nonEmptyLines(text + begin, end - begin, breaks, 1);
        linesRead += lines.size();
        if (linesRead >= UINT32_MAX)
            throw UserError(QStringLiteral("Too many lines"));
        keys.build(text + begin, lines, nullptr, KeyKind::Equality, keyed);
        constexpr std::size_t kAhead = 8;
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            if (i + kAhead < keyed.size())
                index.prefetch(keyed[i + kAhead].prefix);
            const KeyedLine& line = keyed[i];
            const auto number = static_cast<std::uint32_t>(distinct.size());
            const std::uint32_t seen = index.findOrAdd(
                line.prefix, number,
                [&](std::uint32_t d) {
                    return std::string_view(distinct[d].key, distinct[d].length) == line.keyView();
                },
                hashOf);
            if (seen != HashIndex::kNone)
                continue;
            distinct.push_back({line.prefix, keptKeys.add(line.keyView()), line.keyLength});
            const LineSpan span = lines[line.line];
            out.add(text + begin + span.begin, span.length);
        }
        begin = end;
    }
    out.flush();
    if (const auto cut = static_cast<std::size_t>(bytes.size()) - size; cut > 0)
        sink(text + size, cut);
    if (counts)
        *counts = {linesRead, distinct.size()};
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
                          std::size_t budget, LineWriter& out, Progress* progress) {
    // The first spelling of each line, by key; then put back in the order lines came in.
    RecordSorter byPlace(MergeOrder::ByIndex, directory, budget / 2, false);
    mergeRuns(runs, readBuffer, MergeOrder::ByKey, progress,
              [&](const Record& record) { byPlace.add(record.index, record.line); });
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
