#pragma once

#include "fold_p.h"
#include "icuerror_p.h"
#include "quorin/collation.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <unicode/ucol.h>

namespace quorin {

struct LineCollator::Impl {
    UCollator* collator = nullptr;
    LineEquivalence equivalence;
    NumberOrder numbers = NumberOrder::ByDigits;
    CaseFolding folding = CaseFolding::Default;
    ~Impl() { ucol_close(collator); }
};

/// The ICU collator of a LineCollator, for the engine's own sort keys.
struct LineCollatorAccess {
    static UCollator* collator(const LineCollator& lineCollator) { return lineCollator.m_impl->collator; }
    /// The case folding of its locale.
    static CaseFolding folding(const LineCollator& lineCollator) { return lineCollator.m_impl->folding; }
    /// True where the table of primary weights can give the primary keys of lines: in every order of
    /// numbers, as it weighs runs of digits by value too (it checks itself against the collator).
    static bool weighsCharacters(const LineCollator&) { return true; }
    /// A copy of its collator at primary strength with no case level: the first level alone, of
    /// which the table of primary weights and the sort's prefixes are made.
    static std::shared_ptr<UCollator> primaryOnly(const LineCollator& lineCollator) {
        UErrorCode status = U_ZERO_ERROR;
        std::shared_ptr<UCollator> primary(ucol_clone(collator(lineCollator), &status), ucol_close);
        throwIfFailed(status);
        ucol_setStrength(primary.get(), UCOL_PRIMARY);
        ucol_setAttribute(primary.get(), UCOL_CASE_LEVEL, UCOL_OFF, &status);
        throwIfFailed(status);
        return primary;
    }
    /// True where the equality keys are the sort keys: where a level below the first is ignored, as
    /// accents are, and canonical decomposition alone no longer says which lines are one.
    static bool equalsBySortKey(const LineCollator& lineCollator) {
        return lineCollator.m_impl->equivalence.ignoreAccents;
    }
};

/// Appends to out the sort key (without its terminating zero byte) of an already folded line. A line
/// longer than wholeKeyUnits() in canonical decomposition is keyed in pieces of about that many units,
/// cut before characters that begin a collation element of their own: each level of its key is the
/// pieces' bytes of that level one after the other, so that its primary level still decides first,
/// ICU's 32-bit lengths hold, and no ICU call sees more than a piece.
void appendKeyOfFolded(const UCollator* collator, std::u16string_view folded, std::string& out);

/// Writes the first count bytes of the primary-level key of folded text to dest (zero bytes after a
/// shorter key), as the primary level of appendKeyOfFolded has them; primary is the collator at
/// primary strength.
void writePrimaryPrefix(const UCollator* primary, std::u16string_view folded, std::uint8_t* dest,
                        std::int32_t count);

/// The length of folded text above which it may be keyed in pieces (it is where its canonical
/// decomposition is longer); a line of bytes up to a third of it never is.
std::size_t wholeKeyUnits();

/// True where a line of length units (bytes or UTF-16) may be keyed in pieces: folding makes a code
/// unit three at most.
inline bool mayBeKeyedInPieces(std::size_t units) {
    return units > wholeKeyUnits() / 3;
}

/// Sets wholeKeyUnits(), process-wide: tests lower it so that the pieces show on small lines.
void setWholeKeyUnits(std::size_t units);

/// Frees buffer where a giant line left it large, rather than keep that for the lines after it.
inline void releaseIfLarge(std::u16string& buffer) {
    if (buffer.capacity() > (std::size_t(64) << 20))
        std::u16string().swap(buffer);
}

/// text in canonical decomposition: text itself where it is in it already, else its decomposition in
/// storage; decomposed in pieces, as ICU takes 32-bit lengths. Throws UserError when ICU fails.
std::u16string_view decomposed(std::u16string_view text, std::u16string& storage);

} // namespace quorin
