#include "primaryweights_p.h"

#include "collation_p.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unicode/uiter.h>
#include <unicode/uset.h>

namespace quorin {

namespace {

int32_t primaryKeyPart(const UCollator* primary, std::u16string_view text, std::uint8_t* dest,
                       int32_t count) {
    UCharIterator iter;
    uiter_setString(&iter, text.data(), static_cast<int32_t>(text.size()));
    std::uint32_t state[2] = {0, 0};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucol_nextSortKeyPart(primary, &iter, state, dest, count, &status);
    throwIfFailed(status);
    return length;
}

// The contractions and contexts of the collator, as their text; an empty one stands for one too long
// to look at, which is taken as one of the table's.
std::vector<std::u16string> contractionsOf(const UCollator* collator) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<USet, decltype(&uset_close)> contractions(uset_openEmpty(), uset_close);
    ucol_getContractionsAndExpansions(collator, contractions.get(), nullptr, true, &status);
    throwIfFailed(status);
    std::vector<std::u16string> found;
    const int32_t count = uset_getItemCount(contractions.get());
    for (int32_t item = 0; item < count; ++item) {
        UChar32 start = 0, end = 0;
        char16_t text[64];
        const int32_t length = uset_getItem(contractions.get(), item, &start, &end, text, 64, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            status = U_ZERO_ERROR;
            found.emplace_back();
            continue;
        }
        throwIfFailed(status);
        if (length > 0) // else a range of single code points, no contraction
            found.emplace_back(text, static_cast<std::size_t>(length));
    }
    return found;
}

// Those of contractions made of characters that inTable says the table holds: for them a line's key
// is not its characters' keys put together (as with ch in Czech).
template <class InTable>
std::vector<std::u16string> madeOf(const std::vector<std::u16string>& contractions, InTable inTable) {
    std::vector<std::u16string> found;
    for (const std::u16string& contraction : contractions) {
        if (std::all_of(contraction.begin(), contraction.end(), inTable))
            found.push_back(contraction);
    }
    return found;
}

} // namespace

void PrimaryWeightTable::writePrefix(std::u16string_view text, std::uint8_t* dest, std::size_t count) const {
    std::size_t at = 0;
    for (std::size_t i = 0; i < text.size() && at < count; ++i) {
        const Weight& weight = m_weights[text[i]];
        for (std::uint8_t k = 0; k < weight.length && at < count; ++k)
            dest[at++] = weight.bytes[k];
    }
    for (; at < count; ++at)
        dest[at] = 0;
}

bool PrimaryWeightTable::agrees(std::u16string_view text, int32_t count) const {
    std::uint8_t fromIcu[128] = {}, fromTable[128];
    primaryKeyPart(m_primary, text, fromIcu, count);
    writePrefix(text, fromTable, static_cast<std::size_t>(count));
    return std::memcmp(fromIcu, fromTable, static_cast<std::size_t>(count)) == 0;
}

PrimaryWeightTable::PrimaryWeightTable(const UCollator* primary)
    : m_primary(primary)
    , m_weights(0xA000) {
    auto weigh = [&](char16_t c) {
        std::uint8_t bytes[16] = {};
        const int32_t length = primaryKeyPart(primary, std::u16string_view(&c, 1), bytes, sizeof bytes);
        if (length > static_cast<int32_t>(sizeof m_weights[c].bytes))
            return false;
        std::memcpy(m_weights[c].bytes, bytes, static_cast<std::size_t>(length));
        m_weights[c].length = static_cast<std::uint8_t>(length);
        return true;
    };
    std::mt19937 random(72);
    std::u16string text;

    // Enumerated once: it takes longer than anything else here.
    const std::vector<std::u16string> contractions = contractionsOf(primary);
    if (!madeOf(contractions, [](char16_t c) { return c < 0x80; }).empty())
        return;
    for (char16_t c = 0; c < 0x80; ++c) {
        if (!weigh(c))
            return;
    }
    // Folded lines hold no capital letters, but the check covers them as well: it is cheap.
    for (char16_t a = 0; a < 0x80; ++a) {
        for (char16_t b = 0; b < 0x80; ++b) {
            const char16_t pair[2] = {a, b};
            if (!agrees(std::u16string_view(pair, 2), 32))
                return;
        }
    }
    for (int round = 0; round < 2000; ++round) {
        text.resize(1 + random() % 80);
        for (char16_t& c : text)
            c = static_cast<char16_t>(random() % 4 == 0 ? random() % 0x80 : 0x20 + random() % 0x5f);
        if (!agrees(text, 28) || !agrees(text, 124))
            return;
    }
    m_asciiUsable = true;

    // Neighbours are compressed, where ICU does it, by their shared lead byte: every lead byte is
    // tried in pairs, beside ASCII too.
    std::vector<char16_t> byLead[256];
    for (char16_t c = 0x4E00; c <= 0x9FFF; ++c) {
        if (!weigh(c) || m_weights[c].length == 0)
            return;
        if (byLead[m_weights[c].bytes[0]].size() < 3)
            byLead[m_weights[c].bytes[0]].push_back(c);
    }
    // A contraction of ideographs (Chinese has a few, for readings in context) needs all of its
    // characters: those it holds are left to ICU.
    for (const std::u16string& contraction :
         madeOf(contractions, [](char16_t c) { return c < 0x80 || isHan(c); })) {
        if (contraction.empty())
            return;
        for (char16_t c : contraction) {
            if (isHan(c))
                m_weights[c].length = kLeftToIcu;
        }
    }
    for (std::vector<char16_t>& han : byLead)
        std::erase_if(han, [&](char16_t c) { return m_weights[c].length == kLeftToIcu; });
    for (const std::vector<char16_t>& han : byLead) {
        if (han.empty())
            continue;
        for (char16_t a : han) {
            for (char16_t b : {han.front(), han.back(), char16_t(u'a'), char16_t(u'1'), char16_t(u' ')}) {
                const char16_t pairs[2][2] = {{a, b}, {b, a}};
                for (const auto& pair : pairs) {
                    if (!agrees(std::u16string_view(pair, 2), 32))
                        return;
                }
            }
        }
    }
    for (int round = 0; round < 3000; ++round) {
        text.resize(1 + random() % 40);
        for (char16_t& c : text)
            c = static_cast<char16_t>(random() % 3 == 0 ? 0x20 + random() % 0x5f
                                                        : 0x4E00 + random() % 0x5200);
        const bool held = std::all_of(text.begin(), text.end(), [&](char16_t c) {
            return c < 0x80 || m_weights[c].length != kLeftToIcu;
        });
        if (held && (!agrees(text, 28) || !agrees(text, 124)))
            return;
    }
    m_hanUsable = true;
}

} // namespace quorin
