#include "asciiweights_p.h"

#include "collation_p.h"

#include <cstring>
#include <memory>
#include <random>
#include <string>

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

// True when some contraction or context of the collator is made of ASCII alone: then a line's key
// is not its characters' keys put together (as with ch in Czech).
bool hasAsciiContraction(const UCollator* collator) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<USet, decltype(&uset_close)> contractions(uset_openEmpty(), uset_close);
    ucol_getContractionsAndExpansions(collator, contractions.get(), nullptr, true, &status);
    throwIfFailed(status);
    const int32_t count = uset_getItemCount(contractions.get());
    for (int32_t item = 0; item < count; ++item) {
        UChar32 start = 0, end = 0;
        char16_t text[64];
        const int32_t length = uset_getItem(contractions.get(), item, &start, &end, text, 64, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            status = U_ZERO_ERROR;
            continue; // longer than any use of the table needs to know about: not ASCII-only here
        }
        throwIfFailed(status);
        if (length == 0)
            continue; // a range of single code points, no contraction
        bool ascii = true;
        for (int32_t i = 0; i < length; ++i)
            ascii = ascii && text[i] < 0x80;
        if (ascii)
            return true;
    }
    return false;
}

} // namespace

AsciiPrimaryWeights::AsciiPrimaryWeights(const UCollator* primary) {
    if (hasAsciiContraction(primary))
        return;
    for (char16_t c = 0; c < 128; ++c) {
        std::uint8_t bytes[16] = {};
        const int32_t length = primaryKeyPart(primary, std::u16string_view(&c, 1), bytes, sizeof bytes);
        if (length > static_cast<int32_t>(sizeof m_weights[c].bytes))
            return;
        std::memcpy(m_weights[c].bytes, bytes, static_cast<std::size_t>(length));
        m_weights[c].length = static_cast<std::uint8_t>(length);
    }
    auto agrees = [&](std::u16string_view text, int32_t count) {
        std::uint8_t fromIcu[128] = {}, fromTable[128];
        primaryKeyPart(primary, text, fromIcu, count);
        prefix(text, fromTable, static_cast<std::size_t>(count));
        return std::memcmp(fromIcu, fromTable, static_cast<std::size_t>(count)) == 0;
    };
    // Folded lines hold no capital letters, but the check covers them as well: it is cheap.
    for (char16_t a = 0; a < 128; ++a) {
        for (char16_t b = 0; b < 128; ++b) {
            const char16_t pair[2] = {a, b};
            if (!agrees(std::u16string_view(pair, 2), 32))
                return;
        }
    }
    std::mt19937 random(72);
    std::u16string text;
    for (int round = 0; round < 2000; ++round) {
        text.resize(1 + random() % 80);
        for (char16_t& c : text)
            c = static_cast<char16_t>(random() % 4 == 0 ? random() % 128 : 0x20 + random() % 0x5f);
        if (!agrees(text, 28) || !agrees(text, 124))
            return;
    }
    m_usable = true;
}

} // namespace quorin
