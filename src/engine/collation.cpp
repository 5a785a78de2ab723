#include "quorin/collation.h"

#include "collation_p.h"
#include "environment_p.h"
#include "quorin/usererror.h"

#include <cstdlib>

#include <unicode/uloc.h>
#include <unicode/ustring.h>

namespace quorin {

namespace {

UCollator* openCollator(const std::string& icuLocale) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(icuLocale.c_str(), &status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        collator = ucol_open("", &status);
    }
    if (U_FAILURE(status))
        throw UserError(
            QStringLiteral("Cannot open the collation \"%1\": %2")
                .arg(QString::fromStdString(icuLocale), QString::fromLatin1(u_errorName(status))));
    // Identical strength over case-folded text: case is gone before comparing, and everything
    // else (width, accents, invisible characters) still tells two lines apart.
    ucol_setStrength(collator, UCOL_IDENTICAL);
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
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

void foldCase(std::u16string_view text, std::u16string& out) {
    // Full folding can grow a string, by three at most per code unit.
    out.resize(text.size() * 3 + 1);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
    out.resize(U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING ? length : 0);
}

LineCollator::LineCollator(const std::string& icuLocale)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->collator = openCollator(icuLocale);
}

LineCollator::LineCollator(const LineCollator& other)
    : m_impl(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    m_impl->collator = ucol_clone(other.m_impl->collator, &status);
    if (U_FAILURE(status))
        throw UserError(
            QStringLiteral("Cannot copy the collation: %1").arg(QString::fromLatin1(u_errorName(status))));
}

LineCollator::~LineCollator() = default;

int LineCollator::compare(std::u16string_view a, std::u16string_view b) const {
    thread_local std::u16string foldedA, foldedB;
    foldCase(a, foldedA);
    foldCase(b, foldedB);
    return compareFolded(m_impl->collator, foldedA, foldedB);
}

std::string LineCollator::actualLocale() const {
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucol_getLocaleByType(m_impl->collator, ULOC_ACTUAL_LOCALE, &status);
    return U_SUCCESS(status) && name && *name ? name : "root";
}

} // namespace quorin
