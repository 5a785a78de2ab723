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
    const LineEquivalence equivalence = m_collator.equivalence();
    const CaseFolding folding = LineCollatorAccess::folding(m_collator);
    // Folded ASCII is already in its canonical form, and width folding leaves it alone; Shift_JIS has
    // bytes below 0x80 of its own.
    m_folded.resize(line.size());
    const bool ascii = m_codePage.isAsciiCompatible() &&
                       (equivalence.ignoreCase ? foldAscii(line.data(), line.size(), m_folded.data(), folding)
                                               : widenAscii(line.data(), line.size(), m_folded.data()));
    if (ascii) {
        appendUnits(m_folded, out);
        return;
    }
    m_decoded.clear();
    m_codePage.decodeAppendForComparison(line, m_decoded);
    foldLine(m_decoded, m_folded, equivalence, folding);
    if (m_folded.size() > INT32_MAX / 4)
        throwIfFailed(U_INDEX_OUTOFBOUNDS_ERROR);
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
