#pragma once

#include "collation_p.h"
#include "largearray_p.h"
#include "linesplit_p.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <unicode/uiter.h>
#include <unicode/uset.h>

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

inline std::uint64_t bigEndian64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

inline std::uint32_t bigEndian32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}

// Turns one line into the UTF-16 text the collator sees.
template <class Unit> struct LineDecoder;

template <> struct LineDecoder<char16_t> {
    LineDecoder forThread() const { return {}; }
    std::u16string_view operator()(const char16_t* text, LineSpan line, std::u16string&) const {
        return {text + line.begin, line.length};
    }
};

template <> struct LineDecoder<char> {
    const CodePage* shared = nullptr;
    std::shared_ptr<CodePage> own; // a converter of its own for each thread

    LineDecoder forThread() const { return {shared, std::make_shared<CodePage>(*shared)}; }
    std::u16string_view operator()(const char* text, LineSpan line, std::u16string& buffer) const {
        buffer.clear();
        const char* p = text + line.begin;
        bool ascii = true;
        for (std::size_t i = 0; i < line.length && ascii; ++i)
            ascii = static_cast<unsigned char>(p[i]) < 0x80;
        if (ascii)
            buffer.assign(p, p + line.length);
        else
            own->decodeAppend({p, line.length}, buffer);
        return buffer;
    }
};

/// Throws UserError when status is a failure.
void throwIfFailed(UErrorCode status);

// Everything one thread needs to fold lines and build keys; ICU objects are not shared across threads.
template <class Unit> struct KeyBuilder {
    const Unit* text;
    const LargeArray<LineSpan>* lines;
    LineDecoder<Unit> decode;
    LineCollator collator;
    std::u16string decoded, folded;
    std::shared_ptr<USet> unsafe;
    std::shared_ptr<UCollator> primary;

    std::u16string_view foldedLine(std::uint32_t line) {
        foldCase(decode(text, (*lines)[line], decoded), folded);
        return folded;
    }

    // True when c may form one collation unit with what comes before it.
    bool isUnsafe(UChar32 c) {
        if (!unsafe) {
            UErrorCode status = U_ZERO_ERROR;
            unsafe.reset(uset_openEmpty(), uset_close);
            ucol_getUnsafeSet(collator.impl().collator, unsafe.get(), &status);
            throwIfFailed(status);
            uset_freeze(unsafe.get());
        }
        return uset_contains(unsafe.get(), c);
    }

    // The first count bytes of the key of folded text under by; fewer when the key is shorter.
    static int32_t keyPart(const UCollator* by, std::u16string_view text, std::uint8_t* dest, int32_t count) {
        UCharIterator iter;
        uiter_setString(&iter, text.data(), static_cast<int32_t>(text.size()));
        std::uint32_t state[2] = {0, 0};
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucol_nextSortKeyPart(by, &iter, state, dest, count, &status);
        throwIfFailed(status);
        return n;
    }

    // The same with the collator that tells every difference apart.
    int32_t keyPart(std::u16string_view text, std::uint8_t* dest, int32_t count) {
        return keyPart(collator.impl().collator, text, dest, count);
    }

    // The first bytes of the primary-level key: they order lines as far as letters alone decide,
    // at well under the cost of the key that tells every difference.
    SortRecord record(std::uint32_t line) {
        if (!primary) {
            UErrorCode status = U_ZERO_ERROR;
            primary.reset(ucol_clone(collator.impl().collator, &status), ucol_close);
            throwIfFailed(status);
            ucol_setStrength(primary.get(), UCOL_PRIMARY);
        }
        std::uint8_t bytes[kPrefixBytes] = {};
        keyPart(primary.get(), foldedLine(line), bytes, kPrefixBytes);
        return {{bigEndian64(bytes), bigEndian64(bytes + 8), bigEndian64(bytes + 16)},
                bigEndian32(bytes + 24),
                line};
    }
};

constexpr std::uint32_t kDropped = UINT32_MAX;

} // namespace quorin
