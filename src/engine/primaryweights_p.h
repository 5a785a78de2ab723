#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/ucol.h>

#include "codepage_p.h"

namespace quorin {

/// The primary-level key bytes of each ASCII character and each common Han ideograph (U+4E00 to
/// U+9FFF) under one collator: where the key of a line of such characters is the concatenation of
/// its characters' bytes (no contraction, no compression between neighbours), the table gives
/// exactly ICU's bytes at a fraction of the cost.
class PrimaryWeightTable {
public:
    /// Builds the table for primary, a collator at primary strength, and checks it against ICU on
    /// every pair of ASCII characters, on Han ideographs of every lead byte and on longer lines;
    /// ASCII or Han is left out wherever anything differs.
    explicit PrimaryWeightTable(const UCollator* primary);

    bool asciiUsable() const { return m_asciiUsable; }
    bool hanUsable() const { return m_hanUsable; }

    /// Writes the first count bytes of the primary key of text to dest (zero bytes after a shorter
    /// key) and returns true when the table holds every character that decides them; false, and
    /// dest unspecified, when ICU must build them.
    bool tryPrefix(std::u16string_view text, std::uint8_t* dest, std::size_t count) const {
        return m_asciiUsable && prefixOf(text, dest, count, TextReader{this});
    }

    /// As tryPrefix for a line of UTF-8 bytes not yet folded: ASCII and the ideographs are decoded and
    /// folded on the way, so that a line need not be decoded whole for its first key bytes. False for
    /// any other character before the count bytes are written and right after them.
    bool tryUtf8Prefix(std::string_view bytes, std::uint8_t* dest, std::size_t count) const {
        return m_asciiUsable && prefixOf(bytes, dest, count, Utf8Reader{this});
    }

    /// As tryUtf8Prefix for a line in a code page of sequences, looked up in its table.
    bool tryCodePagePrefix(std::string_view bytes, const ShortSequences& sequences, std::uint8_t* dest,
                           std::size_t count) const {
        return m_asciiUsable && prefixOf(bytes, dest, count, SequencesReader{this, &sequences});
    }

    /// The room that writeWhole and writeUtf8Whole need for a line of units code units or bytes.
    static constexpr std::size_t wholeKeyRoom(std::size_t units) { return units * sizeof(Weight::bytes); }

    /// Writes the whole primary key of text at dest, which has wholeKeyRoom(text.size()) bytes, and
    /// returns its length when the table holds every character of it; kLeftToIcuKey when ICU must
    /// build it.
    std::size_t writeWhole(std::u16string_view text, char* dest) const {
        return m_asciiUsable ? wholeOf(text, dest, TextReader{this}) : kLeftToIcuKey;
    }

    /// As writeWhole for a line of UTF-8 bytes not yet folded.
    std::size_t writeUtf8Whole(std::string_view bytes, char* dest) const {
        return m_asciiUsable ? wholeOf(bytes, dest, Utf8Reader{this}) : kLeftToIcuKey;
    }

    /// As writeUtf8Whole for a line in a code page of sequences, looked up in its table.
    std::size_t writeCodePageWhole(std::string_view bytes, const ShortSequences& sequences,
                                   char* dest) const {
        return m_asciiUsable ? wholeOf(bytes, dest, SequencesReader{this, &sequences}) : kLeftToIcuKey;
    }
    static constexpr std::size_t kLeftToIcuKey = SIZE_MAX;

private:
    static bool isHan(char16_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
    bool holds(char16_t c) const {
        return c < 0x80 || (m_hanUsable && isHan(c) && m_weights[c].length != kLeftToIcu);
    }
    // Writes all the bytes of c's weight to dest, the room of a longest weight, and gives their number.
    std::size_t put(char16_t c, char* dest) const {
        const Weight& weight = m_weights[c];
        std::memcpy(dest, weight.bytes, sizeof weight.bytes);
        return weight.length;
    }
    // Readers of a line's characters: each reads the character at i into c, folded, and moves i past
    // it; false where the table does not hold it.
    struct TextReader {
        const PrimaryWeightTable* table;
        bool operator()(std::u16string_view text, std::size_t& i, char16_t& c) const {
            c = text[i++];
            return table->holds(c);
        }
    };
    // UTF-8 lead bytes E4 to E9 with two continuation bytes are always valid, U+4000 to U+9FFF, and
    // free of case.
    struct Utf8Reader {
        const PrimaryWeightTable* table;
        bool operator()(std::string_view bytes, std::size_t& i, char16_t& c) const {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i;
            if (p[0] < 0x80) {
                c = static_cast<char16_t>(p[0] + (static_cast<unsigned char>(p[0] - 'A') < 26 ? 32 : 0));
                ++i;
                return true;
            }
            if (p[0] < 0xE4 || p[0] > 0xE9 || bytes.size() - i < 3 || (p[1] & 0xC0) != 0x80 ||
                (p[2] & 0xC0) != 0x80)
                return false;
            c = static_cast<char16_t>((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
            i += 3;
            return table->holds(c);
        }
    };
    // As Utf8Reader for a code page's sequences: ASCII, lowered, and the ideographs.
    struct SequencesReader {
        const PrimaryWeightTable* table;
        const ShortSequences* sequences;
        bool operator()(std::string_view bytes, std::size_t& i, char16_t& c) const {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i;
            if (p[0] < 0x80 && sequences->single[p[0]] == p[0]) {
                c = static_cast<char16_t>(p[0] + (static_cast<unsigned char>(p[0] - 'A') < 26 ? 32 : 0));
                ++i;
                return true;
            }
            if (bytes.size() - i < 2)
                return false;
            c = sequences->pairs[std::size_t(p[0]) << 8 | p[1]];
            i += 2;
            return isHan(c) && table->holds(c);
        }
    };
    static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

    // Where numbers go by value, moves end past the run of ASCII digits that begins with the digit
    // before it and returns true; false where a character the table does not hold ends the run,
    // which may be a digit of another script that belongs to the number.
    template <class Text, class Next> bool pastDigits(Text text, std::size_t& end, Next next) const {
        char16_t c = 0;
        while (end < text.size()) {
            std::size_t after = end;
            if (!next(text, after, c))
                return false;
            if (!isDigit(c))
                break;
            end = after;
        }
        return true;
    }

    template <class Text, class Next>
    bool prefixOf(Text text, std::uint8_t* dest, std::size_t count, Next next) const {
        std::size_t at = 0, i = 0;
        char16_t c = 0;
        while (i < text.size() && at < count) {
            const std::size_t from = i;
            if (!next(text, i, c))
                return false;
            if (m_digitRuns && isDigit(c)) {
                if (!pastDigits(text, i, next))
                    return false;
                at +=
                    std::min(count - at, writeDigitRun(text.data() + from, i - from, dest + at, count - at));
                continue;
            }
            const Weight& weight = m_weights[c];
            for (std::uint8_t k = 0; k < weight.length && at < count; ++k)
                dest[at++] = weight.bytes[k];
        }
        // What follows could join the last character taken (a combining mark, a contraction), unless
        // the table holds it too: the characters it holds are in no contraction with each other.
        if (i < text.size() && !next(text, i, c))
            return false;
        for (; at < count; ++at)
            dest[at] = 0;
        return true;
    }
    template <class Text, class Next> std::size_t wholeOf(Text text, char* dest, Next next) const {
        std::size_t at = 0;
        char16_t c = 0;
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t from = i;
            if (!next(text, i, c))
                return kLeftToIcuKey;
            if (m_digitRuns && isDigit(c)) {
                if (!pastDigits(text, i, next))
                    return kLeftToIcuKey;
                at += writeDigitRun(text.data() + from, i - from, reinterpret_cast<std::uint8_t*>(dest + at),
                                    SIZE_MAX);
                continue;
            }
            at += put(c, dest + at);
        }
        return at;
    }

    // The primary bytes of a run of count ASCII digits where numbers go by value, as the collation
    // weighs them: leading zeros dropped, then the value, small ones in two to four bytes, larger ones
    // as their number of digit pairs and the pairs themselves, 254 digits at a time. Writes the first
    // room of them to dest and returns their number, all of them counted.
    template <class Unit>
    std::size_t writeDigitRun(const Unit* digits, std::size_t count, std::uint8_t* dest,
                              std::size_t room) const {
        std::size_t at = 0;
        auto pushByte = [&](unsigned byte) {
            if (at < room)
                dest[at] = static_cast<std::uint8_t>(byte);
            ++at;
        };
        auto digit = [&](std::size_t k) { return unsigned(digits[k] - Unit('0')); };
        std::size_t from = 0;
        do {
            while (from + 1 < count && digit(from) == 0)
                ++from;
            const std::size_t length = std::min<std::size_t>(count - from, 254);
            writeDigitSegment(digits + from, length, pushByte);
            from += length;
        } while (from < count);
        return at;
    }
    template <class Unit, class Push>
    void writeDigitSegment(const Unit* digits, std::size_t length, Push& pushByte) const {
        auto digit = [&](std::size_t k) { return unsigned(digits[k] - Unit('0')); };
        pushByte(m_digitLead);
        if (length <= 7) {
            unsigned value = 0;
            for (std::size_t k = 0; k < length; ++k)
                value = value * 10 + digit(k);
            if (value < 74) {
                pushByte(2 + value);
                return;
            }
            value -= 74;
            if (value < 40 * 254) {
                pushByte(76 + value / 254);
                pushByte(2 + value % 254);
                return;
            }
            value -= 40 * 254;
            if (value < 16 * 254 * 254) {
                pushByte(116 + value / (254 * 254));
                pushByte(2 + value / 254 % 254);
                pushByte(2 + value % 254);
                return;
            }
        }
        const std::size_t pairs = (length + 1) / 2;
        pushByte(unsigned(128 + pairs));
        // Pairs of zeros at the end weigh nothing; a pair is two digits counted from the end.
        while (digit(length - 1) == 0 && digit(length - 2) == 0)
            length -= 2;
        std::size_t k = length % 2 == 1 ? 1 : 2;
        unsigned pair = 11 + 2 * (k == 1 ? digit(0) : digit(0) * 10 + digit(1));
        // Each weight holds the lead byte and three more: the first of them the count of pairs.
        int inWeight = 2;
        auto pushInWeight = [&](unsigned byte) {
            if (inWeight == 4) {
                pushByte(m_digitLead);
                inWeight = 1;
            }
            pushByte(byte);
            ++inWeight;
        };
        for (; k < length; k += 2) {
            pushInWeight(pair);
            pair = 11 + 2 * (digit(k) * 10 + digit(k + 1));
        }
        pushInWeight(pair - 1);
    }

    bool agrees(std::u16string_view text, int32_t count) const;
    bool agreesWhole(std::u16string_view text) const;
    bool digitRunsAgree(std::mt19937& random) const;

    static constexpr std::uint8_t kLeftToIcu = 0xff;
    struct Weight {
        std::uint8_t bytes[7];
        std::uint8_t length;
    };
    const UCollator* m_primary;
    std::vector<Weight> m_weights;
    bool m_asciiUsable = false;
    bool m_hanUsable = false;
    bool m_digitRuns = false; // numbers go by value
    std::uint8_t m_digitLead = 0;
};

} // namespace quorin
