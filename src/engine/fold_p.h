#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorin/collation.h"

namespace quorin {

/// How much of a line u_strFoldCase sees at once: its length and the three-fold growth of the
/// result must both fit its 32-bit sizes.
inline constexpr std::size_t kFoldPiece = std::size_t(1) << 24;

/// Full case folding of text into out (replacing its content), handed to ICU in pieces of at most
/// pieceUnits (never splitting a surrogate pair); throws UserError when ICU fails.
void foldCase(std::u16string_view text, std::u16string& out, std::size_t pieceUnits = kFoldPiece);

/// The text that keys are made of: text with what equivalence ignores folded away, into out
/// (replacing its content); throws UserError when ICU fails.
void foldLine(std::u16string_view text, std::u16string& out, LineEquivalence equivalence);

/// True when text holds ASCII alone.
inline bool isAscii(std::u16string_view text) {
    char16_t any = 0;
    for (char16_t c : text)
        any |= c;
    return any < 0x80;
}

/// units as the 32-bit length that ICU takes; throws UserError when a line is longer than that.
std::int32_t icuLength(std::size_t units);

} // namespace quorin
