#include "fold_p.h"

#include "icuerror_p.h"
#include "quorin/usererror.h"

#include <algorithm>
#include <bitset>
#include <climits>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <QString>

namespace quorin {

std::int32_t icuLength(std::size_t units) {
    if (units > static_cast<std::size_t>(INT32_MAX))
        throw UserError(QStringLiteral("Cannot compare a line of %1 characters: at most %2 are possible")
                            .arg(units)
                            .arg(INT32_MAX));
    return static_cast<std::int32_t>(units);
}

namespace {

// The characters of the BMP but surrogates that full case folding leaves as they are, in the
// default folding and the Turkic one alike: most of a line that is not ASCII, ideographs always.
const std::bitset<0x10000>& foldingToThemselves() {
    static const std::bitset<0x10000> table = [] {
        std::bitset<0x10000> same;
        for (char32_t c = 0x80; c < 0x10000; ++c) {
            if (U_IS_SURROGATE(c))
                continue;
            const auto unit = static_cast<UChar>(c);
            bool unchanged = true;
            for (const std::uint32_t options : {0u, foldOptions(CaseFolding::Turkic)}) {
                UChar folded[8];
                UErrorCode status = U_ZERO_ERROR;
                const int32_t length = u_strFoldCase(folded, 8, &unit, 1, options, &status);
                unchanged = unchanged && U_SUCCESS(status) && length == 1 && folded[0] == unit;
            }
            same[c] = unchanged;
        }
        return same;
    }();
    return table;
}

// Folds text into out, which has room for it, where every character is ASCII or folds to itself;
// false, and out of no use, where ICU must fold.
bool foldByTable(std::u16string_view text, char16_t* out, CaseFolding folding) {
    const std::bitset<0x10000>& same = foldingToThemselves();
    for (const char16_t c : text) {
        if (c < 0x80)
            *out++ = foldedAscii(c, folding);
        else if (same[c])
            *out++ = c;
        else
            return false;
    }
    return true;
}

} // namespace

void foldCase(std::u16string_view text, std::u16string& out, std::size_t pieceUnits, CaseFolding folding) {
    // Most lines are ASCII, and most others hold no character that folding changes but A-Z.
    out.resize(text.size());
    if (foldAscii(text.data(), text.size(), out.data(), folding) || foldByTable(text, out.data(), folding))
        return;
    out.clear();
    pieceUnits = std::clamp<std::size_t>(pieceUnits, 2, kFoldPiece);
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = std::min(text.size(), begin + pieceUnits);
        if (end < text.size() && U16_IS_LEAD(text[end - 1]))
            --end;
        const std::size_t start = out.size();
        // Full folding can grow a string, by three at most per code unit.
        const std::size_t capacity = (end - begin) * 3;
        out.resize(start + capacity);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = u_strFoldCase(out.data() + start, icuLength(capacity), text.data() + begin,
                                             icuLength(end - begin), foldOptions(folding), &status);
        throwIfFailed(status, "Case folding failed");
        out.resize(start + static_cast<std::size_t>(length));
        begin = end;
    }
}

} // namespace quorin
