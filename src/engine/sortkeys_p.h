#pragma once

#include "collation_p.h"
#include "keybytes_p.h"
#include "largearray.h"
#include "linesplit_p.h"
#include "primaryweights_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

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
    LineEquivalence equivalence;
    CaseFolding folding = CaseFolding::Default;

    /// The folder of text that collator compares: its equivalence, in its locale's case folding.
    static LineFolder of(const LineCollator& collator) {
        return {collator.equivalence(), LineCollatorAccess::folding(collator)};
    }

    LineFolder forThread() const { return {equivalence, folding}; }
    std::u16string_view operator()(const char16_t* text, LineSpan line, std::u16string& folded) const {
        foldLine({text + line.begin, line.length}, folded, equivalence, folding);
        return folded;
    }
};

template <> struct LineFolder<char> {
    const CodePage* shared = nullptr;
    LineEquivalence equivalence;
    std::shared_ptr<CodePage> own; // a converter of its own for each thread
    std::u16string decoded;
    CaseFolding folding = CaseFolding::Default;

    /// The folder of lines of bytes in codePage that collator compares, for one thread: the sort and
    /// the merge of sorted lists take theirs from here, so that both order lines alike.
    static LineFolder of(const CodePage& codePage, const LineCollator& collator) {
        return LineFolder{
            &codePage, collator.equivalence(), nullptr, {}, LineCollatorAccess::folding(collator)}
            .forThread();
    }

    LineFolder forThread() const {
        return {shared, equivalence, std::make_shared<CodePage>(*shared), {}, folding};
    }
    std::u16string_view operator()(const char* text, LineSpan line, std::u16string& folded) {
        // Shift_JIS has bytes below 0x80 of its own.
        folded.resize(line.length);
        // Width folding leaves ASCII alone.
        const bool ascii =
            shared->isAsciiCompatible() &&
            (equivalence.ignoreCase ? foldAscii(text + line.begin, line.length, folded.data(), folding)
                                    : widenAscii(text + line.begin, line.length, folded.data()));
        if (ascii)
            return folded;
        decoded.clear();
        own->decodeAppendForComparison({text + line.begin, line.length}, decoded);
        foldLine(decoded, folded, equivalence, folding);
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
    std::uint32_t* copies = nullptr; // lines each first line stands for, where they are counted
    std::uint32_t* lasts = nullptr;  // and the last of them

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
        linePrimaryPrefix(line, bytes, kPrefixBytes);
        return {{bigEndian64(bytes), bigEndian64(bytes + 8), bigEndian64(bytes + 16)},
                bigEndian32(bytes + 24),
                line};
    }

    /// The collator at primary strength, made when first needed.
    const UCollator* primaryCollator() {
        if (!primary)
            primary = LineCollatorAccess::primaryOnly(collator);
        return primary.get();
    }

    /// True where the table's keys are read straight from the line's bytes: UTF-8, folded by
    /// lowering A-Z (in Turkic folding I folds to ı instead).
    bool readsUtf8Bytes() const {
        if constexpr (std::is_same_v<Unit, char>)
            return fold.shared->hasUtf8FastPath() && fold.folding == CaseFolding::Default;
        return false;
    }

    /// The table of the code page's sequences where the table's keys are read from it, folded by
    /// lowering A-Z; null elsewhere.
    const ShortSequences* readsSequences() const {
        if constexpr (std::is_same_v<Unit, char>)
            return fold.folding == CaseFolding::Default ? CodePageAccess::shortSequences(*fold.shared)
                                                        : nullptr;
        return nullptr;
    }

    /// Writes the first count bytes of the primary-level key of a line to dest, zero bytes after a
    /// shorter key. Most lines of UTF-8 or double-byte bytes need no decoding and no folding for that.
    void linePrimaryPrefix(std::uint32_t line, std::uint8_t* dest, int32_t count) {
        if constexpr (std::is_same_v<Unit, char>) {
            const LineSpan span = (*lines)[line];
            const std::string_view bytes(text + span.begin, span.length);
            if (mayBeKeyedInPieces(span.length))
                return primaryPrefix(foldedLine(line), dest, count);
            if (weightTable && readsUtf8Bytes() &&
                weightTable->tryUtf8Prefix(bytes, dest, static_cast<std::size_t>(count)))
                return;
            if (const ShortSequences* sequences = weightTable ? readsSequences() : nullptr;
                sequences &&
                weightTable->tryCodePagePrefix(bytes, *sequences, dest, static_cast<std::size_t>(count)))
                return;
        }
        primaryPrefix(foldedLine(line), dest, count);
    }

    /// Writes the whole primary-level key of a line into keys from at (keys grows to give it room)
    /// and returns its length where the table holds every character of it;
    /// PrimaryWeightTable::kLeftToIcuKey where ICU must build the key.
    std::size_t writeWholePrimaryKey(std::uint32_t line, std::string& keys, std::size_t at) {
        if (!weightTable || mayBeKeyedInPieces((*lines)[line].length))
            return PrimaryWeightTable::kLeftToIcuKey;
        // Grown by doubling, so that the zero filling of new room is paid about once.
        auto roomFor = [&](std::size_t units) {
            const std::size_t need = at + PrimaryWeightTable::wholeKeyRoom(units);
            if (keys.size() < need)
                keys.resize(std::max(need, keys.size() * 2));
            return keys.data() + at;
        };
        if constexpr (std::is_same_v<Unit, char>) {
            const std::string_view bytes(text + (*lines)[line].begin, (*lines)[line].length);
            if (readsUtf8Bytes())
                return weightTable->writeUtf8Whole(bytes, roomFor(bytes.size()));
            if (const ShortSequences* sequences = readsSequences()) {
                const std::size_t length =
                    weightTable->writeCodePageWhole(bytes, *sequences, roomFor(bytes.size()));
                if (length != PrimaryWeightTable::kLeftToIcuKey)
                    return length;
            }
        }
        const std::u16string_view foldedText = foldedLine(line);
        return weightTable->writeWhole(foldedText, roomFor(foldedText.size()));
    }

    /// Writes the first count bytes of the primary-level key of folded text to dest; fewer when
    /// the key is shorter.
    void primaryPrefix(std::u16string_view foldedText, std::uint8_t* dest, int32_t count) {
        if (weightTable && foldedText.size() <= wholeKeyUnits() &&
            weightTable->tryPrefix(foldedText, dest, static_cast<std::size_t>(count)))
            return;
        writePrimaryPrefix(primaryCollator(), foldedText, dest, count);
    }

    /// True where a line of length units may be keyed in pieces, whose primary bytes the table does
    /// not give: it reads the whole line.
    static bool mayBeKeyedInPieces(std::size_t units) { return quorin::mayBeKeyedInPieces(units); }
};

constexpr std::uint32_t kDropped = UINT32_MAX;

} // namespace quorin
