#include "quorin/collation.h"

#include "collation_p.h"
#include "environment_p.h"
#include "quorin/usererror.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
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

void appendCollationKey(const UCollator* collator, std::u16string_view folded, std::string& out) {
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

} // namespace

void appendKeyOfFolded(const UCollator* collator, std::u16string_view folded, std::string& out) {
    appendCollationKey(collator, folded, out);
    UErrorCode status = U_ZERO_ERROR;
    if (ucol_getStrength(collator) != UCOL_IDENTICAL &&
        ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &status) == UCOL_ON)
        appendLeadingZeros(folded, out);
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
