#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorin {

/// How much of a line u_strFoldCase sees at once: its length and the three-fold growth of the
/// result must both fit its 32-bit sizes.
inline constexpr std::size_t kFoldPiece = std::size_t(1) << 24;

/// How letter case is folded: Unicode's default, or the Turkic one, where I is the capital of ı and
/// İ of i.
enum class CaseFolding { Default, Turkic };

/// The folding of a collation locale: Turkic for Turkish and Azeri.
CaseFolding caseFoldingOf(const char* icuLocale);

/// The options of u_strFoldCase for folding.
inline std::uint32_t foldOptions(CaseFolding folding) {
    return folding == CaseFolding::Turkic ? 1u /* U_FOLD_CASE_EXCLUDE_SPECIAL_I */ : 0u;
}

/// The fold of an ASCII character, as full case folding gives it.
inline char16_t foldedAscii(char16_t c, CaseFolding folding) {
    if (c == u'I' && folding == CaseFolding::Turkic)
        return 0x0131;
    return static_cast<char16_t>(c + (static_cast<unsigned>(c - u'A') < 26u ? 32 : 0));
}

/// Full case folding of text into out (replacing its content), handed to ICU in pieces of at most
/// pieceUnits (never splitting a surrogate pair); throws UserError when ICU fails.
void foldCase(std::u16string_view text, std::u16string& out, std::size_t pieceUnits = kFoldPiece,
              CaseFolding folding = CaseFolding::Default);

/// True when text holds ASCII alone.
template <class Unit> bool isAscii(std::basic_string_view<Unit> text) {
    std::make_unsigned_t<Unit> any = 0;
    for (const Unit c : text)
        any |= static_cast<std::make_unsigned_t<Unit>>(c);
    return any < 0x80;
}

inline bool isAscii(std::string_view text) {
    return isAscii<char>(text);
}

inline bool isAscii(std::u16string_view text) {
    return isAscii<char16_t>(text);
}

/// Writes size units of text to out as UTF-16 with A-Z lowered, which is exactly full case folding
/// where text is ASCII; true when it is, else out holds nothing of use. One pass that the compiler
/// vectorises, for the most common lines.
template <class Unit>
bool foldAscii(const Unit* text, std::size_t size, char16_t* out,
               CaseFolding folding = CaseFolding::Default) {
    std::make_unsigned_t<Unit> any = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<std::make_unsigned_t<Unit>>(text[i]);
        any |= c;
        out[i] = static_cast<char16_t>(c + (static_cast<std::make_unsigned_t<Unit>>(c - 'A') < 26 ? 32 : 0));
    }
    if (any >= 0x80)
        return false;
    // In Turkic folding I is the capital of dotless ı, not of i.
    if (folding == CaseFolding::Turkic) {
        for (std::size_t i = 0; i < size; ++i) {
            if (text[i] == Unit('I'))
                out[i] = 0x0131;
        }
    }
    return true;
}

/// units as the 32-bit length that ICU takes; throws UserError when a line is longer than that.
std::int32_t icuLength(std::size_t units);

} // namespace quorin
