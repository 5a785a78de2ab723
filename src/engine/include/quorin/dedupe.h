#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include "quorin/linekey.h"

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

/// Hands what distinctLines gives for bytes to sink in pieces, never holding the whole result; with
/// a key, lines are equal and ordered as their keys are, and written whole. Throws UserError where
/// the key cannot hold in codePage. Where dropped is given, every line of bytes not written (empty
/// ones too) is handed to it afterwards, in input order with its own break.
void writeDistinctLines(QByteArrayView bytes, const CodePage& codePage, const LineCollator& collator,
                        QByteArrayView lineBreak, const ByteSink& sink, DedupeCounts* counts = nullptr,
                        const LineKeyRule& key = {}, const ByteSink* dropped = nullptr);

/// Fills buffer with up to size bytes of the input and returns how many; 0 at its end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

/// Reads up to size bytes of an input from offset on into buffer, 0 at its end; throws UserError.
using ByteSourceAt = std::function<std::size_t(char* buffer, std::size_t size, std::uint64_t offset)>;

/// What a long piece of work is doing, for a progress display.
enum class Phase { Reading, Sorting, Merging, Writing };

/// Counters the work updates as it goes and a progress display reads from another thread.
struct Progress {
    std::atomic<Phase> phase = Phase::Reading;
    std::atomic<std::uint64_t> lines = 0; ///< lines handled so far in this phase
    std::atomic<std::uint64_t> done = 0;  ///< of total, where total is known
    std::atomic<std::uint64_t> total = 0; ///< 0 when the size of the work is not known
};

/// The order of the distinct lines.
enum class LineOrder {
    Sorted,   ///< in collation order
    FirstSeen ///< in the order they first appear
};

/// Which distinct lines are written: every one, those that occur more than once, those that occur
/// once, or none (what uniq gives when asked for both of the two before).
enum class LineSelection { All, Repeated, Unique, Neither };

/// How the work is done, and how far it may go past memory.
struct DedupeOptions {
    const CodePage& codePage;
    const LineCollator& collator;
    LineOrder order = LineOrder::Sorted;
    QByteArray lineBreak = QByteArrayLiteral("\r\n"); ///< written after every line, as bytes
    std::size_t bufferSize = std::size_t(1) << 30;    ///< bytes of working memory to stay under
    std::string temporaryDirectory = "/tmp"; ///< where the runs that do not fit go, as the system's bytes
    std::uint64_t inputSize = 0;             ///< bytes the source will give, 0 when unknown
    /// Where set, the bytes the source gives, read at any place, so that an input of inputSize bytes
    /// that fits is read in pieces on several threads; the source is then left unread.
    ByteSourceAt sourceAt{};
    unsigned threads = 0; ///< threads to work on, 0 for one a core; the result is the same for any

    // Which lines are kept and how they are written; all of these hold in memory and past it alike.
    bool keepLast =
        false; ///< the last spelling kept instead of the first (and its place, in first-seen order)
    bool occurrences = false; ///< each line written after its number of occurrences
    LineSelection selection = LineSelection::All;
    /// Where set, every line that is not written (empty lines, later spellings, and the lines -d or
    /// -u leave out) goes here, in input order with its own break.
    ByteSink dropped = {};
    LineKeyRule key = {}; ///< the part of each line that decides equality and order; all of it by default
    bool byCount = false; ///< the most frequent lines first; lines as frequent in the order above
};

/// Writes to sink the distinct non-empty lines of all the bytes source gives, as distinctLines (or,
/// in first-seen order, in the order they first appear) has them, chosen, counted and ordered as
/// options ask, holding about options.bufferSize bytes at most: input that fits, by its known size
/// or by what has been read of it, is worked on in memory, the rest in sorted, de-duplicated runs in
/// unnamed temporary files that are merged. Throws UserError when a temporary file cannot be made or
/// written, when source or sink throws, or when lines are to be counted (or their last spelling
/// kept) in a code page that is not ASCII-compatible.
DedupeCounts dedupe(const ByteSource& source, const ByteSink& sink, const DedupeOptions& options,
                    Progress* progress = nullptr);

} // namespace quorin
