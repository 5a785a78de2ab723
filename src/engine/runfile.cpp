/*
 * Stores runs of records in scratch files and reads them back in order. A record is a 16-byte
 * header (32-bit key length, 32-bit line length, 64-bit index), plus 8 bytes of count in counted
 * runs, followed by the key bytes and then the line bytes. RunPiece gathers records in a growing
 * memory block, and RunWriter buffers them up to 1 MiB before each write. Both drop a mark (key,
 * byte offset, records before it) about every 32 KiB, and append shifts a piece's marks onto the
 * file. RunReader decodes records in sequence, either from the start or from a mark.
 */
#include "runfile_p.h"

#include "collation_p.h"
#include "keybytes_p.h"
#include "quorin/usererror.h"
#include "sortkeys_p.h"

#include <algorithm>
#include <cstring>

namespace quorin {

namespace {

// Header sizes: 4 + 4 + 8 bytes, and 8 more when the run carries counts.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kCountedHeader = 24;
constexpr std::size_t kBuffer = std::size_t(1) << 20;
// Close enough that a range of keys merged on its own reads little of a run outside it.
constexpr std::uint64_t kMarkBytes = std::uint64_t(32) << 10;

} // namespace

struct LineFullKeys::Folder {
    LineFolder<char> fold;
};

LineFullKeys::LineFullKeys(const PrefixOrder& order)
    : m_folder(std::make_unique<Folder>(Folder{LineFolder<char>::of(order.codePage, order.collator)}))
    , m_collator(order.collator) {}

LineFullKeys::~LineFullKeys() = default;

void LineFullKeys::fold(std::string_view line, std::u16string& out) {
    m_folder->fold(line.data(), {0, line.size()}, out);
}

void LineFullKeys::keyOf(std::u16string_view folded, std::string& out) {
    out.clear();
    appendKeyOfFolded(LineCollatorAccess::collator(m_collator), folded, out);
}

// Equal keys fall back to the index, so records with equal keys keep the order of their indexes.
bool recordBefore(const Record& a, const Record& b) {
    const int c = compareKeys(a.key, b.key);
    return c != 0 ? c < 0 : a.index < b.index;
}

RunWriter::RunWriter(const std::string& directory, bool counted)
    : m_file(std::make_shared<ScratchFile>(directory))
    , m_buffer(new char[kBuffer])
    , m_capacity(kBuffer)
    , m_counted(counted) {}

namespace {

// Writes one record at at, which has recordSize bytes for it.
void formatRecord(char* at, bool counted, std::string_view key, std::uint64_t index, std::string_view line,
                  std::uint64_t count) {
    const std::size_t header = counted ? kCountedHeader : kHeader;
    const auto keyLength = static_cast<std::uint32_t>(key.size());
    const auto lineLength = static_cast<std::uint32_t>(line.size());
    std::memcpy(at, &keyLength, 4);
    std::memcpy(at + 4, &lineLength, 4);
    std::memcpy(at + 8, &index, 8);
    if (counted)
        std::memcpy(at + kHeader, &count, 8);
    // An empty view may have no data at all, which memcpy must not be given even for no bytes.
    if (!key.empty())
        std::memcpy(at + header, key.data(), key.size());
    if (!line.empty())
        std::memcpy(at + header + key.size(), line.data(), line.size());
}

std::size_t recordSize(bool counted, std::string_view key, std::string_view line) {
    return (counted ? kCountedHeader : kHeader) + key.size() + line.size();
}

} // namespace

void RunPiece::add(std::string_view key, std::uint64_t index, std::string_view line, std::uint64_t count) {
    const std::size_t at = m_size;
    // clear sets m_nextMark to 0, so the next record added gets a mark. After that, a mark goes on
    // the first record at or past 32 KiB beyond the last mark.
    if (at >= m_nextMark) {
        m_marks.push_back({std::string(key), at, m_records});
        m_nextMark = at + kMarkBytes;
    }
    const std::size_t size = recordSize(m_counted, key, line);
    if (m_capacity < at + size) {
        // Capacity at least doubles and starts at 64 KiB, so the copying stays linear overall. For
        // example, capacity 0 and a 100-byte record give 65536.
        const std::size_t capacity = std::max({2 * m_capacity, at + size, std::size_t(1) << 16});
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (at > 0)
            std::memcpy(grown.get(), m_bytes.get(), at);
        m_bytes = std::move(grown);
        m_capacity = capacity;
    }
    formatRecord(m_bytes.get() + at, m_counted, key, index, line, count);
    m_size += size;
    ++m_records;
}

void RunPiece::clear() {
    m_size = 0;
    m_marks.clear();
    m_records = 0;
    m_nextMark = 0;
}

void RunWriter::add(std::string_view key, std::uint64_t index, std::string_view line, std::uint64_t count) {
    const std::size_t size = recordSize(m_counted, key, line);
    // The flush empties the buffer before a record that does not fit. A record larger than the
    // whole buffer then gets a buffer of exactly its own size.
    if (m_used + size > m_capacity) {
        flush();
        if (size > m_capacity) {
            m_buffer.reset(new char[size]);
            m_capacity = size;
        }
    }
    // Offsets count bytes already written plus bytes buffered, so each mark holds a position in
    // the file.
    if (m_written + m_used >= m_nextMark) {
        m_marks.push_back({std::string(key), m_written + m_used, m_records});
        m_nextMark = m_written + m_used + kMarkBytes;
    }
    formatRecord(m_buffer.get() + m_used, m_counted, key, index, line, count);
    m_used += size;
    ++m_records;
}

// Flushing first places the piece after everything added before it. Its marks are shifted by what
// the file already holds: a mark at offset 0 with 0 before, on a writer with 5000 bytes and 40
// records, becomes offset 5000 with 40 before.
void RunWriter::append(const RunPiece& piece) {
    flush();
    for (const RunMark& mark : piece.m_marks)
        m_marks.push_back({mark.key, m_written + mark.offset, m_records + mark.before});
    if (piece.m_size > 0)
        m_file->write(piece.m_bytes.get(), piece.m_size);
    m_written += piece.m_size;
    m_records += piece.m_records;
    m_nextMark = m_written + kMarkBytes;
}

Run RunWriter::finish() {
    flush();
    return {std::move(m_file), m_records, m_counted, m_written,
            std::make_shared<const std::vector<RunMark>>(std::move(m_marks))};
}

void RunWriter::flush() {
    m_file->write(m_buffer.get(), m_used);
    m_written += m_used;
    m_used = 0;
}

RunReader::RunReader(const Run& run, std::size_t bufferSize)
    : m_file(run.file)
    , m_left(run.records)
    , m_header(run.counted ? kCountedHeader : kHeader) {
    m_buffer.resize(bufferSize);
}

RunReader::RunReader(const Run& run, std::size_t bufferSize, const RunMark& mark)
    : RunReader(run, bufferSize) {
    // From a mark, the records before it are dropped from the count, and reading starts at the
    // mark's byte offset.
    m_left = run.records - mark.before;
    m_offset = mark.offset;
}

// The key and line point into the reader's buffer, so they stay valid only until the next call,
// which may move or refill it.
bool RunReader::next(Record& record) {
    if (m_left == 0)
        return false;
    fill(m_header);
    std::uint32_t keyLength, lineLength;
    std::memcpy(&keyLength, m_buffer.data() + m_pos, 4);
    std::memcpy(&lineLength, m_buffer.data() + m_pos + 4, 4);
    std::memcpy(&record.index, m_buffer.data() + m_pos + 8, 8);
    record.count = 1;
    if (m_header == kCountedHeader)
        std::memcpy(&record.count, m_buffer.data() + m_pos + kHeader, 8);
    const std::size_t size = m_header + keyLength + lineLength;
    // The second fill may shift the buffer, so p is taken only after it.
    fill(size);
    const char* p = m_buffer.data() + m_pos + m_header;
    record.key = {p, keyLength};
    record.line = {p + keyLength, lineLength};
    m_pos += size;
    --m_left;
    return true;
}

void RunReader::fill(std::size_t need) {
    // Moves the unread tail to the front and grows the buffer when one record needs more room. It
    // then reads at m_offset until need bytes are present; a zero-byte read means the file ended
    // inside a record the count says is there.
    if (m_end - m_pos >= need)
        return;
    std::memmove(m_buffer.data(), m_buffer.data() + m_pos, m_end - m_pos);
    m_end -= m_pos;
    m_pos = 0;
    if (m_buffer.size() < need)
        m_buffer.resize(need);
    while (m_end < need) {
        const std::size_t got = m_file->read(m_buffer.data() + m_end, m_buffer.size() - m_end, m_offset);
        if (got == 0)
            throw UserError(QStringLiteral("A temporary file ended early"));
        m_offset += got;
        m_end += got;
    }
}

} // namespace quorin
