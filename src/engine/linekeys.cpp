#include "linekeys_p.h"

#include "codepage_p.h"
#include "collation_p.h"
#include "fold_p.h"
#include "icuerror_p.h"
#include "quorin/usererror.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

namespace quorin {

namespace {

// Characters that case folding and canonical decomposition leave as they are, but A-Z: the rest
// of ASCII and the common ideographs.
bool foldsToItself(char16_t c) {
    return c < 0x80 || (c >= 0x4E00 && c <= 0x9FFF);
}

// True when line is UTF-8 of those characters alone. ASCII is passed over eight bytes at a time.
bool isUtf8OfAsciiAndIdeographs(std::string_view line) {
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t size = line.size();
    for (std::size_t i = 0; i < size;) {
        if (size - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080u) == 0) {
                i += 8;
                continue;
            }
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        // E4 B8 80 is U+4E00, E9 BF BF U+9FFF.
        if (p[i] < 0xE4 || p[i] > 0xE9 || size - i < 3 || (p[i + 1] & 0xC0) != 0x80 ||
            (p[i + 2] & 0xC0) != 0x80 || (p[i] == 0xE4 && p[i + 1] < 0xB8))
            return false;
        i += 3;
    }
    return true;
}

// The key of text that is UTF-8 of ASCII and ideographs, or ASCII in any code page of ASCII: its
// bytes with A-Z lowered.
void appendLoweredBytes(std::string_view line, std::string& out) {
    // Appended first and lowered in place: growing the string by resizing would zero it first.
    const std::size_t start = out.size();
    out.append(line);
    char* dest = out.data() + start;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(dest[i]);
        dest[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
    }
}

// The key of folded, decomposed text: the UTF-8 of text of ASCII and ideographs, as
// appendLoweredBytes gives it for such lines, else 0xFF (a byte that UTF-8 never holds) and the
// UTF-16 of text, so that no two texts share a key.
void appendKeyOfText(std::u16string_view text, std::string& out) {
    std::size_t bytes = 0;
    for (const char16_t c : text) {
        if (!foldsToItself(c)) {
            bytes = SIZE_MAX;
            break;
        }
        bytes += c < 0x80 ? 1 : 3;
    }
    if (bytes != SIZE_MAX) {
        // Grown once and written in place: appending a byte at a time checked the room each time.
        const std::size_t start = out.size();
        out.resize(start + bytes);
        char* dest = out.data() + start;
        for (const char16_t c : text) {
            if (c < 0x80) {
                *dest++ = static_cast<char>(c);
            } else {
                *dest++ = static_cast<char>(0xE0 | c >> 12);
                *dest++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
                *dest++ = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return;
    }
    out += '\xFF';
    out.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

} // namespace

LineKeys::LineKeys(const CodePage& codePage, const LineCollator& collator)
    : m_codePage(codePage)
    , m_collator(collator)
    , m_shortSequences(CodePageAccess::shortSequences(m_codePage)) {}

void LineKeys::appendDecoded(std::string_view line) {
    // Where lines are found in code units rather than bytes, the text worked on in memory is decoded
    // whole, a second code of a character kept apart from the character: so it is here.
    if (m_codePage.hasByteLineBreaks())
        m_codePage.decodeAppendForComparison(line, m_decoded);
    else
        m_codePage.decodeAppend(line, m_decoded);
}

std::u16string_view LineKeys::decoded(std::string_view line) {
    m_decoded.clear();
    if (m_codePage.isAsciiCompatible() && isAscii(line))
        m_decoded.assign(line.begin(), line.end());
    else
        appendDecoded(line);
    return m_decoded;
}

void LineKeys::appendSortKey(std::string_view line, std::string& out) {
    if (!mayBeKeyedInPieces(line.size())) {
        m_collator.appendSortKey(decoded(line), out);
        return;
    }
    // A giant line's decoded text goes as soon as it is folded: it is as large as the folded one.
    decoded(line);
    foldLine(m_decoded, m_folded, m_collator.equivalence(), LineCollatorAccess::folding(m_collator));
    std::u16string().swap(m_decoded);
    appendKeyOfFolded(LineCollatorAccess::collator(m_collator), m_folded, out);
    releaseIfLarge(m_folded);
}

bool LineKeys::equalityKeyIsLoweredLine(std::string_view line) const {
    // Most lines need neither decoding nor ICU: folded ASCII is ASCII with A-Z lowered, already in its
    // canonical form, and so are the ideographs. Not so in Turkic folding, where I folds to ı, nor in
    // Shift_JIS, which has bytes below 0x80 of its own, nor where case counts.
    return m_collator.equivalence().ignoreCase && !LineCollatorAccess::equalsBySortKey(m_collator) &&
           m_codePage.isAsciiCompatible() &&
           LineCollatorAccess::folding(m_collator) == CaseFolding::Default &&
           (m_codePage.hasUtf8FastPath() ? isUtf8OfAsciiAndIdeographs(line) : isAscii(line));
}

void LineKeys::appendEqualityKey(std::string_view line, std::string& out) {
    appendEqualityKeyOf(line, out);
    for (std::u16string* buffer : {&m_decoded, &m_folded, &m_normalized})
        releaseIfLarge(*buffer);
}

void LineKeys::appendEqualityKeyOf(std::string_view line, std::string& out) {
    if (equalityKeyIsLoweredLine(line)) {
        appendLoweredBytes(line, out);
        return;
    }
    if (LineCollatorAccess::equalsBySortKey(m_collator)) {
        appendSortKey(line, out);
        return;
    }
    const LineEquivalence equivalence = m_collator.equivalence();
    const CaseFolding folding = LineCollatorAccess::folding(m_collator);
    // Lines of ASCII and ideographs in a double-byte code page have the key such a line has in UTF-8,
    // looked up with no converter and no ICU.
    if (m_shortSequences && equivalence.ignoreCase && m_codePage.isAsciiCompatible() &&
        folding == CaseFolding::Default && m_shortSequences->appendLoweredUtf8(line, out))
        return;
    // Width folding leaves ASCII alone.
    m_folded.resize(line.size());
    const bool ascii = m_codePage.isAsciiCompatible() &&
                       (equivalence.ignoreCase ? foldAscii(line.data(), line.size(), m_folded.data(), folding)
                                               : widenAscii(line.data(), line.size(), m_folded.data()));
    if (ascii) {
        appendKeyOfText(m_folded, out);
        return;
    }
    m_decoded.clear();
    appendDecoded(line);
    foldLine(m_decoded, m_folded, equivalence, folding);
    // ASCII and the common ideographs are their own canonical decomposition.
    if (std::all_of(m_folded.begin(), m_folded.end(), foldsToItself)) {
        appendKeyOfText(m_folded, out);
        return;
    }
    appendKeyOfText(decomposed(m_folded, m_normalized), out);
}

} // namespace quorin
