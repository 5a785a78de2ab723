#pragma once

#include "primaryweights_p.h"
#include "collation_p.h"
#include "keybytes_p.h"
#include "largearray.h"
#include "linesplit_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <unicode/uiter.h>

namespace quorin {

constexpr int kPrefixBytes = 28;

// A line's place in the order: the first bytes of its primary collation key, then the line number,
// so that among lines that tie the first occurrence comes first.
struct SortRecord {
    std::uint64_t key[3];
    std::uint32_t key3;
    std::uint32_t line;

    bool sameKey(const SortRecord& o) const {
        return key[0] == o.key[0] && key[1] == o.key[1] && key[2] == o.key[2] && key3 == o.key3;
    }
    bool operator<(const SortRecord& o) const {
        if (key[0] != o.key[0])
            return key[0] < o.key[0];
        if (key[1] != o.key[1])
            return key[1] < o.key[1];
        if (key[2] != o.key[2])
            return key[2] < o.key[2];
        if (key3 != o.key3)
            return key3 < o.key3;
        return line < o.line;
    }
};
static_assert(sizeof(SortRecord) == 32);

// Turns one line into the case-folded UTF-16 text the collator sees.
template <class Unit> struct LineFolder;

template <> struct LineFolder<char16_t> {
    CaseFolding folding = CaseFolding::Default;

    LineFolder forThread() const { return {folding}; }
    std::u16string_view operator()(const char16_t* text, LineSpan line, std::u16string& folded) const {
        foldCase({text + line.begin, line.length}, folded, kFoldPiece, folding);
        return folded;
    }
};

template <> struct LineFolder<char> {
    const CodePage* shared = nullptr;
    std::shared_ptr<CodePage> own; // a converter of its own for each thread
    std::u16string decoded;
    CaseFolding folding = CaseFolding::Default;

    LineFolder forThread() const { return {shared, std::make_shared<CodePage>(*shared), {}, folding}; }
    std::u16string_view operator()(const char* text, LineSpan line, std::u16string& folded) {
        // Shift_JIS has bytes below 0x80 of its own.
        folded.resize(line.length);
        if (shared->isAsciiCompatible() && foldAscii(text + line.begin, line.length, folded.data(), folding))
            return folded;
        decoded.clear();
        own->decodeAppendForComparison({text + line.begin, line.length}, decoded);
        foldCase(decoded, folded, kFoldPiece, folding);
        return folded;
    }
};

// Everything one thread needs to fold lines and build keys; ICU objects are not shared across threads.
template <class Unit> struct KeyBuilder {
    const Unit* text;
    const LargeArray<LineSpan>* lines;
    LineFolder<Unit> fold;
    LineCollator collator;
    std::u16string folded;
    std::shared_ptr<UCollator> primary;
    const PrimaryWeightTable* weightTable = nullptr; // shared by the threads, read only

    std::u16string_view foldedLine(std::uint32_t line) { return fold(text, (*lines)[line], folded); }

    /// Appends the full sort key of an already folded line to out.
    void appendKey(std::u16string_view foldedText, std::string& out) {
        appendKeyOfFolded(LineCollatorAccess::collator(collator), foldedText, out);
    }

    // The first bytes of the primary-level key: they order lines as far as letters alone decide,
    // at well under the cost of the full key. They are the first bytes of the full key too (the
    // primary level comes first in it, and ends in a byte below every primary weight), so the order
    // of these prefixes never contradicts the order of the full keys.
    SortRecord record(std::uint32_t line) {
        std::uint8_t bytes[kPrefixBytes] = {};
        primaryPrefix(foldedLine(line), bytes, kPrefixBytes);
        return {{bigEndian64(bytes), bigEndian64(bytes + 8), bigEndian64(bytes + 16)},
                bigEndian32(bytes + 24),
                line};
    }

    /// The collator at primary strength, made when first needed.
    const UCollator* primaryCollator() {
        if (!primary) {
            UErrorCode status = U_ZERO_ERROR;
            primary.reset(ucol_clone(LineCollatorAccess::collator(collator), &status), ucol_close);
            throwIfFailed(status);
            ucol_setStrength(primary.get(), UCOL_PRIMARY);
        }
        return primary.get();
    }

    /// Writes the first count bytes of the primary-level key of folded text to dest; fewer when
    /// the key is shorter.
    void primaryPrefix(std::u16string_view foldedText, std::uint8_t* dest, int32_t count) {
        if (weightTable && weightTable->tryPrefix(foldedText, dest, static_cast<std::size_t>(count)))
            return;
        std::memset(dest, 0, static_cast<std::size_t>(count)); // ICU writes no more than the key
        UCharIterator iter;
        uiter_setString(&iter, foldedText.data(), icuLength(foldedText.size()));
        std::uint32_t state[2] = {0, 0};
        UErrorCode status = U_ZERO_ERROR;
        ucol_nextSortKeyPart(primaryCollator(), &iter, state, dest, count, &status);
        throwIfFailed(status);
    }
};

constexpr std::uint32_t kDropped = UINT32_MAX;

} // namespace quorin
