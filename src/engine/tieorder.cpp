#include "tieorder_p.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

// Orders one run of records whose primary key prefixes tie by the lines' full sort keys. Anything
// short of the full keys does not give their order on every input: ucol_strcoll is not transitive
// on some text, and keys of what follows a shared beginning differ from the full keys where the
// levels after the primary one are reversed (French accents) or compressed.
template <class Unit> void orderRun(SortRecord* run, std::size_t size, KeyBuilder<Unit>& builder) {
    // Each line is folded and keyed once; the run's keys live only while it is ordered.
    thread_local std::string keys;
    thread_local std::vector<std::size_t> offsets;
    thread_local std::vector<std::uint32_t> order;
    thread_local std::vector<SortRecord> sorted;
    keys.clear();
    offsets.resize(size + 1);
    for (std::size_t j = 0; j < size; ++j) {
        offsets[j] = keys.size();
        builder.appendKey(builder.foldedLine(run[j].line), keys);
    }
    offsets[size] = keys.size();
    auto key = [&](std::uint32_t j) {
        return std::string_view(keys.data() + offsets[j], offsets[j + 1] - offsets[j]);
    };
    order.resize(size);
    for (std::uint32_t j = 0; j < size; ++j)
        order[j] = j;
    // std::string_view compares its bytes as unsigned, as sort keys are meant to be compared.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = key(a).compare(key(b));
        return c != 0 ? c < 0 : run[a].line < run[b].line;
    });
    sorted.clear();
    for (std::size_t j = 0; j < size; ++j) {
        sorted.push_back(run[order[j]]);
        if (j > 0 && key(order[j - 1]) == key(order[j]))
            sorted.back().line = kDropped; // the same but for case
    }
    std::copy(sorted.begin(), sorted.end(), run);
}

template void orderRun(SortRecord*, std::size_t, KeyBuilder<char>&);
template void orderRun(SortRecord*, std::size_t, KeyBuilder<char16_t>&);

} // namespace quorin
