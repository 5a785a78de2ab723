#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace quorin {

class CodePage;
class LineCollator;

struct DedupeCounts {
    std::size_t linesRead = 0; ///< non-empty lines seen
    std::size_t linesKept = 0;
};

/// The number of lines of text: breaks are CR LF, CR, LF or U+2029, and an empty last line after a
/// final break does not count.
std::size_t lineCount(QStringView text);

/// The distinct non-empty lines of text in collation order, each followed by lineBreak; of lines
/// that differ only in case the first one is kept with its own spelling.
QString distinctLines(QStringView text, const LineCollator& collator, QStringView lineBreak = u"\r\n",
                      DedupeCounts* counts = nullptr);

/// The same on text held as bytes in codePage, which must be ASCII-compatible: every kept line comes
/// out as the very bytes it had.
QByteArray distinctLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                         QByteArrayView lineBreak = "\r\n", DedupeCounts* counts = nullptr);

/// Receives a result in pieces.
using ByteSink = std::function<void(const char* data, std::size_t size)>;

/// Receives one line and the number of non-empty lines of the input equal to it.
using CountedLineSink = std::function<void(QByteArrayView line, std::uint64_t occurrences)>;

/// Hands to take, in order, each line that distinctLines keeps for bytes (without its break) and the
/// number of lines it stands for; throws UserError unless codePage is ASCII-compatible.
void forEachDistinctLine(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                         const CountedLineSink& take, DedupeCounts* counts = nullptr);

/// Hands what distinctLines gives for bytes to sink in pieces, never holding the whole result.
void writeDistinctLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                        QByteArrayView lineBreak, const ByteSink& sink, DedupeCounts* counts = nullptr);

} // namespace quorin
