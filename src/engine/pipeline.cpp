#include "quorin/dedupe.h"

#include "chunkreader_p.h"
#include "counted_p.h"
#include "dropped_p.h"
#include "firstseen_p.h"
#include "largearray.h"
#include "linekey_p.h"
#include "quorin/codepage.h"
#include "quorin/mergelists.h"
#include "quorin/usererror.h"
#include "scratchfile_p.h"
#include "spill_p.h"
#include "threads_p.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace quorin {

namespace {

// Before any input is read: the whole of it would be read for nothing.
void refuseBeforeReading(const DedupeOptions& options) {
    if (countsLines(options) && !options.codePage.isAsciiCompatible())
        throw UserError(QStringLiteral("Counting lines needs a code page that keeps ASCII as it is"));
    checkLineKeyRule(options.key, options.codePage);
    if (options.dropped && !options.codePage.isAsciiCompatible())
        throw UserError(
            QStringLiteral("Keeping the dropped lines needs a code page that keeps ASCII as it is"));
}

// All the bytes of source, read into a buffer of the size they are expected to have; where sourceAt is
// given, read from it in pieces on the arena's threads: one thread copying a large file from the page
// cache was a tenth of a whole run on eight.
class WholeInput {
public:
    WholeInput(const ByteSource& source, std::uint64_t expected, Progress& progress,
               const ByteSourceAt& sourceAt = {}) {
        // Left uninitialised: the reads touch every page anyway.
        m_data = LargeBuffer(static_cast<std::size_t>(expected) + 1);
        // A few pieces a thread, of at most a few MiB.
        const std::size_t piece = std::clamp<std::size_t>(
            static_cast<std::size_t>(expected) / (4 * workerThreads()), std::size_t(64) << 10, kPiece);
        if (sourceAt && workerThreads() > 1 && expected >= 2 * piece) {
            readInPieces(sourceAt, piece, progress);
            return;
        }
        touchPages(m_data.get(), m_data.size());
        // Read a few MiB at a time: one read of a whole large file into fresh memory took up to ten
        // times as long in the kernel.
        readToTheEnd([&](char* buffer, std::size_t room) { return source(buffer, std::min(room, kPiece)); },
                     progress);
    }
    QByteArrayView bytes() const { return QByteArrayView(m_data.get(), static_cast<qsizetype>(m_size)); }

private:
    static constexpr std::size_t kPiece = std::size_t(4) << 20;

    // The expected bytes in pieces, each on a thread, then what the input has grown by since, on
    // this one. A piece cut short (the input shrank) ends the input there, as a read from the start
    // would have found it.
    void readInPieces(const ByteSourceAt& sourceAt, std::size_t piece, Progress& progress) {
        const std::size_t expected = m_data.size() - 1;
        const std::size_t pieces = (expected + piece - 1) / piece;
        std::vector<std::size_t> got(pieces, 0);
        forPieces(pieces, 1, [&](std::size_t from, std::size_t to) {
            for (std::size_t p = from; p < to; ++p) {
                const std::size_t begin = p * piece, length = std::min(piece, expected - begin);
                while (got[p] < length) {
                    const std::size_t n =
                        sourceAt(m_data.get() + begin + got[p], length - got[p], begin + got[p]);
                    if (n == 0)
                        break;
                    got[p] += n;
                    progress.done += n;
                }
            }
        });
        m_size = 0;
        for (std::size_t p = 0; p < pieces; ++p) {
            m_size += got[p];
            if (got[p] < std::min(piece, expected - p * piece)) {
                progress.done = m_size;
                return;
            }
        }
        readToTheEnd([&](char* buffer, std::size_t room) { return sourceAt(buffer, room, m_size); },
                     progress);
    }

    // Appends what read(buffer, room) gives until it gives nothing, the buffer doubled where full.
    template <class Read> void readToTheEnd(Read&& read, Progress& progress) {
        while (const std::size_t got = read(m_data.get() + m_size, m_data.size() - m_size)) {
            m_size += got;
            progress.done = m_size;
            if (m_size == m_data.size()) {
                LargeBuffer bigger(m_data.size() * 2);
                std::memcpy(bigger.get(), m_data.get(), m_size);
                m_data = std::move(bigger);
            }
        }
    }

    LargeBuffer m_data;
    std::size_t m_size = 0;
};

// The line feeds among size bytes at data, eight bytes at a time: the output of a large input is
// counted as it goes for the progress line, and a byte at a time took a tenth of the whole work.
std::uint64_t lineFeedsIn(const char* data, std::size_t size) {
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fu, lineFeeds = 0x0a0a0a0a0a0a0a0au;
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        // A byte's top bit ends up clear exactly where the byte was a line feed.
        const std::uint64_t x = word ^ lineFeeds;
        // One bit a line feed at the bottom of its byte; the product sums the bytes into the top one.
        const std::uint64_t found = (~(((x & low7) + low7) | x) & ~low7) >> 7;
        count += (found * 0x0101010101010101u) >> 56;
    }
    return count + static_cast<std::uint64_t>(std::count(data + i, data + size, '\n'));
}

// The input known to fit, worked on in memory, with what it has written counted as it goes.
DedupeCounts dedupeInMemory(QByteArrayView bytes, const ByteSink& sink, const DedupeOptions& options,
                            Progress& progress) {
    progress.phase = Phase::Sorting;
    std::uint64_t written = 0;
    const ByteSink counting = [&](const char* data, std::size_t size) {
        progress.phase = Phase::Writing;
        written += lineFeedsIn(data, size);
        progress.lines = written;
        sink(data, size);
    };
    DedupeCounts counts;
    WrittenLines lines;
    // The sorted lines find the dropped ones themselves; the others gather what they write.
    const bool gathered = options.dropped && (countsLines(options) || options.order == LineOrder::FirstSeen);
    WrittenLines* const spans = gathered ? &lines : nullptr;
    if (countsLines(options))
        writeCountedLines(bytes, options, options.lineBreak, counting, counts, spans);
    else if (options.order == LineOrder::FirstSeen)
        writeFirstSeenLines(bytes, options.codePage, options.collator, options.lineBreak, counting, &counts,
                            options.key, spans);
    else
        writeDistinctLines(bytes, options.codePage, options.collator, options.lineBreak, counting, &counts,
                           options.key, options.dropped ? &options.dropped : nullptr);
    if (spans)
        writeDroppedLines(bytes.data(), static_cast<std::size_t>(bytes.size()), lines, options.dropped);
    return counts;
}

// dedupe's work, on the threads of the arena it runs in.
DedupeCounts dedupeOnThreads(const ByteSource& source, const ByteSink& sink, const DedupeOptions& options,
                             Progress* progress) {
    Progress ownProgress;
    Progress& shown = progress ? *progress : ownProgress;
    shown.phase = Phase::Reading;
    shown.total = options.inputSize;
    shown.done = 0;
    const std::size_t budget = std::max<std::size_t>(options.bufferSize, 1);
    // The engine needs about twice the bytes of an input besides the input itself; where sorted lines
    // are not found in bytes, the decoded text (two bytes a character) twice more, and the result.
    const LineBreakUnits* units = options.codePage.lineBreakUnits();
    const bool decodedWhole = !options.codePage.hasByteLineBreaks() && options.order == LineOrder::Sorted;
    const std::uint64_t perByte = decodedWhole ? 3 + 4 / std::uint64_t(options.codePage.codeUnitBytes()) : 3;
    const bool fits = options.inputSize > 0 && options.inputSize * perByte <= budget;
    if (!units) {
        // Lines of such code pages are found only in the decoded text; their input is worked on whole.
        if (options.order == LineOrder::FirstSeen)
            throw UserError(QStringLiteral("First-seen order is not available in this code page"));
        const WholeInput whole(source, fits ? options.inputSize : 1 << 16, shown,
                               fits ? options.sourceAt : ByteSourceAt());
        return dedupeInMemory(whole.bytes(), sink, options, shown);
    }
    if (fits) {
        const WholeInput whole(source, options.inputSize, shown, options.sourceAt);
        return dedupeInMemory(whole.bytes(), sink, options, shown);
    }
    // Past memory the dropped lines are found in a copy of the input, read again once the lines
    // written are known.
    std::unique_ptr<ScratchFile> copy;
    if (options.dropped)
        copy = std::make_unique<ScratchFile>(options.temporaryDirectory);
    const ByteSource copied = [&](char* buffer, std::size_t size) {
        const std::size_t got = source(buffer, size);
        copy->write(buffer, got);
        return got;
    };
    ChunkReader reader(copy ? copied : source, budget, &shown, BreakUnits(*units));
    if (!reader.next(1 + kFirstKeyFactor, spilledMemoryPerLine(options), budget))
        return {};
    // An input decoded whole stays in memory only where that fits.
    if (reader.endedInFirst() && (!decodedWhole || reader.size() * perByte <= budget))
        return dedupeInMemory(QByteArrayView(reader.data(), static_cast<qsizetype>(reader.size())), sink,
                              options, shown);
    return dedupeSpilled(reader, sink, options, shown, copy.get());
}

} // namespace

DedupeCounts dedupe(const ByteSource& source, const ByteSink& sink, const DedupeOptions& options,
                    Progress* progress) {
    refuseBeforeReading(options);
    return withThreads(options.threads, [&] { return dedupeOnThreads(source, sink, options, progress); });
}

void mergeDistinctLines(const std::vector<MergeInput>& inputs, const CodePage& codePage,
                        const LineCollator& collator, QByteArrayView lineBreak, const ByteSink& sink,
                        DedupeCounts* counts, unsigned threads, const std::string& temporaryDirectory,
                        const LineKeyRule& key) {
    withThreads(threads, [&] {
        mergeDistinctLines(inputs, codePage, collator, lineBreak, sink, counts, temporaryDirectory, key);
    });
}

} // namespace quorin
