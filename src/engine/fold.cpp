#include "fold_p.h"

#include "icuerror_p.h"
#include "quorin/usererror.h"

#include <algorithm>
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

void foldCase(std::u16string_view text, std::u16string& out, std::size_t pieceUnits, CaseFolding folding) {
    // Most lines are ASCII.
    out.resize(text.size());
    if (foldAscii(text.data(), text.size(), out.data(), folding))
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
