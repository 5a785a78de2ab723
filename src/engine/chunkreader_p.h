#pragma once

#include "linesplit_p.h"
#include "quorin/dedupe.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorin {

/// What a line of a chunk costs in memory beyond its bytes and its key while the chunk is worked on.
std::size_t chunkMemoryPerLine(LineOrder order);

/// Input in pieces that end at a line break and fit the memory allowed, the bytes after the last
/// break carried over to the next piece. Breaks are code units of breaks, so a piece never ends
/// within a code unit but the last, which ends where the input does.
class ChunkReader {
public:
    /// Reads from source into a buffer of about capacity bytes at first, counting in progress.
    ChunkReader(const ByteSource& source, std::size_t capacity, Progress* progress,
                const BreakUnits& breaks = {});

    const char* data() const { return m_piece.buffer.get(); }
    std::size_t size() const { return m_piece.size; }
    /// True when the input ended within the first piece.
    bool endedInFirst() const { return m_ended && m_chunks == 1; }
    /// Gives the buffers back; no piece is read after it.
    void release() {
        m_piece = {};
        m_spare = {};
    }

    /// Reads the next piece, until its memory estimate (bytes * bytesFactor + breaks * perLine) reaches
    /// budget; a line longer than that is read whole all the same. False at the end of the input.
    bool next(double bytesFactor, std::size_t perLine, std::size_t budget);
    /// Reads the next piece as next() does, into a buffer of its own, while data() stays as it is and
    /// may be read on another thread meanwhile; advance() makes it the piece data() gives.
    bool readAhead(double bytesFactor, std::size_t perLine, std::size_t budget);
    void advance();

private:
    struct Piece {
        // Left uninitialised: pages are touched only as input arrives.
        std::unique_ptr<char[]> buffer;
        std::size_t capacity = 0, size = 0, carry = 0;
    };
    static void grow(Piece& piece);

    const ByteSource& m_source;
    Piece m_piece, m_spare;
    bool m_aheadInPlace = false;
    Progress* m_progress;
    BreakUnits m_breaks;
    std::uint64_t m_read = 0, m_lineFeeds = 0;
    std::size_t m_chunks = 0;
    bool m_ended = false;
};

} // namespace quorin
