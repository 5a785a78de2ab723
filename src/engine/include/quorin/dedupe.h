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

/// One distinct line of a text and the lines equal to it.
struct DistinctLine {
    QByteArrayView first;      ///< its first spelling, without its break
    QByteArrayView last;       ///< its last spelling
    std::uint64_t occurrences; ///< the non-empty lines equal to it
    std::size_t firstPlace;    ///< where first is among the non-empty lines, from 0
    std::size_t lastPlace;
};

/// Receives one distinct line.
using DistinctLineSink = std::function<void(const DistinctLine& line)>;

/// Hands to take, in the order of distinctLines, each distinct line of bytes with its spellings and
/// count; throws UserError unless codePage is ASCII-compatible.
void forEachDistinctLine(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                         const DistinctLineSink& take, DedupeCounts* counts = nullptr);

/// Hands what distinctLines gives for bytes to sink in pieces, never holding the whole result.
void writeDistinctLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                        QByteArrayView lineBreak, const ByteSink& sink, DedupeCounts* counts = nullptr);

} // namespace quorin
