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

// Numbers at the edges of the collation's forms of them (two, three and four bytes, then pairs of
// digits), with leading zeros, beyond 64 bits and past the 254 digits it weighs at a time.
std::vector<std::u16string> numbersToCheck(std::mt19937& random) {
    std::vector<std::u16string> numbers;
    for (const std::uint64_t value : {0ull,          1ull,          9ull,
                                      10ull,         73ull,         74ull,
                                      75ull,         327ull,        328ull,
                                      10233ull,      10234ull,      10235ull,
                                      1042489ull,    1042490ull,    9999999ull,
                                      10000000ull,   12345678ull,   100000000ull,
                                      4294967295ull, 4294967296ull, 18446744073709551615ull}) {
        const std::string digits = std::to_string(value);
        numbers.emplace_back(digits.begin(), digits.end());
        numbers.push_back(u"000" + numbers.back());
        numbers.push_back(numbers.back().substr(3) + u"00");
    }
    for (const char16_t* text :
         {u"00", u"18446744073709551616", u"99999999999999999999999999", u"1000000000000",
          u"10000000000000000000000000000000", u"1010101010101010101"})
        numbers.emplace_back(text);
    for (const std::size_t length : {8, 9, 15, 16, 17, 253, 254, 255, 256, 300, 508, 509, 600}) {
        std::u16string digits(length, u'0');
        for (char16_t& c : digits)
            c = static_cast<char16_t>(u'0' + random() % 10);
        digits[0] = u'1' + static_cast<char16_t>(random() % 9);
        numbers.push_back(digits);
        // Zeros where a piece of 254 digits ends and the next one begins, and at the end.
        std::u16string zeros(length, u'0');
        zeros[0] = u'7';
        if (length > 256)
            zeros[256] = u'3';
        numbers.push_back(zeros);
        numbers.push_back(std::u16string(length, u'0'));
    }
    return numbers;
}

} // namespace

bool PrimaryWeightTable::digitRunsAgree(std::mt19937& random) const {
    for (const std::u16string& number : numbersToCheck(random)) {
        for (const std::u16string& text : {number, u"a" + number + u"b",
                                           u"x-" + number + u"," + number + u"0", u"item" + number + u" 7"}) {
            if (!agreesWhole(text) || !agrees(text, 28))
                return false;
        }
    }
    return true;
}

bool PrimaryWeightTable::agrees(std::u16string_view text, int32_t count) const {
    std::uint8_t fromIcu[128] = {}, fromTable[128];
    primaryKeyPart(m_primary, text, fromIcu, count);
    return prefixOf(text, fromTable, static_cast<std::size_t>(count), TextReader{this}) &&
           std::memcmp(fromIcu, fromTable, static_cast<std::size_t>(count)) == 0;
}

bool PrimaryWeightTable::agreesWhole(std::u16string_view text) const {
    std::vector<std::uint8_t> fromIcu(wholeKeyRoom(text.size()) + 8);
    const int32_t length =
        primaryKeyPart(m_primary, text, fromIcu.data(), static_cast<int32_t>(fromIcu.size()));
    std::string fromTable(wholeKeyRoom(text.size()), '\0');
    const std::size_t written = wholeOf(text, fromTable.data(), TextReader{this});
    return written == static_cast<std::size_t>(length) &&
           std::memcmp(fromIcu.data(), fromTable.data(), written) == 0;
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
    UErrorCode status = U_ZERO_ERROR;
    if (ucol_getAttribute(primary, UCOL_NUMERIC_COLLATION, &status) == UCOL_ON) {
        // A run of digits is one number: the table weighs runs as the collation does, from the lead
        // byte of its numbers (the weight of 0 is that byte and 2), and is checked on runs below.
        const Weight& zero = m_weights[u'0'];
        if (zero.length != 2 || zero.bytes[1] != 2)
            return;
        m_digitRuns = true;
        m_digitLead = zero.bytes[0];
    }
    throwIfFailed(status);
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
    if (m_digitRuns && !digitRunsAgree(random))
        return;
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
    // Held while it is checked, as the lines are read.
    m_hanUsable = true;
    for (const std::vector<char16_t>& han : byLead) {
        if (han.empty())
            continue;
        for (char16_t a : han) {
            for (char16_t b : {han.front(), han.back(), char16_t(u'a'), char16_t(u'1'), char16_t(u' ')}) {
                const char16_t pairs[2][2] = {{a, b}, {b, a}};
                for (const auto& pair : pairs) {
                    if (!agrees(std::u16string_view(pair, 2), 32)) {
                        m_hanUsable = false;
                        return;
                    }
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
        if (held && (!agrees(text, 28) || !agrees(text, 124))) {
            m_hanUsable = false;
            return;
        }
    }
}

} // namespace quorin
