#include "quorin/collation.h"

#include "collation_p.h"
#include "environment_p.h"
#include "quorin/usererror.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <unicode/uloc.h>

namespace quorin {

namespace {

UCollator* openCollator(const std::string& icuLocale) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(icuLocale.c_str(), &status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        collator = ucol_open("", &status);
    }
    throwIfFailed(status, ("Cannot open the collation \"" + icuLocale + "\"").c_str());
    // Identical strength over case-folded text: case is gone before comparing, and everything
    // else (width, accents, invisible characters) still tells two lines apart.
    ucol_setStrength(collator, UCOL_IDENTICAL);
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    if (U_FAILURE(status))
        ucol_close(collator);
    throwIfFailed(status, ("Cannot open the collation \"" + icuLocale + "\"").c_str());
    return collator;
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

void appendKeyOfFolded(const UCollator* collator, std::u16string_view folded, std::string& out) {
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

LineCollator::LineCollator(const std::string& icuLocale)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->collator = openCollator(icuLocale);
    m_impl->folding = caseFoldingOf(actualLocale().c_str());
}

LineCollator::LineCollator(const LineCollator& other)
    : m_impl(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    m_impl->collator = ucol_clone(other.m_impl->collator, &status);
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
    foldCase(line, folded, kFoldPiece, m_impl->folding);
    appendKeyOfFolded(m_impl->collator, folded, out);
}

std::string LineCollator::actualLocale() const {
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucol_getLocaleByType(m_impl->collator, ULOC_ACTUAL_LOCALE, &status);
    return U_SUCCESS(status) && name && *name ? name : "root";
}

} // namespace quorin
