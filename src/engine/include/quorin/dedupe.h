#pragma once

#include <cstddef>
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

/// What ends a line of text: a file's CR LF, CR and LF, or those and U+2029, which text widgets
/// make of a break.
enum class Breaks { CrLf, CrLfAndParagraphSeparator };

/// The number of lines of text: breaks are CR LF, CR, LF or U+2029, and an empty last line after a
/// final break does not count.
std::size_t lineCount(QStringView text);

/// The distinct non-empty lines of text in collation order, each followed by lineBreak; of lines
/// that differ only in case the first one is kept with its own spelling.
QString distinctLines(QStringView text, const LineCollator& collator, QStringView lineBreak = u"\r\n",
                      DedupeCounts* counts = nullptr, Breaks breaks = Breaks::CrLfAndParagraphSeparator);

/// The same on text held as bytes in codePage, broken at CR LF, CR and LF alone: every kept line
/// comes out as the very bytes it had where its line breaks are bytes (CodePage::hasByteLineBreaks).
QByteArray distinctLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                         QByteArrayView lineBreak = "\r\n", DedupeCounts* counts = nullptr);

/// Receives a result in pieces.
using ByteSink = std::function<void(const char* data, std::size_t size)>;

/// Hands what distinctLines gives for bytes to sink in pieces, never holding the whole result.
void writeDistinctLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                        QByteArrayView lineBreak, const ByteSink& sink, DedupeCounts* counts = nullptr);

} // namespace quorin
