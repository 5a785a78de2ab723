#include "quorin/collation.h"

#include "collation_p.h"
#include "environment_p.h"
#include "quorin/usererror.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/uiter.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

namespace quorin {

namespace {

UCollator* openCollator(const std::string& icuLocale, LineEquivalence equivalence, NumberOrder numbers) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(icuLocale.c_str(), &status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        collator = ucol_open("", &status);
    }
    throwIfFailed(status, ("Cannot open the collation \"" + icuLocale + "\"").c_str());
    // Identical strength over case-folded text: case is gone before comparing, and everything
    // else (width, accents, invisible characters) still tells two lines apart. Accents are ignored
    // by the first level alone, which keeps the locale's own letters (Swedish å) apart; case, where
    // it counts, by the case level on top of it.
    ucol_setStrength(collator, equivalence.ignoreAccents ? UCOL_PRIMARY : UCOL_IDENTICAL);
    if (equivalence.ignoreAccents && !equivalence.ignoreCase)
        ucol_setAttribute(collator, UCOL_CASE_LEVEL, UCOL_ON, &status);
    if (numbers == NumberOrder::ByValue)
        ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    if (U_FAILURE(status))
        ucol_close(collator);
    throwIfFailed(status, ("Cannot open the collation \"" + icuLocale + "\"").c_str());
    return collator;
}

// Numbers by value weigh 01 as 1 at every level but the identical one; where that level is not
// made, the leading zeros of each run of digits follow the key, so that a01 and a1 stay apart.
// Each count is written as bytes above 1, none of them the end of a count but its last.
void appendLeadingZeros(std::u16string_view folded, std::string& out) {
    out += '\x01';
    for (std::size_t i = 0; i < folded.size();) {
        std::size_t zeros = 0, digits = 0;
        bool leading = true;
        while (i < folded.size()) {
            std::size_t next = i;
            UChar32 c;
            U16_NEXT(folded.data(), next, folded.size(), c);
            if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) {
                if (digits == 0)
                    i = next;
                break;
            }
            i = next;
            ++digits;
            if (leading && u_charDigitValue(c) == 0)
                ++zeros;
            else
                leading = false;
        }
        if (digits == 0)
            continue;
        if (leading)
            --zeros; // all zeros: the last of them is the number
        for (; zeros >= 0xFD; zeros -= 0xFD)
            out += '\xFF';
        out += static_cast<char>(zeros + 2);
    }
}

} // namespace

std::string collationLocaleFromEnvironment() {
    std::string name = firstSetVariable({"LC_ALL", "LC_COLLATE", "LANG"});
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX")
        return {};
    return name;
}

bool isKnownLocale(const std::string& icuLocale) {
    if (icuLocale.empty() || icuLocale == "root" || icuLocale == "C" || icuLocale == "POSIX")
        return true;
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(icuLocale.c_str(), &status);
    if (U_FAILURE(status))
        return false;
    // The valid locale, not the actual one: en_US is known, and its rules are root's.
    const char* valid = ucol_getLocaleByType(collator, ULOC_VALID_LOCALE, &status);
    const bool known = U_SUCCESS(status) && valid && *valid && std::string_view(valid) != "root";
    ucol_close(collator);
    return known;
}

CaseFolding caseFoldingOf(const char* icuLocale) {
    char language[ULOC_LANG_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLanguage(icuLocale, language, sizeof language, &status);
    const std::string_view name = U_SUCCESS(status) ? language : "";
    return name == "tr" || name == "az" ? CaseFolding::Turkic : CaseFolding::Default;
}

namespace {

std::atomic<std::size_t> g_wholeKeyUnits{std::size_t(1) << 24};

// The most a piece of text handed to ICU's normalizer may grow to while its end seeks a boundary.
constexpr std::size_t kMostDecomposedPiece = std::size_t(1) << 26;

const UNormalizer2* nfdInstance() {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    throwIfFailed(status, "Normalization failed");
    return nfd;
}

// The code point at at, or 0 where at is the second half of a surrogate pair, which nothing is cut before.
UChar32 codePointAt(std::u16string_view text, std::size_t at) {
    const char16_t unit = text[at];
    if (U16_IS_TRAIL(unit) && at > 0 && U16_IS_LEAD(text[at - 1]))
        return 0;
    if (U16_IS_LEAD(unit) && at + 1 < text.size() && U16_IS_TRAIL(text[at + 1]))
        return U16_GET_SUPPLEMENTARY(unit, text[at + 1]);
    return unit;
}

// The first place at or after from, and before limit, where cut(code point) holds; limit where none
// does, moved past the second half of a surrogate pair.
template <class Cut>
std::size_t firstCut(std::u16string_view text, std::size_t from, std::size_t limit, Cut cut) {
    limit = std::min(limit, text.size());
    for (std::size_t at = from; at < limit; ++at) {
        const UChar32 c = codePointAt(text, at);
        if (c != 0 && cut(c))
            return at;
    }
    return limit < text.size() && codePointAt(text, limit) == 0 ? limit + 1 : limit;
}

void appendWholeKey(const UCollator* collator, std::u16string_view folded, std::string& out) {
    const int32_t sourceLength = icuLength(folded.size());
    // Most keys fit a buffer on the stack, which spares the zero filling of growing out first.
    std::uint8_t small[1024];
    int32_t length = ucol_getSortKey(collator, folded.data(), sourceLength, small, sizeof small);
    if (length == 0)
        throw UserError(QStringLiteral("Collation failed: the sort key of a line cannot be built"));
    // The length counts the terminating zero byte, which is not part of the key handed out.
    if (length <= static_cast<int32_t>(sizeof small)) {
        out.append(reinterpret_cast<const char*>(small), static_cast<std::size_t>(length) - 1);
        return;
    }
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(length));
    length = ucol_getSortKey(collator, folded.data(), sourceLength,
                             reinterpret_cast<std::uint8_t*>(out.data() + start), length);
    if (length == 0 || start + static_cast<std::size_t>(length) != out.size())
        throw UserError(QStringLiteral("Collation failed: the sort key of a line cannot be built"));
    out.resize(out.size() - 1);
}

// The pieces of text in canonical decomposition that a long line is keyed in: each cut before a
// character with no combining class that no contraction or prefix of the collation continues, so that
// the collation elements of the pieces are those of the whole, once it holds about units of such
// characters (where none comes within four times that, at a character all the same). Counted in those
// characters, the cuts of two lines fall before the same letters where the lines differ only in
// accents, case or width, and their keys compare as whole keys do; elsewhere they fall alike up to
// the first difference of the lines, which decides.
class KeyPieces {
public:
    KeyPieces(const UCollator* collator, std::u16string_view nfd)
        : m_nfd(nfd)
        , m_normalizer(nfdInstance())
        , m_unsafe(unsafeSet(collator)) {}

    /// The next piece; empty after the last.
    std::u16string_view next() {
        const std::size_t units = std::max<std::size_t>(wholeKeyUnits(), 1);
        const std::size_t from = m_at;
        std::size_t starters = 0;
        while (m_at < m_nfd.size()) {
            const UChar32 c = codePointAt(m_nfd, m_at);
            if (c != 0 && u_getCombiningClass(c) == 0) {
                if (starters >= 4 * units ||
                    (starters >= units && unorm2_hasBoundaryBefore(m_normalizer, c) &&
                     !uset_contains(m_unsafe, c)))
                    break;
                ++starters;
            }
            ++m_at;
        }
        return m_nfd.substr(from, m_at - from);
    }

private:
    std::u16string_view m_nfd;
    std::size_t m_at = 0;
    const UNormalizer2* m_normalizer;
    const USet* m_unsafe;

    // The characters a cut may not come before, by the collation's rules: finding them takes
    // milliseconds, and each thread keys line after line in the same collation.
    static const USet* unsafeSet(const UCollator* collator) {
        struct Found {
            std::u16string rules;
            std::unique_ptr<USet, void (*)(USet*)> set{nullptr, uset_close};
        };
        thread_local Found found;
        int32_t length = 0;
        const UChar* rules = ucol_getRules(collator, &length);
        const std::u16string_view rulesText(reinterpret_cast<const char16_t*>(rules),
                                            static_cast<std::size_t>(length));
        if (!found.set || found.rules != rulesText) {
            found.set.reset(uset_openEmpty());
            UErrorCode status = U_ZERO_ERROR;
            ucol_getUnsafeSet(collator, found.set.get(), &status);
            throwIfFailed(status);
            found.rules.assign(rulesText);
        }
        return found.set.get();
    }
};

} // namespace

std::size_t wholeKeyUnits() {
    return g_wholeKeyUnits.load(std::memory_order_relaxed);
}

void setWholeKeyUnits(std::size_t units) {
    g_wholeKeyUnits.store(std::max<std::size_t>(units, 1), std::memory_order_relaxed);
}

std::u16string_view decomposed(std::u16string_view text, std::u16string& storage) {
    const UNormalizer2* nfd = nfdInstance();
    // Cut where the decomposition has a boundary, the decomposition of the whole is that of the pieces.
    auto pieceEnd = [&](std::size_t from) {
        return firstCut(text, std::min(text.size(), from + (std::size_t(1) << 24)),
                        from + kMostDecomposedPiece,
                        [&](UChar32 c) { return unorm2_hasBoundaryBefore(nfd, c); });
    };
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = pieceEnd(begin);
        UErrorCode status = U_ZERO_ERROR;
        const auto length = static_cast<int32_t>(end - begin);
        const int32_t normal = unorm2_spanQuickCheckYes(nfd, text.data() + begin, length, &status);
        throwIfFailed(status, "Normalization failed");
        if (normal != length)
            break;
        begin = end;
    }
    if (begin == text.size())
        return text;
    storage.assign(text.substr(0, begin));
    while (begin < text.size()) {
        const std::size_t end = pieceEnd(begin);
        const auto length = static_cast<int32_t>(end - begin);
        const std::size_t start = storage.size();
        // Canonical decomposition grows a code unit to four at most.
        storage.resize(start + 4 * (end - begin) + 16);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written = unorm2_normalize(nfd, text.data() + begin, length, storage.data() + start,
                                                 icuLength(storage.size() - start), &status);
        throwIfFailed(status, "Normalization failed");
        storage.resize(start + static_cast<std::size_t>(written));
        begin = end;
    }
    return storage;
}

namespace {

void appendCollationKey(const UCollator* collator, std::u16string_view folded, std::string& out) {
    if (folded.size() <= wholeKeyUnits()) {
        appendWholeKey(collator, folded, out);
        return;
    }
    thread_local std::u16string storage;
    const std::u16string_view nfd = decomposed(folded, storage);
    if (nfd.size() <= wholeKeyUnits()) {
        // The collator decomposes what it is given: the key of the decomposition is the line's.
        appendWholeKey(collator, nfd, out);
        releaseIfLarge(storage);
        return;
    }
    // Level by level: the primary bytes of every piece go straight to out, the later levels' wait.
    // Where accents count from the end of a line, the secondary bytes of a later piece come first.
    UErrorCode status = U_ZERO_ERROR;
    const bool backwards = ucol_getAttribute(collator, UCOL_FRENCH_COLLATION, &status) == UCOL_ON;
    throwIfFailed(status);
    KeyPieces pieces(collator, nfd);
    std::vector<std::string> laterLevels;
    std::vector<std::string> secondaries;
    std::string pieceKey;
    // Most characters give a primary byte or more: room grown by doubling could hold twice that.
    out.reserve(out.size() + nfd.size());
    for (std::u16string_view piece; !(piece = pieces.next()).empty();) {
        pieceKey.clear();
        appendWholeKey(collator, piece, pieceKey);
        // Levels are parted by the byte 01, which no weight holds.
        std::size_t level = 0;
        for (std::size_t at = 0;; ++level) {
            const std::size_t separator = pieceKey.find('\x01', at);
            const std::string_view bytes = std::string_view(pieceKey).substr(
                at, separator == std::string::npos ? std::string::npos : separator - at);
            if (level == 0) {
                out.append(bytes);
            } else if (level == 1 && backwards) {
                secondaries.emplace_back(bytes);
            } else {
                if (laterLevels.size() < level)
                    laterLevels.resize(level);
                laterLevels[level - 1].append(bytes);
            }
            if (separator == std::string::npos)
                break;
            at = separator + 1;
        }
    }
    if (backwards && laterLevels.empty() && !secondaries.empty())
        laterLevels.resize(1);
    std::size_t later = 0;
    for (const std::string& level : laterLevels)
        later += level.size() + 1;
    for (const std::string& piece : secondaries)
        later += piece.size();
    out.reserve(out.size() + later);
    for (std::size_t level = 0; level < laterLevels.size(); ++level) {
        out += '\x01';
        if (level == 0 && backwards) {
            for (auto piece = secondaries.rbegin(); piece != secondaries.rend(); ++piece)
                out += *piece;
        }
        out += laterLevels[level];
    }
    releaseIfLarge(storage);
}

} // namespace

void appendKeyOfFolded(const UCollator* collator, std::u16string_view folded, std::string& out) {
    appendCollationKey(collator, folded, out);
    UErrorCode status = U_ZERO_ERROR;
    if (ucol_getStrength(collator) != UCOL_IDENTICAL &&
        ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &status) == UCOL_ON)
        appendLeadingZeros(folded, out);
}

void writePrimaryPrefix(const UCollator* primary, std::u16string_view folded, std::uint8_t* dest,
                        std::int32_t count) {
    std::memset(dest, 0, static_cast<std::size_t>(count)); // ICU writes no more than the key
    thread_local std::u16string storage;
    const std::u16string_view nfd = folded.size() <= wholeKeyUnits() ? folded : decomposed(folded, storage);
    auto writePart = [&](std::u16string_view text, std::uint8_t* to, int32_t room) {
        UCharIterator iter;
        uiter_setString(&iter, text.data(), icuLength(text.size()));
        std::uint32_t state[2] = {0, 0};
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written = ucol_nextSortKeyPart(primary, &iter, state, to, room, &status);
        throwIfFailed(status);
        return written;
    };
    if (nfd.size() <= wholeKeyUnits()) {
        writePart(nfd, dest, count);
    } else {
        // The primary bytes of the pieces one after the other, as the key of the line has them.
        KeyPieces pieces(primary, nfd);
        int32_t filled = 0;
        for (std::u16string_view piece; filled < count && !(piece = pieces.next()).empty();)
            filled += writePart(piece, dest + filled, count - filled);
    }
    releaseIfLarge(storage);
}

namespace {

// Unicode's width folding: a character whose decomposition is tagged <wide> or <narrow> becomes
// what it decomposes to, and nothing else changes (NFKC would also fold ligatures, superscripts and
// the like, which stay distinct).
void foldWidth(std::u16string_view text, std::u16string& out) {
    out.clear();
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
    throwIfFailed(status, "Width folding failed");
    for (std::size_t i = 0; i < text.size();) {
        UChar32 c;
        const std::size_t at = i;
        U16_NEXT(text.data(), i, text.size(), c);
        const auto type = static_cast<UDecompositionType>(u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE));
        if (type == U_DT_WIDE || type == U_DT_NARROW) {
            UChar decomposed[8];
            const int32_t length = unorm2_getRawDecomposition(nfkc, c, decomposed, 8, &status);
            throwIfFailed(status, "Width folding failed");
            if (length > 0) {
                out.append(reinterpret_cast<const char16_t*>(decomposed), static_cast<std::size_t>(length));
                continue;
            }
        }
        out.append(text.substr(at, i - at));
    }
}

} // namespace

void foldLine(std::u16string_view text, std::u16string& out, LineEquivalence equivalence,
              CaseFolding folding) {
    if (!equivalence.ignoreWidth || isAscii(text)) {
        if (equivalence.ignoreCase)
            foldCase(text, out, kFoldPiece, folding);
        else
            out.assign(text);
        return;
    }
    thread_local std::u16string narrowed;
    foldWidth(text, narrowed);
    if (equivalence.ignoreCase)
        foldCase(narrowed, out, kFoldPiece, folding);
    else
        out.swap(narrowed);
}

LineCollator::LineCollator(const std::string& icuLocale, LineEquivalence equivalence, NumberOrder numbers)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->collator = openCollator(icuLocale, equivalence, numbers);
    m_impl->equivalence = equivalence;
    m_impl->numbers = numbers;
    m_impl->folding = caseFoldingOf(actualLocale().c_str());
}

LineCollator::LineCollator(const LineCollator& other)
    : m_impl(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    m_impl->collator = ucol_clone(other.m_impl->collator, &status);
    m_impl->equivalence = other.m_impl->equivalence;
    m_impl->numbers = other.m_impl->numbers;
    throwIfFailed(status, "Cannot copy the collation");
    m_impl->folding = other.m_impl->folding;
}

LineCollator::~LineCollator() = default;

int LineCollator::compare(std::u16string_view a, std::u16string_view b) const {
    // Through the keys, not ucol_strcoll: that one is not transitive on some input, and the order
    // of distinctLines is the keys' order.
    thread_local std::string keyA, keyB;
    keyA.clear();
    keyB.clear();
    appendSortKey(a, keyA);
    appendSortKey(b, keyB);
    return keyA.compare(keyB);
}

void LineCollator::appendSortKey(std::u16string_view line, std::string& out) const {
    thread_local std::u16string folded;
    foldLine(line, folded, m_impl->equivalence, m_impl->folding);
    appendKeyOfFolded(m_impl->collator, folded, out);
    releaseIfLarge(folded);
}

LineEquivalence LineCollator::equivalence() const {
    return m_impl->equivalence;
}

NumberOrder LineCollator::numberOrder() const {
    return m_impl->numbers;
}

std::string LineCollator::actualLocale() const {
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucol_getLocaleByType(m_impl->collator, ULOC_ACTUAL_LOCALE, &status);
    return U_SUCCESS(status) && name && *name ? name : "root";
}

} // namespace quorin
