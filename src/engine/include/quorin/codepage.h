#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace quorin {

/// The code page of text whose environment names none: Windows code page 936 (GBK).
inline constexpr const char* kDefaultCodePage = "windows-936";

/// The ICU converter name of the code page chosen in the environment: the character set of LC_ALL,
/// else LC_CTYPE, else LANG; kDefaultCodePage where that is plain ASCII or nothing is set.
std::string codePageFromEnvironment();

/// True when ICU has a converter called name, whether or not it gives back every byte.
bool isCodePageName(const std::string& name);

/// True when ICU has a converter called name that gives back every byte, that is when CodePage(name)
/// opens one.
bool isKnownCodePage(const std::string& name);

/// The names of every code page that CodePage opens: ICU's canonical name of each converter and the
/// names the IANA and MIME registries, Windows and Java give it (GB18030 beside gb18030, EUC-JP beside
/// euc-jp-2007), sorted.
std::vector<std::string> knownCodePageNames();

/// A character that a code page cannot hold, and where it stands.
struct Unrepresentable {
    qsizetype position = 0; ///< UTF-16 offset in the text
    qsizetype line = 0;     ///< from 1
    char32_t character = 0;
};

/// A character of a text that is written as other text on encoding, as a text pane's own line break
/// is written as a file's.
struct CharacterRewrite {
    char16_t from = 0; ///< 0: nothing is rewritten
    QStringView to;
};

/// How lines are found in a code page's bytes without decoding them: in whole code units of unitBytes
/// from the start, of which cr and lf (unitBytes each, or empty where the code page has no such
/// break) are the breaks, and which no other code unit or sequence of them holds or stands for.
struct LineBreakUnits {
    int unitBytes = 1;
    QByteArray cr = QByteArrayLiteral("\r");
    QByteArray lf = QByteArrayLiteral("\n");
};

/// Bytes in one code page to text and back without losing a byte: a byte that is not valid in the
/// code page becomes a lone surrogate (U+DC80..U+DCFF, or U+DC00..U+DCFF where ASCII bytes do not
/// stand for themselves) and turns back into itself on encoding; so do the bytes of a sequence whose
/// character is encoded as other bytes (a second code for it).
class CodePage {
public:
    /// Bytes handed to decodeInPieces at a time unless told otherwise.
    static constexpr qsizetype kDecodePiece = qsizetype(1) << 24;

    /// Opens the converter called name (ICU's names and aliases); throws UserError when ICU has none,
    /// or when its bytes cannot come back unchanged (a byte-order mark or a shift state of its own).
    explicit CodePage(const std::string& name = codePageFromEnvironment());
    CodePage(const CodePage& other);
    CodePage& operator=(const CodePage&) = delete;
    ~CodePage();

    /// ICU's canonical name of the converter.
    std::string name() const;

    /// True when bytes below 0x80 always stand for themselves, so lines can be split on bytes.
    bool isAsciiCompatible() const { return m_asciiCompatible; }

    /// True when lines can be found in the bytes: CR and LF are the bytes 0x0D and 0x0A, which no
    /// other sequence holds or stands for (so in Shift_JIS too, where 0x5C is the yen sign).
    bool hasByteLineBreaks() const { return m_byteLineBreaks; }

    /// The bytes of the code page's smallest character: 2 in UTF-16, 4 in UTF-32, else 1.
    int codeUnitBytes() const;

    /// Where lines can be found in code units: CR and LF as bytes where hasByteLineBreaks(), their
    /// code units in UTF-16, UTF-32 and single-byte code pages such as EBCDIC; null where only
    /// decoding the whole text finds them.
    const LineBreakUnits* lineBreakUnits() const;

    /// True when valid UTF-8 is decoded without the general converter.
    bool hasUtf8FastPath() const { return m_utf8; }

    /// The text that bytes stand for.
    QString decode(QByteArrayView bytes) const;
    /// Appends the text of bytes to out; the engine's per-line form of decode.
    void decodeAppend(std::string_view bytes, std::u16string& out) const;
    /// Appends the characters bytes stand for, a second code of a character read as that character:
    /// for comparing lines, never for text that is encoded again.
    void decodeAppendForComparison(std::string_view bytes, std::u16string& out) const;

    /// Hands the text of what read gives (0 at the end) to sink piece by piece, decoding about
    /// pieceBytes at a time, exactly as decode does the whole; what read or sink throws goes through.
    void decodeInPieces(const std::function<qsizetype(char* buffer, qsizetype size)>& read,
                        const std::function<void(std::u16string_view text)>& sink,
                        qsizetype pieceBytes = kDecodePiece) const;

    /// The text that stands for bytes themselves, whatever they would decode to.
    QString escaped(QByteArrayView bytes) const;

    /// The bytes of text, or the first character of it that this code page cannot hold; rewrite's
    /// character is encoded as its text.
    std::variant<QByteArray, Unrepresentable> encodeExactly(QStringView text,
                                                            CharacterRewrite rewrite = {}) const;

    /// The bytes of text; characters the code page cannot hold become its substitution character.
    QByteArray encode(QStringView text, CharacterRewrite rewrite = {}) const;

    struct Impl;

private:
    friend struct CodePageAccess;
    enum class Decoding { Exact, ForComparison };
    void decodeAppend(std::string_view bytes, std::u16string& out, Decoding how) const;
    void decodeInPieces(const std::function<qsizetype(char* buffer, qsizetype size)>& read,
                        const std::function<void(std::u16string_view text)>& sink, qsizetype pieceBytes,
                        Decoding how) const;
    void decodeWithConverter(std::string_view bytes, std::u16string& out, bool flush, Decoding how) const;
    void escapeOneWaySequences(std::string_view bytes, std::u16string& out, std::size_t start,
                               int32_t heldBefore, int32_t heldAfter) const;

    std::unique_ptr<Impl> m_impl;
    bool m_asciiCompatible = false;
    bool m_byteLineBreaks = false;
    bool m_utf8 = false;
};

} // namespace quorin
