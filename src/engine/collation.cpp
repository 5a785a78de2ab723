#include "quorin/collation.h"

#include "collation_p.h"
#include "environment_p.h"
#include "quorin/usererror.h"

#include <algorithm>
#include <cstdint>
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

void LineCollator::appendSortKey(std::u16string_view line, std::string& out) const {
    thread_local std::u16string folded;
    foldCase(line, folded);
    const std::size_t start = out.size();
    out.resize(start + folded.size() * 4 + 16);
    for (;;) {
        auto* dest = reinterpret_cast<std::uint8_t*>(out.data() + start);
        const int32_t capacity = static_cast<int32_t>(std::min<std::size_t>(out.size() - start, INT32_MAX));
        // The length counts the terminating zero byte, which is not part of the key handed out.
        const int32_t length = ucol_getSortKey(m_impl->collator, folded.data(),
                                               static_cast<int32_t>(folded.size()), dest, capacity);
        if (length == 0)
            throw UserError(QStringLiteral("Collation failed: the sort key of a line cannot be built"));
        if (length <= capacity) {
            out.resize(start + static_cast<std::size_t>(length) - 1);
            return;
        }
        out.resize(start + static_cast<std::size_t>(length));
    }
}

std::string LineCollator::actualLocale() const {
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucol_getLocaleByType(m_impl->collator, ULOC_ACTUAL_LOCALE, &status);
    return U_SUCCESS(status) && name && *name ? name : "root";
}

} // namespace quorin
