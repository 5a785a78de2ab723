#include "TextBuffer.h"

#include <algorithm>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorin::pane {

namespace {

// Below this an insertion goes into the shared chunk of typed text; above it, it keeps its own.
constexpr qsizetype kOwnChunkUnits = 1 << 16;

// Calls lineFeed(base + i) for each break at i in text.
template <class LineFeed> void forEachBreak(QStringView text, qsizetype base, LineFeed&& lineFeed) {
    // One pass, sixteen units a step: a search call per line costs more than the scan on short lines.
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i lineFeeds = _mm_set1_epi16('\n');
    for (; i + 16 <= size; i += 16) {
        const __m128i low =
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i)), lineFeeds);
        const __m128i high =
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8)), lineFeeds);
        for (unsigned mask = unsigned(_mm_movemask_epi8(_mm_packs_epi16(low, high))); mask != 0;
             mask &= mask - 1)
            lineFeed(base + i + __builtin_ctz(mask));
    }
#endif
    for (; i < size; ++i)
        if (units[i] == u'\n')
            lineFeed(base + i);
}

void collectBreaks(QStringView text, qsizetype base,
                   std::vector<qsizetype, quorin::LargeArrayAllocator<qsizetype>>& breaks) {
    forEachBreak(text, base, [&](qsizetype at) { breaks.push_back(at); });
}

TextPiece pieceOf(const TextChunk* chunk, qsizetype start, qsizetype length) {
    const auto first = std::lower_bound(chunk->breaks.begin(), chunk->breaks.end(), start);
    const auto last = std::lower_bound(first, chunk->breaks.end(), start + length);
    return {chunk, start, length, first - chunk->breaks.begin(), last - first};
}

QString uninitialisedText(qsizetype units) {
    QString text(units, Qt::Uninitialized);
    quorin::adviseHugePages(text.constData(), std::size_t(units) * sizeof(QChar));
    return text;
}

// Bytes that the 32-bit block offsets reach; no text the pane takes from a file comes near it.
constexpr qsizetype kMaxCompactBytes = qsizetype(UINT32_MAX);

} // namespace

TextChunk::TextChunk(QString text)
    : m_text(std::move(text))
    , m_units(m_text.size()) {
    collectBreaks(m_text, 0, breaks);
}

namespace {

// Scans the compact bytes data[from, to), which start at a unit, the first of them unit `units`:
// calls block(offset) at the byte where each unit whose index is a multiple of 64 starts and
// lineFeed(index) at each break, sixteen bytes a step (a unit starts at every byte but a
// continuation byte). Returns the units past the last.
template <class Block, class LineFeed>
qsizetype scanCompact(const char* data, qsizetype from, qsizetype to, qsizetype units, Block&& block,
                      LineFeed&& lineFeed) {
    constexpr qsizetype kBlockMask = (qsizetype(1) << TextChunk::kBlockShift) - 1;
    qsizetype i = from;
#ifdef __SSE2__
    const __m128i lineFeeds = _mm_set1_epi8('\n');
    const __m128i topBits = _mm_set1_epi8(char(0xC0));
    const __m128i continuation = _mm_set1_epi8(char(0x80));
    for (; i + 16 <= to; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const unsigned starts =
            ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, topBits), continuation))) &
            0xFFFF;
        // Without the machine's popcount instruction in the build, ASCII must not pay for a call.
        const int count = starts == 0xFFFF ? 16 : __builtin_popcount(starts);
        const qsizetype next = (units + kBlockMask) & ~kBlockMask;
        if (next < units + count) {
            unsigned rest = starts;
            for (qsizetype k = next - units; k > 0; --k)
                rest &= rest - 1;
            block(i + __builtin_ctz(rest));
        }
        for (unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeeds))); mask != 0;
             mask &= mask - 1)
            lineFeed(units + __builtin_popcount(starts & ((1u << __builtin_ctz(mask)) - 1)));
        units += count;
    }
#endif
    for (; i < to; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if ((b & 0xC0) == 0x80)
            continue;
        if ((units & kBlockMask) == 0)
            block(i);
        if (b == '\n')
            lineFeed(units);
        ++units;
    }
    return units;
}

} // namespace

TextChunk::TextChunk(QByteArray utf8)
    : TextChunk(std::move(utf8), [](std::size_t count, const std::function<void(std::size_t)>& f) {
        for (std::size_t k = 0; k < count; ++k)
            f(k);
    }) {}

TextChunk::TextChunk(QString text, const ForEachPart& forEach, qsizetype partSize)
    : m_text(std::move(text))
    , m_units(m_text.size()) {
    partSize = std::max<qsizetype>(partSize, 1);
    const qsizetype parts = (m_units + partSize - 1) / partSize;
    if (parts <= 1) {
        collectBreaks(m_text, 0, breaks);
        return;
    }
    // Each part's breaks counted on a thread of its own, then written in place: no list per part.
    const auto partOf = [&](std::size_t k) {
        const qsizetype from = qsizetype(k) * partSize;
        return QStringView(m_text).sliced(from, std::min(partSize, m_units - from));
    };
    std::vector<qsizetype> breaksBefore(std::size_t(parts) + 1, 0);
    forEach(std::size_t(parts),
            [&](std::size_t k) { forEachBreak(partOf(k), 0, [&](qsizetype) { ++breaksBefore[k + 1]; }); });
    for (std::size_t k = 0; k < std::size_t(parts); ++k)
        breaksBefore[k + 1] += breaksBefore[k];
    breaks.resize(std::size_t(breaksBefore.back()));
    forEach(std::size_t(parts), [&](std::size_t k) {
        qsizetype* out = breaks.data() + breaksBefore[k];
        forEachBreak(partOf(k), qsizetype(k) * partSize, [&](qsizetype at) { *out++ = at; });
    });
}

TextChunk::TextChunk(QByteArray utf8, const ForEachPart& forEach, qsizetype partSize) {
    if (utf8.size() > kMaxCompactBytes) {
        m_text = QString::fromUtf8(utf8);
        m_units = m_text.size();
        collectBreaks(m_text, 0, breaks);
        return;
    }
    m_utf8 = std::move(utf8);
    m_isUtf8 = true;
    const char* const data = m_utf8.constData();
    const qsizetype size = m_utf8.size();
    // Parts cut where a unit starts; a first pass counts each part's units and breaks, on all
    // threads, so that the second knows where in the whole each part's block starts and breaks go.
    partSize = std::max<qsizetype>(partSize, 1);
    std::vector<qsizetype> cuts{0};
    for (qsizetype at = partSize; at < size; at += partSize) {
        while (at < size && (static_cast<unsigned char>(data[at]) & 0xC0) == 0x80)
            ++at;
        if (at < size)
            cuts.push_back(at);
    }
    cuts.push_back(size);
    const std::size_t parts = cuts.size() - 1;
    std::vector<qsizetype> unitsBefore(parts + 1, 0);
    std::vector<qsizetype> breaksBefore(parts + 1, 0);
    if (parts > 1) {
        forEach(parts, [&](std::size_t k) {
            qsizetype lineFeeds = 0;
            unitsBefore[k + 1] = scanCompact(
                data, cuts[k], cuts[k + 1], 0, [](qsizetype) {}, [&](qsizetype) { ++lineFeeds; });
            breaksBefore[k + 1] = lineFeeds;
        });
        for (std::size_t k = 0; k < parts; ++k) {
            unitsBefore[k + 1] += unitsBefore[k];
            breaksBefore[k + 1] += breaksBefore[k];
        }
        m_units = unitsBefore[parts];
        m_blockStarts.resize(std::size_t((m_units + (qsizetype(1) << kBlockShift) - 1) >> kBlockShift));
        breaks.resize(std::size_t(breaksBefore[parts]));
    } else {
        m_blockStarts.reserve(std::size_t(size >> kBlockShift) + 1);
    }
    forEach(parts, [&](std::size_t k) {
        const qsizetype first = unitsBefore[k];
        std::uint32_t* block =
            parts > 1 ? m_blockStarts.data() + ((first + (qsizetype(1) << kBlockShift) - 1) >> kBlockShift)
                      : nullptr;
        qsizetype* lineFeed = parts > 1 ? breaks.data() + breaksBefore[k] : nullptr;
        const qsizetype units = scanCompact(
            data, cuts[k], cuts[k + 1], first,
            [&](qsizetype at) {
                if (block)
                    *block++ = std::uint32_t(at);
                else
                    m_blockStarts.push_back(std::uint32_t(at));
            },
            [&](qsizetype at) {
                if (lineFeed)
                    *lineFeed++ = at;
                else
                    breaks.push_back(at);
            });
        if (parts == 1)
            m_units = units;
    });
}

std::shared_ptr<TextChunk> TextChunk::ofText(const QString& text) {
    const qsizetype units = text.size();
    if (units > 0 && units <= kMaxCompactBytes / 3) {
        // Encoded a block at a time, so that where each block starts is known without a second pass.
        auto chunk = std::make_shared<TextChunk>();
        QByteArray utf8(3 * units, Qt::Uninitialized);
        quorin::adviseHugePages(utf8.constData(), std::size_t(utf8.size()));
        chunk->m_blockStarts.reserve(std::size_t(units >> kBlockShift) + 1);
        const auto* in = reinterpret_cast<const char16_t*>(text.utf16());
        char* const begin = utf8.data();
        char* out = begin;
        constexpr qsizetype kBlock = qsizetype(1) << kBlockShift;
        qsizetype done = 0;
        // Text whose characters are not nearly all ASCII is given up early: mostly Chinese text takes
        // more room compact, and mixed text such as log lines is encoded a unit at a time, which
        // would cost a paste of a million of them several times what the rest of it costs (Open
        // and the button make such text compact, where the time is there).
        while (done < units && (done < kOwnChunkUnits || (out - begin) - done < done / 16)) {
            chunk->m_blockStarts.push_back(std::uint32_t(out - begin));
            const qsizetype count = std::min(kBlock, units - done);
            const quorin::CompactEncoding block = quorin::encodeCompactUtf8(in + done, count, out);
            out += block.bytes;
            if (block.units != count)
                break;
            done += count;
        }
        if (done == units && (out - begin) - units < units / 16) {
            utf8.resize(out - begin);
            chunk->m_utf8 = std::move(utf8);
            chunk->m_isUtf8 = true;
            chunk->m_units = units;
            collectBreaks(text, 0, chunk->breaks);
            return chunk;
        }
    }
    return std::make_shared<TextChunk>(text);
}

qsizetype TextChunk::byteOffset(qsizetype position) const {
    if (position >= m_units)
        return m_utf8.size();
    const char* const data = m_utf8.constData();
    const char* const block = data + m_blockStarts[std::size_t(position >> kBlockShift)];
    return quorin::skipCompactUnits(block, position & ((qsizetype(1) << kBlockShift) - 1)) - data;
}

QChar TextChunk::at(qsizetype position) const {
    if (!m_isUtf8)
        return m_text.at(position);
    char16_t unit;
    quorin::decodeCompactUtf8(m_utf8.constData() + byteOffset(position), 1, &unit);
    return QChar(unit);
}

void TextChunk::copy(qsizetype position, qsizetype count, QChar* out) const {
    if (m_isUtf8)
        quorin::decodeCompactUtf8(m_utf8.constData() + byteOffset(position), count,
                                  reinterpret_cast<char16_t*>(out));
    else
        std::copy_n(m_text.constData() + position, count, out);
}

void TextChunk::append(const QString& text) {
    const qsizetype start = m_text.size();
    m_text.append(text);
    collectBreaks(text, start, breaks);
    m_units = m_text.size();
}

void TextSnapshot::finish() {
    m_pieceStarts.resize(m_pieces.size());
    m_breaksBefore.resize(m_pieces.size());
    m_length = 0;
    m_breaks = 0;
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        m_pieceStarts[i] = m_length;
        m_breaksBefore[i] = m_breaks;
        m_length += m_pieces[i].length;
        m_breaks += m_pieces[i].breakCount;
    }
}

qsizetype TextSnapshot::pieceAt(qsizetype position) const {
    const auto it = std::upper_bound(m_pieceStarts.begin(), m_pieceStarts.end(), position);
    return std::max<qsizetype>(0, (it - m_pieceStarts.begin()) - 1);
}

qsizetype TextSnapshot::breakOffset(qsizetype index) const {
    const auto it = std::upper_bound(m_breaksBefore.begin(), m_breaksBefore.end(), index);
    // The last piece whose running total does not pass the index holds the break.
    const qsizetype p = (it - m_breaksBefore.begin()) - 1;
    const TextPiece& piece = m_pieces[p];
    return m_pieceStarts[p] + piece.chunk->breaks[piece.firstBreak + index - m_breaksBefore[p]] - piece.start;
}

qsizetype TextSnapshot::lineStart(qsizetype line) const {
    return line <= 0 ? 0 : breakOffset(std::min(line, m_breaks) - 1) + 1;
}

qsizetype TextSnapshot::lineEnd(qsizetype line) const {
    return line >= m_breaks ? m_length : breakOffset(line);
}

qsizetype TextSnapshot::lineOf(qsizetype position) const {
    if (m_pieces.empty())
        return 0;
    position = std::clamp<qsizetype>(position, 0, m_length);
    const qsizetype p = pieceAt(position);
    const TextPiece& piece = m_pieces[p];
    const auto first = piece.chunk->breaks.begin() + piece.firstBreak;
    const auto before =
        std::lower_bound(first, first + piece.breakCount, piece.start + position - m_pieceStarts[p]);
    return m_breaksBefore[p] + (before - first);
}

QChar TextSnapshot::at(qsizetype position) const {
    if (position < 0 || position >= m_length)
        return {};
    const qsizetype p = pieceAt(position);
    return m_pieces[p].chunk->at(m_pieces[p].start + position - m_pieceStarts[p]);
}

QString TextSnapshot::mid(qsizetype position, qsizetype count) const {
    position = std::clamp<qsizetype>(position, 0, m_length);
    count = std::clamp<qsizetype>(count, 0, m_length - position);
    if (count == 0)
        return {};
    QString result = uninitialisedText(count);
    QChar* out = result.data();
    for (qsizetype p = pieceAt(position); count > 0; ++p) {
        const TextPiece& piece = m_pieces[p];
        const qsizetype offset = position - m_pieceStarts[p];
        const qsizetype take = std::min(count, piece.length - offset);
        piece.chunk->copy(piece.start + offset, take, out);
        out += take;
        position += take;
        count -= take;
    }
    return result;
}

const TextChunk* TextSnapshot::wholeChunk() const {
    if (m_pieces.size() == 1 && m_pieces[0].start == 0 && m_pieces[0].length == m_pieces[0].chunk->size())
        return m_pieces[0].chunk;
    return nullptr;
}

QString TextSnapshot::toString() const {
    if (const TextChunk* whole = wholeChunk())
        return whole->isUtf8() ? QString::fromUtf8(whole->utf8()) : whole->utf16();
    return mid(0, m_length);
}

quorin::CompactText TextSnapshot::compact() const {
    if (const TextChunk* whole = wholeChunk())
        return whole->isUtf8() ? quorin::CompactText::fromCompactUtf8(whole->utf8())
                               : quorin::CompactText(whole->utf16());
    if (std::none_of(m_pieces.begin(), m_pieces.end(),
                     [](const TextPiece& piece) { return piece.chunk->isUtf8(); }))
        return quorin::CompactText(toString());
    // Compact pieces are copied as they are, typed text encoded; a unit that the compact form does
    // not hold leaves it all to UTF-16.
    qsizetype room = 0;
    for (const TextPiece& piece : m_pieces)
        room += piece.chunk->isUtf8() ? piece.chunk->byteOffset(piece.start + piece.length) -
                                            piece.chunk->byteOffset(piece.start)
                                      : 3 * piece.length;
    QByteArray utf8(room, Qt::Uninitialized);
    char* out = utf8.data();
    for (const TextPiece& piece : m_pieces) {
        if (piece.chunk->isUtf8()) {
            const qsizetype from = piece.chunk->byteOffset(piece.start);
            const qsizetype to = piece.chunk->byteOffset(piece.start + piece.length);
            out = std::copy_n(piece.chunk->utf8().constData() + from, to - from, out);
            continue;
        }
        const quorin::CompactEncoding done = quorin::encodeCompactUtf8(
            reinterpret_cast<const char16_t*>(piece.chunk->utf16().utf16()) + piece.start, piece.length, out);
        if (done.units != piece.length)
            return quorin::CompactText(toString());
        out += done.bytes;
    }
    utf8.resize(out - utf8.constData());
    return quorin::CompactText::fromCompactUtf8(std::move(utf8));
}

std::pair<qsizetype, qsizetype> TextSnapshot::sharedEnds(const TextSnapshot& other) const {
    // An edit splits the pieces around it and leaves the rest as they were: the pieces that stay the
    // same from either end are the same text.
    const auto same = [](const TextPiece& a, const TextPiece& b) { return a.chunk == b.chunk; };
    qsizetype prefix = 0;
    size_t p = 0;
    for (; p < m_pieces.size() && p < other.m_pieces.size(); ++p) {
        const TextPiece& a = m_pieces[p];
        const TextPiece& b = other.m_pieces[p];
        if (!same(a, b) || a.start != b.start)
            break;
        prefix += std::min(a.length, b.length);
        if (a.length != b.length)
            break;
    }
    const qsizetype shorter = std::min(m_length, other.m_length);
    prefix = std::min(prefix, shorter);
    qsizetype suffix = 0;
    for (size_t q = 1; q <= m_pieces.size() && q <= other.m_pieces.size(); ++q) {
        const TextPiece& a = m_pieces[m_pieces.size() - q];
        const TextPiece& b = other.m_pieces[other.m_pieces.size() - q];
        if (!same(a, b) || a.start + a.length != b.start + b.length)
            break;
        suffix += std::min(a.length, b.length);
        if (a.length != b.length)
            break;
    }
    return {prefix, std::min(suffix, shorter - prefix)};
}

TextBuffer::TextBuffer()
    : m_added(std::make_shared<TextChunk>())
    , m_current(std::make_shared<TextSnapshot>()) {}

void TextBuffer::reset(QString text) {
    take({std::make_shared<TextChunk>(std::move(text))});
}

void TextBuffer::reset(quorin::CompactText text) {
    if (text.isUtf8())
        take({std::make_shared<TextChunk>(QByteArray(text.utf8()))});
    else
        take({std::make_shared<TextChunk>(QString(text.utf16()))});
}

void TextBuffer::reset(std::vector<std::shared_ptr<TextChunk>> chunks) {
    take(std::move(chunks));
}

void TextBuffer::take(std::vector<std::shared_ptr<TextChunk>> chunks) {
    auto snapshot = std::make_shared<TextSnapshot>();
    for (std::shared_ptr<TextChunk>& chunk : chunks) {
        if (chunk->size() > 0)
            snapshot->m_pieces.push_back({chunk.get(), 0, chunk->size(), 0, qsizetype(chunk->breaks.size())});
        snapshot->m_owners.push_back(std::move(chunk));
    }
    snapshot->finish();
    m_current = std::move(snapshot);
    // Snapshots held for undo keep the typed text they point into; the next edits start afresh.
    m_added = std::make_shared<TextChunk>();
}

void TextBuffer::replace(qsizetype position, qsizetype removed, const QString& inserted) {
    const TextSnapshot& old = *m_current;
    position = std::clamp<qsizetype>(position, 0, old.m_length);
    removed = std::clamp<qsizetype>(removed, 0, old.m_length - position);
    if (removed == 0 && inserted.isEmpty())
        return;

    auto fresh = std::make_shared<TextSnapshot>();
    fresh->m_owners = old.m_owners;
    if (std::find(fresh->m_owners.begin(), fresh->m_owners.end(), m_added) == fresh->m_owners.end())
        fresh->m_owners.push_back(m_added);
    std::vector<TextPiece>& pieces = fresh->m_pieces;
    pieces.reserve(old.m_pieces.size() + 2);

    size_t p = 0;
    for (; p < old.m_pieces.size() && old.m_pieceStarts[p] + old.m_pieces[p].length <= position; ++p)
        pieces.push_back(old.m_pieces[p]);
    if (p < old.m_pieces.size() && old.m_pieceStarts[p] < position) {
        const TextPiece& split = old.m_pieces[p];
        pieces.push_back(pieceOf(split.chunk, split.start, position - old.m_pieceStarts[p]));
    }

    if (inserted.size() >= kOwnChunkUnits) {
        // Compact or shared, never copied as it is; and the typing after it does not copy a large
        // text to grow it.
        std::shared_ptr<TextChunk> own = TextChunk::ofText(inserted);
        pieces.push_back({own.get(), 0, own->size(), 0, qsizetype(own->breaks.size())});
        fresh->m_owners.push_back(std::move(own));
    } else if (!inserted.isEmpty()) {
        const qsizetype start = m_added->size();
        m_added->append(inserted);
        TextPiece piece = pieceOf(m_added.get(), start, inserted.size());
        // Typing appends where the last insertion ended: one growing piece, not one per keystroke.
        if (!pieces.empty() && pieces.back().chunk == m_added.get() &&
            pieces.back().start + pieces.back().length == start) {
            pieces.back().length += piece.length;
            pieces.back().breakCount += piece.breakCount;
        } else {
            pieces.push_back(piece);
        }
    }

    const qsizetype end = position + removed;
    for (; p < old.m_pieces.size(); ++p) {
        const TextPiece& piece = old.m_pieces[p];
        const qsizetype pieceEnd = old.m_pieceStarts[p] + piece.length;
        if (pieceEnd <= end)
            continue;
        if (old.m_pieceStarts[p] < end) {
            const qsizetype skip = end - old.m_pieceStarts[p];
            pieces.push_back(pieceOf(piece.chunk, piece.start + skip, piece.length - skip));
        } else {
            pieces.push_back(piece);
        }
    }
    fresh->finish();
    m_current = std::move(fresh);
}

} // namespace quorin::pane
