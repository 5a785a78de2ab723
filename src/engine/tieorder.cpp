#include "tieorder_p.h"

#include "keybytes_p.h"
#include "threads_p.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

namespace {

constexpr std::size_t kLargeRun = 4096;
constexpr int kDeeperBytes = 32;
// Runs larger than this are ordered on several threads where there are.
constexpr std::size_t kParallelRun = kLargeRun;

// The lines of a run lie anywhere in the text: while the line of run[j] is keyed, the spans and
// bytes of those after it are fetched well ahead.
template <class Unit>
void prefetchLine(const SortRecord* run, std::size_t size, std::size_t j, const KeyBuilder<Unit>& builder) {
    constexpr std::size_t kAhead = 8;
    if (j + 2 * kAhead < size)
        __builtin_prefetch(&(*builder.lines)[run[j + 2 * kAhead].line]);
    if (j + kAhead < size)
        __builtin_prefetch(builder.text + (*builder.lines)[run[j + kAhead].line].begin);
}

// Orders the run by keys, one for each of its records in turn (the bytes from offsets[j] to
// offsets[j + 1]), and returns where, in the ordered run, records with equal keys stand together
// (each group by line). The keys share their beginning; from there they are sorted eight bytes at a
// time, each group that still ties going on to the next eight, so that comparisons touch small
// records only.
std::vector<std::pair<std::size_t, std::size_t>> orderByKeys(SortRecord* run, std::size_t size,
                                                             std::string_view keys,
                                                             const std::vector<std::size_t>& offsets) {
    auto key = [&](std::uint32_t j) { return keys.substr(offsets[j], offsets[j + 1] - offsets[j]); };
    std::size_t common = key(0).size();
    for (std::uint32_t j = 1; j < size && common > 0; ++j) {
        const std::string_view a = key(0).substr(0, common), b = key(j);
        common =
            static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    }
    struct Probe {
        std::uint64_t chunk;
        std::uint32_t line;
        std::uint32_t index;
        bool operator<(const Probe& o) const { return chunk != o.chunk ? chunk < o.chunk : line < o.line; }
    };
    thread_local std::vector<Probe> probes;
    probes.resize(size);
    for (std::uint32_t j = 0; j < size; ++j)
        probes[j] = {0, run[j].line, j};
    struct Group {
        std::size_t begin, end, depth;
    };
    thread_local std::vector<Group> groups;
    groups.assign(1, {0, size, common});
    std::vector<std::pair<std::size_t, std::size_t>> equal;
    while (!groups.empty()) {
        const Group group = groups.back();
        groups.pop_back();
        Probe* const first = probes.data() + group.begin;
        Probe* const last = probes.data() + group.end;
        for (Probe* p = first; p != last; ++p)
            p->chunk = keyChunk(key(p->index), group.depth);
        std::sort(first, last);
        for (Probe* same = first; same != last;) {
            Probe* end = same + 1;
            while (end != last && end->chunk == same->chunk)
                ++end;
            const auto from = static_cast<std::size_t>(same - probes.data()),
                       to = static_cast<std::size_t>(end - probes.data());
            if ((same->chunk & 0xff) == 0) {
                if (to - from > 1)
                    equal.emplace_back(from, to); // the keys end here and are equal
            } else if (to - from > 1) {
                groups.push_back({from, to, group.depth + 8});
            }
            same = end;
        }
    }
    thread_local std::vector<SortRecord> sorted;
    sorted.resize(size);
    for (std::size_t j = 0; j < size; ++j)
        sorted[j] = run[probes[j].index];
    std::copy(sorted.begin(), sorted.end(), run);
    return equal;
}

// The later of equal lines goes; the copies it stands for and its last place pass to the one kept.
template <class Unit> void dropInto(std::uint32_t kept, SortRecord& dropped, KeyBuilder<Unit>& builder) {
    if (builder.copies) {
        builder.copies[kept] += builder.copies[dropped.line];
        builder.lasts[kept] = std::max(builder.lasts[kept], builder.lasts[dropped.line]);
    }
    dropped.line = kDropped;
}

// Orders one run of records whose primary key prefixes tie by the lines' full sort keys, and marks
// the later of equal lines kDropped. Anything short of the full keys does not give their order on
// every input: ucol_strcoll is not transitive on some text, and keys of what follows a shared
// beginning differ from the full keys where the levels after the primary one are reversed (French
// accents) or compressed.
template <class Unit> void orderByFullKeys(SortRecord* run, std::size_t size, KeyBuilder<Unit>& builder) {
    // Lines that are one text once folded, most often the same line in other letter cases, have one
    // key: the first of them stays, with no key built.
    thread_local std::u16string firstFolded;
    firstFolded = builder.foldedLine(run[0].line);
    std::size_t same = 1;
    while (same < size && builder.foldedLine(run[same].line) == firstFolded)
        ++same;
    if (same == size) {
        std::sort(run, run + size, [](const SortRecord& a, const SortRecord& b) { return a.line < b.line; });
        for (std::size_t j = 1; j < size; ++j)
            dropInto(run[0].line, run[j], builder);
        return;
    }

    // Each line is folded and keyed once; the run's keys live only while it is ordered.
    thread_local std::string keys;
    thread_local std::vector<std::size_t> offsets;
    keys.clear();
    offsets.resize(size + 1);
    for (std::size_t j = 0; j < size; ++j) {
        prefetchLine(run, size, j, builder);
        offsets[j] = keys.size();
        builder.appendKey(builder.foldedLine(run[j].line), keys);
    }
    offsets[size] = keys.size();
    for (const auto& [from, to] : orderByKeys(run, size, keys, offsets)) {
        for (std::size_t j = from + 1; j < to; ++j)
            dropInto(run[from].line, run[j], builder);
    }
}

// Orders a run as orderByFullKeys does, by the lines' whole primary keys from the table where it
// holds every character of the run, and by full keys only among lines whose primary keys are equal.
// The primary level comes first in the full key and ends in a byte below every primary weight, so
// primary keys that differ order the full keys as they order themselves.
template <class Unit> void orderByPrimaryKeys(SortRecord* run, std::size_t size, KeyBuilder<Unit>& builder) {
    thread_local std::string keys;
    thread_local std::vector<std::size_t> offsets;
    offsets.resize(size + 1);
    std::size_t used = 0;
    for (std::size_t j = 0; j < size; ++j) {
        prefetchLine(run, size, j, builder);
        offsets[j] = used;
        const std::size_t length = builder.writeWholePrimaryKey(run[j].line, keys, used);
        if (length == PrimaryWeightTable::kLeftToIcuKey) {
            orderByFullKeys(run, size, builder);
            return;
        }
        used += length;
    }
    offsets[size] = used;
    for (const auto& [from, to] : orderByKeys(run, size, std::string_view(keys.data(), used), offsets))
        orderByFullKeys(run + from, to - from, builder);
}

// A record with the next bytes of its line's primary key, past those its run shares.
struct Deeper {
    std::uint64_t key[kDeeperBytes / 8];
    SortRecord record;
    bool operator<(const Deeper& o) const {
        for (int k = 0; k < kDeeperBytes / 8; ++k) {
            if (key[k] != o.key[k])
                return key[k] < o.key[k];
        }
        return record.line < o.record.line;
    }
    bool sameKey(const Deeper& o) const { return std::equal(std::begin(key), std::end(key), o.key); }
    // The primary key ends within these bytes.
    bool ended() const { return (key[kDeeperBytes / 8 - 1] & 0xff) == 0; }
};

// Lines of a run whose next bytes tie, with whether their primary keys end there.
struct DeeperGroup {
    std::size_t begin, end;
    bool ended;
};

template <class Unit> Deeper deeperRecord(const SortRecord& record, KeyBuilder<Unit>& builder, int depth) {
    thread_local std::vector<std::uint8_t> bytes;
    bytes.assign(static_cast<std::size_t>(depth + kDeeperBytes), 0);
    builder.linePrimaryPrefix(record.line, bytes.data(), depth + kDeeperBytes);
    Deeper deeper;
    for (int k = 0; k < kDeeperBytes / 8; ++k)
        deeper.key[k] = bigEndian64(bytes.data() + depth + 8 * k);
    deeper.record = record;
    return deeper;
}

// Orders a run whose primary keys agree on their first depth bytes and go on further: a large one is
// first split by the next bytes of the primary keys, so that full keys are held for a small run at a
// time. Those bytes are the next bytes of the full keys too, so the order is theirs.
template <class Unit>
void orderRunFrom(SortRecord* run, std::size_t size, KeyBuilder<Unit>& builder, int depth,
                  bool primaryEnded) {
    if (primaryEnded) {
        orderByFullKeys(run, size, builder);
        return;
    }
    if (size <= kLargeRun) {
        orderByPrimaryKeys(run, size, builder);
        return;
    }
    std::vector<Deeper> deeper(size);
    for (std::size_t j = 0; j < size; ++j) {
        if (j + 8 < size)
            __builtin_prefetch(builder.text + (*builder.lines)[run[j + 8].line].begin);
        deeper[j] = deeperRecord(run[j], builder, depth);
    }
    std::sort(deeper.begin(), deeper.end());
    std::vector<DeeperGroup> groups;
    for (std::size_t j = 0; j < size;) {
        std::size_t end = j + 1;
        while (end < size && deeper[end].sameKey(deeper[j]))
            ++end;
        if (end - j > 1)
            groups.push_back({j, end, deeper[j].ended()});
        j = end;
    }
    for (std::size_t j = 0; j < size; ++j)
        run[j] = deeper[j].record;
    deeper = {};
    for (const DeeperGroup& group : groups)
        orderRunFrom(run + group.begin, group.end - group.begin, builder, depth + kDeeperBytes, group.ended);
}

// Orders a run as orderRunFrom does, on the arena's threads where it is large: the next bytes of its
// primary keys are made in pieces and sorted in parallel, and its groups that still tie are shared
// out, each with the builder of the thread it runs on. The steps and their order are orderRunFrom's,
// so the result is the same.
template <class Unit>
void orderRunInParallelFrom(SortRecord* run, std::size_t size, KeyBuilder<Unit>* builders, unsigned threads,
                            int depth, bool primaryEnded) {
    auto mine = [&]() -> KeyBuilder<Unit>& { return builders[threads > 1 ? threadSlot() : 0]; };
    if (threads < 2 || primaryEnded || size <= kParallelRun) {
        orderRunFrom(run, size, mine(), depth, primaryEnded);
        return;
    }
    LargeArray<Deeper> deeper = uninitialisedLargeArray<Deeper>(size);
    forPieces(size, 1024, [&](std::size_t from, std::size_t to) {
        KeyBuilder<Unit>& builder = mine();
        for (std::size_t j = from; j < to; ++j) {
            if (j + 8 < to)
                __builtin_prefetch(builder.text + (*builder.lines)[run[j + 8].line].begin);
            deeper[j] = deeperRecord(run[j], builder, depth);
        }
    });
    parallelSort(deeper.begin(), deeper.end());
    std::vector<DeeperGroup> groups;
    for (const auto& [begin, end] :
         runsOfEqual(size, [&](std::size_t a, std::size_t b) { return deeper[a].sameKey(deeper[b]); }))
        groups.push_back({begin, end, deeper[begin].ended()});
    forPieces(size, 8192, [&](std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; ++j)
            run[j] = deeper[j].record;
    });
    deeper = {};
    forPieces(groups.size(), 1, [&](std::size_t from, std::size_t to) {
        for (std::size_t g = from; g < to; ++g)
            orderRunInParallelFrom(run + groups[g].begin, groups[g].end - groups[g].begin, builders, threads,
                                   depth + kDeeperBytes, groups[g].ended);
    });
}

} // namespace

template <class Unit> void orderRun(SortRecord* run, std::size_t size, KeyBuilder<Unit>& builder) {
    orderRunFrom(run, size, builder, kPrefixBytes, (run[0].key3 & 0xff) == 0);
}

template <class Unit>
void orderRunInParallel(SortRecord* run, std::size_t size, KeyBuilder<Unit>* builders, unsigned threads) {
    orderRunInParallelFrom(run, size, builders, threads, kPrefixBytes, (run[0].key3 & 0xff) == 0);
}

template void orderRun(SortRecord*, std::size_t, KeyBuilder<char>&);
template void orderRun(SortRecord*, std::size_t, KeyBuilder<char16_t>&);
template void orderRunInParallel(SortRecord*, std::size_t, KeyBuilder<char>*, unsigned);
template void orderRunInParallel(SortRecord*, std::size_t, KeyBuilder<char16_t>*, unsigned);

} // namespace quorin
