#include "quorin/panetext.h"

#include "quorin/dedupe.h"
#include "quorin/textfile.h"
#include "quorin/usererror.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quorin {

namespace {

constexpr char16_t kFileBreak[] = u"\r\n";

// The engine splits lines on U+2029 as on a break, and text widgets make breaks of all three: they
// come in as the escapes of their bytes, so that a file's line keeps them and they are saved as they came.
constexpr std::array<char16_t, 3> kDocumentSeparators{0x2029, 0xFDD0, 0xFDD1};

[[noreturn]] void exceedsCapacity() {
    throw UserError(QStringLiteral("Text exceeds memo capacity"));
}

// Builds the pane text from decoded pieces: file breaks become the pane's, a CR LF cut between two
// pieces included, and the capacity is checked after every piece.
class PaneTextBuilder {
public:
    PaneTextBuilder(const CodePage& codePage, PaneCapacity capacity)
        : m_capacity(capacity) {
        for (std::size_t i = 0; i < kDocumentSeparators.size(); ++i)
            m_separatorEscapes[i] =
                codePage.escaped(codePage.encode(QStringView(&kDocumentSeparators[i], 1)));
    }

    void append(std::u16string_view piece) {
        std::size_t i = 0;
        if (m_afterCr && !piece.empty() && piece[0] == u'\n')
            ++i;
        m_afterCr = false;
        while (i < piece.size()) {
            const std::size_t run = std::find_if(piece.begin() + static_cast<std::ptrdiff_t>(i), piece.end(),
                                                 [](char16_t c) { return isSpecial(c); }) -
                                    piece.begin();
            m_text.append(reinterpret_cast<const QChar*>(piece.data() + i), static_cast<qsizetype>(run - i));
            if (run == piece.size())
                break;
            const char16_t c = piece[run];
            i = run + 1;
            if (c == u'\r' || c == u'\n') {
                m_text.append(QChar(kPaneBreak));
                if (++m_lines >= m_capacity.lines)
                    exceedsCapacity();
                if (c == u'\r') {
                    if (i == piece.size())
                        m_afterCr = true;
                    else if (piece[i] == u'\n')
                        ++i;
                }
            } else {
                const auto k = std::find(kDocumentSeparators.begin(), kDocumentSeparators.end(), c) -
                               kDocumentSeparators.begin();
                m_text.append(m_separatorEscapes[static_cast<std::size_t>(k)]);
            }
        }
        if (m_text.size() > m_capacity.units)
            exceedsCapacity();
    }

    // Growing by copies costs more than decoding; what is reserved and never touched costs no memory.
    void reserve(qint64 units) {
        m_text.reserve(static_cast<qsizetype>(std::min<qint64>(units, m_capacity.units) + 1));
    }

    QString take() { return std::move(m_text); }

private:
    static bool isSpecial(char16_t c) {
        if (c == u'\r' || c == u'\n')
            return true;
        return std::find(kDocumentSeparators.begin(), kDocumentSeparators.end(), c) !=
               kDocumentSeparators.end();
    }

    PaneCapacity m_capacity;
    std::array<QString, kDocumentSeparators.size()> m_separatorEscapes;
    QString m_text;
    qsizetype m_lines = 0;
    bool m_afterCr = false;
};

} // namespace

QString paneTextOfBytes(QByteArrayView bytes, const CodePage& codePage, PaneCapacity capacity,
                        qsizetype pieceBytes) {
    PaneTextBuilder builder(codePage, capacity);
    qsizetype done = 0;
    codePage.decodeInPieces(
        [&](char* buffer, qsizetype size) {
            const qsizetype n = std::min(size, bytes.size() - done);
            std::memcpy(buffer, bytes.data() + done, static_cast<std::size_t>(n));
            done += n;
            return n;
        },
        [&](std::u16string_view piece) { builder.append(piece); }, pieceBytes);
    return builder.take();
}

QString paneTextOfFile(const FileName& name, const CodePage& codePage, PaneCapacity capacity,
                       qsizetype pieceBytes) {
    FileReader reader(name, FifoWithoutWriter::ReadAsEmpty);
    // No code page takes more than four bytes for a UTF-16 unit, bar UTF-32's eight for a CR LF:
    // beyond that the file cannot fit, and a device that never ends is read no further.
    const qint64 maxBytes =
        capacity.units * std::max<qint64>(4, codePage.encode(QStringView(kFileBreak)).size());
    if (reader.regularSize() > maxBytes)
        exceedsCapacity();
    PaneTextBuilder builder(codePage, capacity);
    // No code page gives more UTF-16 units than bytes.
    builder.reserve(reader.regularSize());
    qint64 done = 0;
    codePage.decodeInPieces(
        [&](char* buffer, qsizetype size) {
            const qsizetype n = reader.read(buffer, size);
            if ((done += n) > maxBytes)
                exceedsCapacity();
            return n;
        },
        [&](std::u16string_view piece) { builder.append(piece); }, pieceBytes);
    return builder.take();
}

QString distinctPaneLines(QStringView text, const CodePage& codePage, const LineCollator& collator) {
    // Each escape stands for one byte, every other character for whole code units: escapes whose count
    // is not a whole number of units end in the bytes of a cut one.
    const qsizetype unitBytes = codePage.codeUnitBytes();
    qsizetype cut = 0;
    if (unitBytes > 1) {
        const auto isEscape = [](QChar c) { return (c.unicode() & 0xFF00) == 0xDC00; };
        cut = std::count_if(text.begin(), text.end(), isEscape) % unitBytes;
        if (!std::all_of(text.end() - std::min(cut, text.size()), text.end(), isEscape))
            cut = 0;
    }
    return distinctLines(text.first(text.size() - cut), collator, QStringView(&kPaneBreak, 1))
        .append(text.last(cut));
}

std::variant<QByteArray, Unrepresentable> fileBytesOfPaneText(QStringView text, const CodePage& codePage) {
    return codePage.encodeExactly(text, {kPaneBreak, QStringView(kFileBreak)});
}

QByteArray fileBytesOfPaneTextSubstituted(QStringView text, const CodePage& codePage) {
    return codePage.encode(text, {kPaneBreak, QStringView(kFileBreak)});
}

} // namespace quorin
