#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include "compacttext.h"
#include "quorin/codepage.h"

namespace quorin {

class FileName;
class LineCollator;

/// The line break of the window's text pane: every CR LF, CR and LF of a file is this one character
/// there, and it is written back as CR LF.
inline constexpr char16_t kPaneBreak = u'\n';

/// The most text the pane takes.
struct PaneCapacity {
    qsizetype units = 0; ///< UTF-16 units
    qsizetype lines = 0;
};

/// The pane text that bytes in codePage stand for, decoded pieceBytes at a time, compact where it can
/// be and takes less room; throws UserError "Text exceeds memo capacity" as soon as it would hold
/// more than capacity.
CompactText paneTextOfBytes(QByteArrayView bytes, const CodePage& codePage, PaneCapacity capacity,
                            qsizetype pieceBytes = CodePage::kDecodePiece);

/// The pane text of the file at name, as paneTextOfBytes gives it, which is read no further than
/// capacity can hold (a FIFO that no program writes to reads as empty); throws
/// UserError "Cannot open file "<path>". <reason>" or "Text exceeds memo capacity".
CompactText paneTextOfFile(const FileName& name, const CodePage& codePage, PaneCapacity capacity,
                           qsizetype pieceBytes = CodePage::kDecodePiece);

/// Bytes of a file that Open decodes on one thread at a time, and pane units that Save encodes so.
inline constexpr qsizetype kParallelDecodePiece = qsizetype(1) << 18;
inline constexpr qsizetype kParallelEncodePiece = qsizetype(1) << 17;

/// The pane text of bytes as paneTextOfBytes gives it, in pieces that joined give it, each cut just
/// after a line break where a character cannot straddle and decoded on its own on all cores; one
/// piece for a code page whose lines only decoding finds. Throws as paneTextOfBytes does.
std::vector<CompactText> paneTextPiecesOfBytes(QByteArrayView bytes, const CodePage& codePage,
                                               PaneCapacity capacity,
                                               qsizetype pieceBytes = kParallelDecodePiece);

/// The same for the file at name, a regular one read in pieces on all cores and joined as they are
/// decoded, one text for each run of pieces of one form, any other read in order no further than
/// capacity holds; throws as paneTextOfFile does.
std::vector<CompactText> paneTextPiecesOfFile(const FileName& name, const CodePage& codePage,
                                              PaneCapacity capacity,
                                              qsizetype pieceBytes = kParallelDecodePiece);

/// A run of a pane text as the pane stores it, a view of its storage: compact UTF-8 (as CompactText
/// holds it) where isUtf8, else UTF-16.
struct PaneTextSpan {
    bool isUtf8 = false;
    QByteArrayView utf8;
    QStringView utf16;
};

/// A pane text read by ranges, from several threads at once.
struct PaneTextRanges {
    qsizetype length = 0;
    std::function<qsizetype(qsizetype position)> lineOf; ///< the line (from 0) that position is in or ends
    std::function<qsizetype(qsizetype line)> lineStart;
    std::function<QString(qsizetype start, qsizetype end)> text;
    /// The stored runs of units start to end in order, left empty where the text has no such views;
    /// a UTF-8 file is then written from them without widening the compact runs to UTF-16.
    std::function<std::vector<PaneTextSpan>(qsizetype start, qsizetype end)> spans;
};

/// Writes the file of text as fileBytesOfPaneText gives it to name as writeFile does, encoded in
/// pieces cut at breaks on all cores and written in order as they are done, so that the encoded file
/// is never held whole; substitute writes each character codePage cannot hold as its substitution
/// character. Otherwise the first such character is returned and the file is left as it was (a device
/// keeps what was written before it). Throws as writeFile does.
std::optional<Unrepresentable> writePaneTextFile(const FileName& name, const PaneTextRanges& text,
                                                 const CodePage& codePage, bool substitute,
                                                 qsizetype pieceUnits = kParallelEncodePiece);

/// The distinct lines of the pane text, each followed by the pane's break, as distinctLines gives
/// them; the bytes of a code unit cut at the very end (a UTF-16 file of an odd size) stay at the very
/// end, where they shift no line.
QString distinctPaneLines(QStringView text, const CodePage& codePage, const LineCollator& collator);

/// The bytes a file of the pane text holds, its breaks as CR LF in codePage, or the first character
/// of the text that codePage cannot hold.
std::variant<QByteArray, Unrepresentable> fileBytesOfPaneText(QStringView text, const CodePage& codePage);

/// The same, with every character that codePage cannot hold written as its substitution character.
QByteArray fileBytesOfPaneTextSubstituted(QStringView text, const CodePage& codePage);

/// The same two for a pane text in either form.
std::variant<QByteArray, Unrepresentable> fileBytesOfPaneText(const CompactText& text,
                                                              const CodePage& codePage);
QByteArray fileBytesOfPaneTextSubstituted(const CompactText& text, const CodePage& codePage);

/// The distinct non-empty lines of a pane text as distinctLines gives them, each followed by the
/// pane's break, in the form of the text.
CompactText distinctPaneLines(const CompactText& text, const CodePage& codePage,
                              const LineCollator& collator);

/// The number of lines of a pane text as lineCount counts them.
std::size_t lineCount(const CompactText& text);

} // namespace quorin
