#pragma once

#include <cstddef>
#include <variant>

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
