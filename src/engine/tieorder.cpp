#include "tieorder_p.h"

#include <algorithm>
#include <string>
#include <vector>

#include <unicode/utf16.h>

namespace quorin {

namespace {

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

} // namespace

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

template void orderRun(SortRecord*, std::size_t, KeyBuilder<char>&);
template void orderRun(SortRecord*, std::size_t, KeyBuilder<char16_t>&);

} // namespace quorin
