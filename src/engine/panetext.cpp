#include "quorin/panetext.h"

#include "largearray.h"
#include "linesplit_p.h"
#include "quorin/collation.h"
#include "quorin/dedupe.h"
#include "quorin/textfile.h"
#include "quorin/usererror.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Qt's emit keyword would rename a function of oneTBB's headers.
#pragma push_macro("emit")
#undef emit
#include <tbb/parallel_pipeline.h>

#include "threads_p.h"
#pragma pop_macro("emit")

namespace quorin {

namespace {

constexpr char16_t kFileBreak[] = u"\r\n";

// The engine splits lines on U+2029 as on a break, and Qt's text documents take U+FDD0 and U+FDD1 for
// frame breaks: the three come in as the escapes of their bytes, so that a file's line keeps them
// wherever its text is pasted and they are saved as they came.
constexpr std::array<char16_t, 3> kDocumentSeparators{0x2029, 0xFDD0, 0xFDD1};

[[noreturn]] void exceedsCapacity() {
    throw UserError(QStringLiteral("Text exceeds memo capacity"));
}

// Builds the pane text from decoded pieces: file breaks become the pane's, a CR LF cut between two
// pieces included, and the capacity is checked after every piece. The text is kept compact while it
// can be, and turned into UTF-16 at the first unit the compact form cannot hold, or as soon as the
// compact form takes more than three quarters of the room of UTF-16.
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
            appendUnits(piece.data() + i, static_cast<qsizetype>(run - i));
            if (run == piece.size())
                break;
            const char16_t c = piece[run];
            i = run + 1;
            if (c == u'\r' || c == u'\n') {
                appendUnits(&kPaneBreak, 1);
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
                const QString& escape = m_separatorEscapes[static_cast<std::size_t>(k)];
                appendUnits(reinterpret_cast<const char16_t*>(escape.utf16()), escape.size());
            }
        }
        if (m_units > m_capacity.units)
            exceedsCapacity();
        // Mostly Chinese text is larger compact, and text that it saves little of is better left to
        // the engine's UTF-16 path, which folds a line without decoding it first.
        if (m_compact && 2 * m_utf8.size() > 3 * m_units)
            widen();
    }

    // Growing by copies costs more than decoding; what is reserved and never touched costs no memory.
    void reserve(qint64 units) {
        m_reserve = static_cast<qsizetype>(std::min<qint64>(units, m_capacity.units) + 1);
        // A unit takes up to three bytes, but a file byte gives at most two of them (Latin letters
        // of a single-byte code page): mostly one, as every UTF-8 file does.
        m_utf8.reserve(2 * m_reserve);
        adviseHugePages(m_utf8.constData(), static_cast<std::size_t>(m_utf8.capacity()));
    }

    // For a piece known beforehand to be better in UTF-16: its units are not encoded compact first.
    void startWide(qsizetype units) {
        m_compact = false;
        m_text.reserve(std::min(units, m_capacity.units) + 1);
    }

    // True when the compact form of a piece of bytes that decoded to units of text would likely
    // take less room than UTF-16, judged from the bytes: no extra pass over the text. A wrong guess
    // costs time or room only, as the builder still widens at the first unit the compact form does
    // not hold and where the compact text turns out larger.
    static bool likelyCompact(qsizetype bytes, int unitBytes, qsizetype units) {
        return 2 * (bytes / unitBytes) <= 3 * units;
    }

    CompactText take() {
        return m_compact ? CompactText::fromCompactUtf8(std::move(m_utf8)) : CompactText(std::move(m_text));
    }

    qsizetype units() const { return m_units; }
    qsizetype lines() const { return m_lines; }

private:
    static bool isSpecial(char16_t c) {
        return c == u'\r' || c == u'\n' || c == kDocumentSeparators[0] || c == kDocumentSeparators[1] ||
               c == kDocumentSeparators[2];
    }

    void appendUnits(const char16_t* units, qsizetype count) {
        m_units += count;
        if (m_compact) {
            const qsizetype start = m_utf8.size();
            if (m_utf8.capacity() < start + 3 * count) {
                m_utf8.reserve(std::max(2 * m_utf8.capacity(), start + 3 * count));
                adviseHugePages(m_utf8.constData(), static_cast<std::size_t>(m_utf8.capacity()));
            }
            m_utf8.resize(start + 3 * count);
            const CompactEncoding done = encodeCompactUtf8(units, count, m_utf8.data() + start);
            m_utf8.resize(start + done.bytes);
            if (done.units == count)
                return;
            widen();
            units += done.units;
            count -= done.units;
        }
        m_text.append(reinterpret_cast<const QChar*>(units), count);
    }

    void widen() {
        m_text.reserve(std::max(m_reserve, m_utf8.size()));
        m_text.append(QString::fromUtf8(m_utf8));
        m_utf8 = QByteArray();
        m_compact = false;
    }

    PaneCapacity m_capacity;
    std::array<QString, kDocumentSeparators.size()> m_separatorEscapes;
    QByteArray m_utf8;
    QString m_text;
    bool m_compact = true;
    qsizetype m_units = 0;
    qsizetype m_reserve = 0;
    qsizetype m_lines = 0;
    bool m_afterCr = false;
};

// A piece of compact text at a time for code pages other than UTF-8, cut after a break: no more than
// a piece is ever held in UTF-16 besides the bytes. False when encode gives nothing for a piece.
constexpr qsizetype kEncodePiece = qsizetype(1) << 22;

template <class Encode> bool encodeInPieces(QByteArrayView utf8, QByteArray& bytes, Encode&& encode) {
    for (qsizetype from = 0; from < utf8.size();) {
        qsizetype to = std::min(utf8.size(), from + kEncodePiece);
        if (to < utf8.size()) {
            const auto* lineFeed = static_cast<const char*>(
                std::memchr(utf8.data() + to, '\n', static_cast<std::size_t>(utf8.size() - to)));
            to = lineFeed ? lineFeed - utf8.data() + 1 : utf8.size();
        }
        const std::optional<QByteArray> piece = encode(QString::fromUtf8(utf8.sliced(from, to - from)));
        if (!piece)
            return false;
        bytes += *piece;
        from = to;
    }
    return true;
}

// Writes the bytes of compact text to out with CR LF for every break; returns the end of what it wrote.
char* copyWithFileBreaks(QByteArrayView utf8, char* out) {
    for (qsizetype from = 0; from < utf8.size();) {
        const auto* lineFeed = static_cast<const char*>(
            std::memchr(utf8.data() + from, '\n', static_cast<std::size_t>(utf8.size() - from)));
        const qsizetype to = lineFeed ? lineFeed - utf8.data() : utf8.size();
        std::memcpy(out, utf8.data() + from, static_cast<std::size_t>(to - from));
        out += to - from;
        if (lineFeed) {
            *out++ = '\r';
            *out++ = '\n';
        }
        from = to + 1;
    }
    return out;
}

// The UTF-8 file of compact text is its own bytes with CR LF for every break.
QByteArray utf8WithFileBreaks(QByteArrayView utf8) {
    QByteArray bytes(utf8.size() + utf8.count('\n'), Qt::Uninitialized);
    copyWithFileBreaks(utf8, bytes.data());
    return bytes;
}

// The UTF-8 file of stored runs, compact ones copied as they are and UTF-16 ones encoded through the
// compact form; none where a UTF-16 run holds a unit that the compact form does not.
std::optional<QByteArray> utf8OfSpans(const std::vector<PaneTextSpan>& spans, std::string& scratch) {
    qsizetype room = 0;
    for (const PaneTextSpan& span : spans)
        room += span.isUtf8 ? span.utf8.size() + span.utf8.count('\n') : 4 * span.utf16.size();
    QByteArray bytes(room, Qt::Uninitialized);
    char* out = bytes.data();
    for (const PaneTextSpan& span : spans) {
        if (span.isUtf8) {
            out = copyWithFileBreaks(span.utf8, out);
            continue;
        }
        scratch.resize(3 * static_cast<std::size_t>(span.utf16.size()));
        const CompactEncoding done = encodeCompactUtf8(span.utf16.utf16(), span.utf16.size(), scratch.data());
        if (done.units != span.utf16.size())
            return std::nullopt;
        out = copyWithFileBreaks(QByteArrayView(scratch.data(), done.bytes), out);
    }
    bytes.resize(out - bytes.constData());
    return bytes;
}

} // namespace

CompactText paneTextOfBytes(QByteArrayView bytes, const CodePage& codePage, PaneCapacity capacity,
                            qsizetype pieceBytes) {
    PaneTextBuilder builder(codePage, capacity);
    qsizetype done = 0;
    codePage.decodeInPieces(
        [&](char* buffer, qsizetype size) {
            const qsizetype n = std::min(size, bytes.size() - done);
            // An empty text has no data at all, and memcpy must not be handed a null pointer.
            if (n > 0)
                std::memcpy(buffer, bytes.data() + done, static_cast<std::size_t>(n));
            done += n;
            return n;
        },
        [&](std::u16string_view piece) { builder.append(piece); }, pieceBytes);
    return builder.take();
}

namespace {

// No code page takes more than four bytes for a UTF-16 unit, bar UTF-32's eight for a CR LF: beyond
// that the file cannot fit, and a device that never ends is read no further.
qint64 maxFileBytes(const CodePage& codePage, PaneCapacity capacity) {
    return capacity.units * std::max<qint64>(4, codePage.encode(QStringView(kFileBreak)).size());
}

CompactText paneTextOfReader(FileReader& reader, const CodePage& codePage, PaneCapacity capacity,
                             qsizetype pieceBytes) {
    const qint64 maxBytes = maxFileBytes(codePage, capacity);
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

// The code unit after which a piece may end: the line feed, or the CR where the code page has no
// line feed; none where only decoding the whole text finds lines.
const QByteArray* cutUnit(const CodePage& codePage) {
    const LineBreakUnits* units = codePage.lineBreakUnits();
    if (!units)
        return nullptr;
    if (!units->lf.isEmpty())
        return &units->lf;
    return units->cr.isEmpty() ? nullptr : &units->cr;
}

// The ends of pieces of about pieceBytes each, every one just after a line break in whole code units
// from the start: the code page's break units are never part of another sequence, so no character
// and no CR LF is cut, and each piece decodes alone as it does within the whole.
std::vector<qsizetype> pieceEnds(QByteArrayView bytes, const QByteArray& cut, int unitBytes,
                                 qsizetype pieceBytes) {
    std::vector<qsizetype> ends;
    const qsizetype size = bytes.size();
    pieceBytes = std::max<qsizetype>(pieceBytes, unitBytes);
    for (qsizetype from = 0; from < size;) {
        qsizetype at = from + pieceBytes;
        at -= at % unitBytes;
        qsizetype end = size;
        if (unitBytes == 1) {
            if (at < size)
                if (const auto* found = static_cast<const char*>(
                        std::memchr(bytes.data() + at, cut[0], static_cast<std::size_t>(size - at))))
                    end = found - bytes.data() + 1;
        } else {
            for (; at + unitBytes <= size; at += unitBytes)
                if (std::memcmp(bytes.data() + at, cut.constData(), static_cast<std::size_t>(unitBytes)) ==
                    0) {
                    end = at + unitBytes;
                    break;
                }
        }
        ends.push_back(end);
        from = end;
    }
    return ends;
}

} // namespace

CompactText paneTextOfFile(const FileName& name, const CodePage& codePage, PaneCapacity capacity,
                           qsizetype pieceBytes) {
    FileReader reader(name, FifoWithoutWriter::ReadAsEmpty);
    return paneTextOfReader(reader, codePage, capacity, pieceBytes);
}

namespace {

// The converters keep state between calls: one copy of the code page for each thread, and one buffer
// of decoded text, whose memory is touched once rather than once a piece.
struct Decoder {
    CodePage codePage;
    std::u16string text;
};

Decoder& decoderOfThisThread(std::vector<std::unique_ptr<Decoder>>& decoders, const CodePage& codePage) {
    std::unique_ptr<Decoder>& slot = decoders[threadSlot()];
    if (!slot)
        slot = std::make_unique<Decoder>(Decoder{codePage, {}});
    return *slot;
}

struct DecodedPiece {
    CompactText text;
    PaneCapacity used;
};

// The pane text of a piece of UTF-8 found without decoding it, where it is compact as decodedPiece
// would make it: every character of one to three bytes, none of the document separators, and the
// form taking no more room than decodedPiece allows. The bytes are the text then, every CR LF and
// CR made a break; owner's, not copied, when it has no CR. None where the piece needs decoding.
std::optional<DecodedPiece> compactUtf8Piece(QByteArrayView piece, const QByteArray* owner,
                                             PaneCapacity capacity) {
    const auto* const data = reinterpret_cast<const unsigned char*>(piece.constData());
    const qsizetype size = piece.size();
    // Qt's fromUtf8 drops a byte-order mark at the start of compact text: a piece that begins with
    // one is left to the decoder, which has always been given it.
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        return std::nullopt;
    qsizetype units = 0;
    qsizetype lines = 0;
    qsizetype crs = 0;
    for (qsizetype i = 0; i < size;) {
#ifdef __SSE2__
        // Mostly ASCII: sixteen bytes a step.
        const __m128i lineFeed = _mm_set1_epi8('\n');
        const __m128i carriageReturn = _mm_set1_epi8('\r');
        while (i + 16 <= size) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            if (_mm_movemask_epi8(bytes) != 0)
                break;
            // A break or two in sixteen bytes at most: counted bit by bit, with no popcount call.
            for (unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeed))); mask != 0;
                 mask &= mask - 1)
                ++lines;
            for (unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, carriageReturn)));
                 mask != 0; mask &= mask - 1)
                ++crs;
            units += 16;
            i += 16;
        }
        if (i == size)
            break;
#endif
        const unsigned char b = data[i];
        ++units;
        if (b < 0x80) {
            lines += b == '\n';
            crs += b == '\r';
            ++i;
            continue;
        }
        const auto continues = [&](qsizetype at) { return at < size && (data[at] & 0xC0) == 0x80; };
        if (b >= 0xC2 && b < 0xE0 && continues(i + 1)) {
            i += 2;
            continue;
        }
        // Overlong forms, surrogates, four-byte characters and stray bytes are for the decoder.
        if (b < 0xE0 || b >= 0xF0 || !continues(i + 1) || !continues(i + 2) ||
            (b == 0xE0 && data[i + 1] < 0xA0) || (b == 0xED && data[i + 1] >= 0xA0))
            return std::nullopt;
        const char32_t c =
            char32_t(b & 0x0F) << 12 | char32_t(data[i + 1] & 0x3F) << 6 | (data[i + 2] & 0x3F);
        if (std::find(kDocumentSeparators.begin(), kDocumentSeparators.end(), c) != kDocumentSeparators.end())
            return std::nullopt;
        i += 3;
    }
    if (!PaneTextBuilder::likelyCompact(size, 1, units))
        return std::nullopt;
    QByteArray text;
    if (crs == 0) {
        text = owner ? *owner : piece.toByteArray();
    } else {
        // A CR LF is the break of its LF, already counted; a CR alone is a break of its own.
        text = QByteArray(size, Qt::Uninitialized);
        char* out = text.data();
        for (qsizetype i = 0; i < size; ++i) {
            if (data[i] != '\r') {
                *out++ = char(data[i]);
            } else if (i + 1 < size && data[i + 1] == '\n') {
                --units;
            } else {
                *out++ = '\n';
                ++lines;
            }
        }
        text.resize(out - text.constData());
    }
    if (2 * text.size() > 3 * units)
        return std::nullopt;
    if (units > capacity.units || lines >= capacity.lines)
        exceedsCapacity();
    return DecodedPiece{CompactText::fromCompactUtf8(std::move(text)), {units, lines}};
}

// The pane text of a piece of bytes cut just after a line break, which decodes alone as within the whole.
DecodedPiece decodedPiece(Decoder& decoder, QByteArrayView piece, PaneCapacity capacity) {
    decoder.text.clear();
    decoder.codePage.decodeAppend({piece.data(), static_cast<std::size_t>(piece.size())}, decoder.text);
    PaneTextBuilder builder(decoder.codePage, capacity);
    if (PaneTextBuilder::likelyCompact(piece.size(), decoder.codePage.codeUnitBytes(),
                                       static_cast<qsizetype>(decoder.text.size())))
        builder.reserve(piece.size());
    else
        builder.startWide(static_cast<qsizetype>(decoder.text.size()));
    builder.append(decoder.text);
    const PaneCapacity used{builder.units(), builder.lines()};
    return {builder.take(), used};
}

void addUsed(PaneCapacity& total, PaneCapacity used, PaneCapacity capacity) {
    total.units += used.units;
    total.lines += used.lines;
    if (total.units > capacity.units || total.lines >= capacity.lines)
        exceedsCapacity();
}

// Where the last piece read may end: just after its last break unit in whole code units from its
// start (which is such a place), or 0 where it holds none.
std::size_t lastCut(const QByteArray& bytes, const QByteArray& cut, int unitBytes) {
    if (unitBytes == 1) {
        const void* found = ::memrchr(bytes.data(), cut[0], static_cast<std::size_t>(bytes.size()));
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1 : 0;
    }
    const auto unit = static_cast<std::size_t>(unitBytes);
    for (std::size_t at = static_cast<std::size_t>(bytes.size()) / unit * unit; at >= unit; at -= unit)
        if (std::memcmp(bytes.data() + at - unit, cut.constData(), unit) == 0)
            return at;
    return 0;
}

} // namespace

std::vector<CompactText> paneTextPiecesOfBytes(QByteArrayView bytes, const CodePage& codePage,
                                               PaneCapacity capacity, qsizetype pieceBytes) {
    const QByteArray* cut = cutUnit(codePage);
    if (!cut)
        return {paneTextOfBytes(bytes, codePage, capacity)};
    const std::vector<qsizetype> ends = pieceEnds(bytes, *cut, codePage.codeUnitBytes(), pieceBytes);
    std::vector<DecodedPiece> decoded(ends.size());
    withThreads(0, [&] {
        std::vector<std::unique_ptr<Decoder>> decoders(workerThreads());
        forEachPiece(ends.size(), [&](std::size_t k) {
            const qsizetype from = k == 0 ? 0 : ends[k - 1];
            const QByteArrayView piece = bytes.sliced(from, ends[k] - from);
            std::optional<DecodedPiece> compact;
            if (codePage.hasUtf8FastPath())
                compact = compactUtf8Piece(piece, nullptr, capacity);
            decoded[k] = compact ? std::move(*compact)
                                 : decodedPiece(decoderOfThisThread(decoders, codePage), piece, capacity);
        });
    });
    std::vector<CompactText> pieces;
    pieces.reserve(decoded.size());
    PaneCapacity total;
    for (DecodedPiece& piece : decoded) {
        addUsed(total, piece.used, capacity);
        pieces.push_back(std::move(piece.text));
    }
    return pieces;
}

namespace {

// Joins consecutive pieces of one form as they come, so that the text is held once, in as many
// buffers as its form changes, and each piece is let go of as soon as it is joined. A buffer is
// first made as large as the rest of the file can need, which costs address space only until it is
// written, and given back its unwritten end when the form changes or the file ends.
class PieceJoiner {
public:
    // bytesAfter: what is left of the file after the piece, which never gives more units than bytes,
    // nor UTF-8 more compact bytes.
    void add(const CompactText& piece, qint64 bytesAfter) {
        const Form form = piece.isUtf8() ? Form::Compact : Form::Wide;
        if (form != m_form)
            flush();
        if (form == Form::Compact) {
            if (m_form == Form::None) {
                m_utf8.reserve(static_cast<qsizetype>(bytesAfter) + piece.utf8().size());
                adviseHugePages(m_utf8.constData(), static_cast<std::size_t>(m_utf8.capacity()));
            }
            m_utf8.append(piece.utf8());
        } else {
            if (m_form == Form::None) {
                m_utf16.reserve(static_cast<qsizetype>(bytesAfter) + piece.utf16().size());
                adviseHugePages(m_utf16.constData(), static_cast<std::size_t>(m_utf16.capacity()) * 2);
            }
            m_utf16.append(piece.utf16());
        }
        m_form = form;
    }

    std::vector<CompactText> take() {
        flush();
        return std::move(m_texts);
    }

private:
    enum class Form { None, Compact, Wide };

    void flush() {
        if (m_form == Form::Compact) {
            m_utf8.squeeze();
            m_texts.push_back(CompactText::fromCompactUtf8(std::exchange(m_utf8, {})));
        } else if (m_form == Form::Wide) {
            m_utf16.squeeze();
            m_texts.push_back(CompactText(std::exchange(m_utf16, {})));
        }
        m_form = Form::None;
    }

    std::vector<CompactText> m_texts;
    QByteArray m_utf8;
    QString m_utf16;
    Form m_form = Form::None;
};

// A piece of a file on its way through Open's pipeline, or why it has none. Nothing is thrown inside
// the pipeline: the pieces in flight when it is cancelled would never be destroyed.
struct FilePiece {
    QByteArray bytes;
    qint64 end = 0; ///< the offset in the file just past the piece
    DecodedPiece decoded;
    std::exception_ptr failure;
};

} // namespace

std::vector<CompactText> paneTextPiecesOfFile(const FileName& name, const CodePage& codePage,
                                              PaneCapacity capacity, qsizetype pieceBytes) {
    FileReader reader(name, FifoWithoutWriter::ReadAsEmpty);
    const QByteArray* cut = cutUnit(codePage);
    if (reader.regularSize() < 0 || !cut)
        return {paneTextOfReader(reader, codePage, capacity, CodePage::kDecodePiece)};
    const qint64 maxBytes = maxFileBytes(codePage, capacity);
    if (reader.regularSize() > maxBytes)
        exceedsCapacity();
    const int unitBytes = codePage.codeUnitBytes();
    pieceBytes = std::max<qsizetype>(pieceBytes, unitBytes);
    // The file is read in order, a piece at a time, while the pieces before are decoded on the other
    // threads: it is never held whole, and no character is cut, as each piece ends after a break.
    // Held as QByteArray, never zeroed before it is read into, and taken as it is where the bytes
    // are the compact text.
    QByteArray carried;
    bool atEnd = false;
    qint64 done = 0;
    const auto readPiece = [&](QByteArray& piece) {
        for (qsizetype want = pieceBytes;; want += pieceBytes) {
            while (!atEnd && piece.size() < want) {
                const qsizetype size = piece.size();
                piece.resize(want);
                const qsizetype n = reader.read(piece.data() + size, want - size);
                piece.resize(size + n);
                atEnd = n == 0;
                if ((done += n) > maxBytes)
                    exceedsCapacity();
            }
            if (atEnd)
                return;
            // A line longer than a piece makes the piece longer.
            if (const auto end = static_cast<qsizetype>(lastCut(piece, *cut, unitBytes)); end > 0) {
                carried = piece.sliced(end);
                piece.truncate(end);
                return;
            }
        }
    };
    PieceJoiner joined;
    PaneCapacity total;
    std::exception_ptr failure;
    std::atomic<bool> stopped = false;
    withThreads(0, [&] {
        std::vector<std::unique_ptr<Decoder>> decoders(workerThreads());
        tbb::parallel_pipeline(
            2 * std::size_t(workerThreads()),
            tbb::make_filter<void, FilePiece>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control&
                                                                                         control) {
                FilePiece piece;
                if (stopped || (atEnd && carried.isEmpty())) {
                    control.stop();
                    return piece;
                }
                piece.bytes = std::exchange(carried, {});
                try {
                    readPiece(piece.bytes);
                    piece.end = done - carried.size();
                } catch (...) {
                    piece.failure = std::current_exception();
                    stopped = true;
                }
                return piece;
            }) & tbb::make_filter<FilePiece, FilePiece>(tbb::filter_mode::parallel, [&](FilePiece piece) {
                if (stopped || piece.failure)
                    return piece;
                try {
                    std::optional<DecodedPiece> compact;
                    if (codePage.hasUtf8FastPath())
                        compact = compactUtf8Piece(piece.bytes, &piece.bytes, capacity);
                    piece.decoded = compact ? std::move(*compact)
                                            : decodedPiece(decoderOfThisThread(decoders, codePage),
                                                           QByteArrayView(piece.bytes), capacity);
                } catch (...) {
                    piece.failure = std::current_exception();
                }
                piece.bytes = QByteArray();
                return piece;
            }) & tbb::make_filter<FilePiece, void>(tbb::filter_mode::serial_in_order, [&](FilePiece piece) {
                if (failure)
                    return;
                try {
                    if (piece.failure)
                        std::rethrow_exception(piece.failure);
                    addUsed(total, piece.decoded.used, capacity);
                    joined.add(piece.decoded.text, std::max<qint64>(0, reader.regularSize() - piece.end));
                } catch (...) {
                    failure = std::current_exception();
                    stopped = true;
                }
            }));
    });
    if (failure)
        std::rethrow_exception(failure);
    return joined.take();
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

std::variant<QByteArray, Unrepresentable> fileBytesOfPaneText(const CompactText& text,
                                                              const CodePage& codePage) {
    if (!text.isUtf8())
        return fileBytesOfPaneText(QStringView(text.utf16()), codePage);
    // Compact text holds no lone surrogate: UTF-8 takes every character of it.
    if (codePage.hasUtf8FastPath())
        return utf8WithFileBreaks(text.utf8());
    QByteArray bytes;
    const bool whole =
        encodeInPieces(text.utf8(), bytes, [&](const QString& piece) -> std::optional<QByteArray> {
            auto encoded = fileBytesOfPaneText(QStringView(piece), codePage);
            if (auto* pieceBytes = std::get_if<QByteArray>(&encoded))
                return std::move(*pieceBytes);
            return std::nullopt;
        });
    if (whole)
        return bytes;
    // A character that does not fit is found again in the whole text, with its offset and line
    // there; that is rare, and followed by a question to the user.
    bytes = QByteArray();
    return fileBytesOfPaneText(QStringView(text.toString()), codePage);
}

QByteArray fileBytesOfPaneTextSubstituted(const CompactText& text, const CodePage& codePage) {
    if (!text.isUtf8())
        return fileBytesOfPaneTextSubstituted(QStringView(text.utf16()), codePage);
    if (codePage.hasUtf8FastPath())
        return utf8WithFileBreaks(text.utf8());
    QByteArray bytes;
    encodeInPieces(text.utf8(), bytes, [&](const QString& piece) -> std::optional<QByteArray> {
        return fileBytesOfPaneTextSubstituted(QStringView(piece), codePage);
    });
    return bytes;
}

namespace {

struct PieceRange {
    qsizetype start = 0;
    qsizetype end = 0;
};

// A piece's bytes, or why it has none. Nothing is thrown inside the pipeline: the pieces in flight
// when it is cancelled would never be destroyed.
struct EncodedPiece {
    qsizetype start = 0;
    QByteArray bytes;
    std::optional<Unrepresentable> unrepresentable;
    std::exception_ptr failure;
};

// Thrown through the writing so that the file is left as it was.
struct StoppedAt {
    Unrepresentable character;
};

} // namespace

std::optional<Unrepresentable> writePaneTextFile(const FileName& name, const PaneTextRanges& text,
                                                 const CodePage& codePage, bool substitute,
                                                 qsizetype pieceUnits) {
    pieceUnits = std::max<qsizetype>(pieceUnits, 1);
    // One copy of the code page for each thread: the converters keep state between calls.
    std::vector<std::unique_ptr<CodePage>> encoders;
    std::vector<std::string> scratches;
    std::atomic<bool> stopped = false;
    const auto nextPiece = [&](qsizetype from) -> PieceRange {
        const qsizetype at = from + pieceUnits;
        if (at >= text.length)
            return {from, text.length};
        // Cut after a break: pieces are whole lines, whose bytes do not depend on what stands around them.
        const qsizetype next = text.lineStart(text.lineOf(at) + 1);
        return {from, next > at ? next : text.length};
    };
    const auto encodePiece = [&](PieceRange range) {
        EncodedPiece piece{range.start, {}, {}, {}};
        if (stopped)
            return piece;
        try {
            // The compact runs are already the file's UTF-8 but for the breaks: nothing is widened,
            // and no converter is made.
            if (codePage.hasUtf8FastPath() && text.spans)
                if (std::optional<QByteArray> bytes =
                        utf8OfSpans(text.spans(range.start, range.end), scratches[threadSlot()])) {
                    piece.bytes = std::move(*bytes);
                    return piece;
                }
            std::unique_ptr<CodePage>& slot = encoders[threadSlot()];
            if (!slot)
                slot = std::make_unique<CodePage>(codePage);
            const CodePage& encoder = *slot;
            const QString units = text.text(range.start, range.end);
            if (encoder.hasUtf8FastPath()) {
                // Text the compact form holds is its own UTF-8: ICU's converter is not needed for it.
                QByteArray utf8(3 * units.size(), Qt::Uninitialized);
                const CompactEncoding done = encodeCompactUtf8(
                    reinterpret_cast<const char16_t*>(units.utf16()), units.size(), utf8.data());
                if (done.units == units.size()) {
                    piece.bytes = utf8WithFileBreaks(QByteArrayView(utf8).first(done.bytes));
                    return piece;
                }
            }
            if (substitute) {
                piece.bytes = fileBytesOfPaneTextSubstituted(QStringView(units), encoder);
                return piece;
            }
            auto encoded = fileBytesOfPaneText(QStringView(units), encoder);
            if (auto* bytes = std::get_if<QByteArray>(&encoded))
                piece.bytes = std::move(*bytes);
            else
                piece.unrepresentable = std::get<Unrepresentable>(encoded);
        } catch (...) {
            piece.failure = std::current_exception();
        }
        return piece;
    };
    std::exception_ptr failure;
    std::optional<Unrepresentable> unrepresentable;
    const auto writePiece = [&](const EncodedPiece& piece, const FileSink& sink) {
        if (stopped)
            return;
        if (piece.failure || piece.unrepresentable) {
            stopped = true;
            failure = piece.failure;
            if (piece.unrepresentable) {
                unrepresentable = piece.unrepresentable;
                unrepresentable->position += piece.start;
                unrepresentable->line += text.lineOf(piece.start);
            }
            return;
        }
        sink(piece.bytes.constData(), static_cast<std::size_t>(piece.bytes.size()));
    };
    try {
        writeFile(name, [&](const FileSink& sink) {
            qsizetype next = 0;
            withThreads(0, [&] {
                encoders.resize(workerThreads());
                scratches.resize(workerThreads());
                // A piece in flight for each thread and one being written: the encoded file is never
                // held whole, and Save adds next to nothing to the window's memory. Compact runs are
                // copied faster than the file takes them: two in flight keep the writing busy.
                const bool copied = codePage.hasUtf8FastPath() && text.spans;
                tbb::parallel_pipeline(
                    copied ? std::min<std::size_t>(3, std::size_t(workerThreads()) + 1)
                           : std::size_t(workerThreads()) + 1,
                    tbb::make_filter<void, PieceRange>(tbb::filter_mode::serial_in_order,
                                                       [&](tbb::flow_control& control) {
                                                           if (stopped || next >= text.length) {
                                                               control.stop();
                                                               return PieceRange{};
                                                           }
                                                           const PieceRange range = nextPiece(next);
                                                           next = range.end;
                                                           return range;
                                                       }) &
                        tbb::make_filter<PieceRange, EncodedPiece>(tbb::filter_mode::parallel, encodePiece) &
                        tbb::make_filter<EncodedPiece, void>(
                            tbb::filter_mode::serial_in_order,
                            [&](const EncodedPiece& piece) { writePiece(piece, sink); }));
            });
            if (failure)
                std::rethrow_exception(failure);
            if (unrepresentable)
                throw StoppedAt{*unrepresentable};
        });
    } catch (const StoppedAt& stop) {
        return stop.character;
    }
    return std::nullopt;
}

CompactText distinctPaneLines(const CompactText& text, const CodePage& codePage,
                              const LineCollator& collator) {
    if (!text.isUtf8())
        return CompactText(distinctPaneLines(QStringView(text.utf16()), codePage, collator));
    // The kept lines are lines of the compact bytes, so compact themselves; the byte path splits
    // them as the UTF-16 one would, as compact text holds no U+2029, and no escape of a cut unit.
    static const CodePage utf8(std::string("UTF-8"));
    return CompactText::fromCompactUtf8(distinctLines(text.utf8(), utf8, collator, "\n"));
}

std::size_t lineCount(const CompactText& text) {
    if (!text.isUtf8())
        return lineCount(QStringView(text.utf16()));
    return countLines(text.utf8().constData(), static_cast<std::size_t>(text.utf8().size()));
}

} // namespace quorin
