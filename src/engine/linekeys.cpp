#include "linekeys_p.h"

#include "collation_p.h"
#include "fold_p.h"
#include "icuerror_p.h"
#include "quorin/usererror.h"

#include <climits>
#include <cstring>

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

namespace quorin {

namespace {

void appendUnits(std::u16string_view units, std::string& out) {
    out.append(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t));
}

} // namespace

LineKeys::LineKeys(const CodePage& codePage, const LineCollator& collator)
    : m_codePage(codePage)
    , m_collator(collator) {}

std::u16string_view LineKeys::decoded(std::string_view line) {
    m_decoded.clear();
    if (m_codePage.isAsciiCompatible() && isAscii(line))
        m_decoded.assign(line.begin(), line.end());
    else
        m_codePage.decodeAppendForComparison(line, m_decoded);
    return m_decoded;
}

void LineKeys::appendSortKey(std::string_view line, std::string& out) {
    m_collator.appendSortKey(decoded(line), out);
}

void LineKeys::appendEqualityKey(std::string_view line, std::string& out) {
    // Folded ASCII is already in its canonical form; Shift_JIS has bytes below 0x80 of its own.
    m_folded.resize(line.size());
    if (m_codePage.isAsciiCompatible() &&
        foldAscii(line.data(), line.size(), m_folded.data(), LineCollatorAccess::folding(m_collator))) {
        appendUnits(m_folded, out);
        return;
    }
    m_decoded.clear();
    m_codePage.decodeAppendForComparison(line, m_decoded);
    if (m_decoded.size() > INT32_MAX / 4)
        throwIfFailed(U_INDEX_OUTOFBOUNDS_ERROR);
    m_folded.resize(m_decoded.size() + 16);
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = u_strFoldCase(m_folded.data(), static_cast<int32_t>(m_folded.size()),
                                             m_decoded.data(), static_cast<int32_t>(m_decoded.size()),
                                             foldOptions(LineCollatorAccess::folding(m_collator)), &status);
        m_folded.resize(static_cast<std::size_t>(length));
        if (status == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(status))
            throwIfFailed(status);
        break;
    }
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status))
        throwIfFailed(status);
    const auto foldedLength = static_cast<int32_t>(m_folded.size());
    const int32_t normalPrefix = unorm2_spanQuickCheckYes(nfd, m_folded.data(), foldedLength, &status);
    if (U_FAILURE(status))
        throwIfFailed(status);
    if (normalPrefix == foldedLength) {
        appendUnits(m_folded, out);
        return;
    }
    m_normalized.resize(m_folded.size() * 2 + 16);
    for (;;) {
        status = U_ZERO_ERROR;
        const int32_t length = unorm2_normalize(nfd, m_folded.data(), foldedLength, m_normalized.data(),
                                                static_cast<int32_t>(m_normalized.size()), &status);
        m_normalized.resize(static_cast<std::size_t>(length));
        if (status == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(status))
            throwIfFailed(status);
        break;
    }
    appendUnits(m_normalized, out);
}

} // namespace quorin
