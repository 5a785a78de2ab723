#pragma once

#include "quorin/codepage.h"
#include "quorin/collation.h"

#include <string>
#include <string_view>

namespace quorin {

struct ShortSequences;

/// The keys of lines held as bytes, found in their code units; each thread needs its own.
class LineKeys {
public:
    LineKeys(const CodePage& codePage, const LineCollator& collator);

    /// Appends to out the sort key of line, as LineCollator::appendSortKey gives it for the text.
    void appendSortKey(std::string_view line, std::string& out);

    /// Appends to out bytes that are equal for two lines exactly when their sort keys are: the
    /// canonical decomposition of the case-folded text (as UTF-8 where that is ASCII and common
    /// ideographs alone, the bytes of most lines with A-Z lowered), far cheaper to make than a sort key;
    /// the sort key itself where accents are ignored.
    void appendEqualityKey(std::string_view line, std::string& out);

    /// True where the equality key of line is its bytes with A-Z lowered, as for most lines: such a
    /// key need not be made to be hashed or compared.
    bool equalityKeyIsLoweredLine(std::string_view line) const;

private:
    std::u16string_view decoded(std::string_view line);
    void appendDecoded(std::string_view line);
    void appendEqualityKeyOf(std::string_view line, std::string& out);

    CodePage m_codePage;
    LineCollator m_collator;
    const ShortSequences* m_shortSequences; // shared by the copies of the code page, read only
    std::u16string m_decoded, m_folded, m_normalized;
};

} // namespace quorin
