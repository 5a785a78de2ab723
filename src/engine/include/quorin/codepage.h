#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

/// True when ICU has a converter called name, that is when CodePage(name) opens one.
bool isKnownCodePage(const std::string& name);

/// A character that a code page cannot hold, and where it stands.
struct Unrepresentable {
    qsizetype position = 0; ///< UTF-16 offset in the text
    qsizetype line = 0;     ///< from 1
    char32_t character = 0;
};

/// Bytes in one code page to text and back without losing a byte: a byte that is not valid in the
/// code page becomes a lone surrogate U+DC80..U+DCFF and turns back into itself on encoding.
class CodePage {
public:
    /// Opens the converter called name (ICU's names and aliases); throws UserError when ICU has none.
    explicit CodePage(const std::string& name = codePageFromEnvironment());
    CodePage(const CodePage& other);
    CodePage& operator=(const CodePage&) = delete;
    ~CodePage();

    /// ICU's canonical name of the converter.
    std::string name() const;

    /// True when bytes below 0x80 always stand for themselves, so lines can be split on bytes.
    bool isAsciiCompatible() const { return m_asciiCompatible; }

    /// The text that bytes stand for.
    QString decode(QByteArrayView bytes) const;
    /// Appends the text of bytes to out; the engine's per-line form of decode.
    void decodeAppend(std::string_view bytes, std::u16string& out) const;

    /// The bytes of text, or the first character of it that this code page cannot hold. With
    /// paragraphBreak given, each U+2029 of text (a text pane's line break) is written as those bytes.
    std::variant<QByteArray, Unrepresentable> encodeExactly(QStringView text,
                                                            QByteArrayView paragraphBreak = {}) const;

    /// The bytes of text; characters the code page cannot hold become its substitution character.
    QByteArray encode(QStringView text, QByteArrayView paragraphBreak = {}) const;

    struct Impl;

private:
    void decodeWithConverter(std::string_view bytes, std::u16string& out) const;

    std::unique_ptr<Impl> m_impl;
    bool m_asciiCompatible = false;
    bool m_utf8 = false;
};

} // namespace quorin
