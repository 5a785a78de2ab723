#include "recordfilter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <QString>

#include "failuretext.h"
#include "quorin/usererror.h"
#include "refill.h"
#include "shellquote.h"

namespace quorin::cli {

namespace {

constexpr std::size_t kPiece = std::size_t(1) << 20;

// Bytes below 0x80 stand for themselves in the code pages this serves, and are never the second byte
// of a character there. Line breaks are white space too where they do not end records.
bool isAsciiSpace(char c, bool breaksToo) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || (breaksToo && (c == '\n' || c == '\r'));
}

} // namespace

RecordFilter::RecordFilter(quorin::ByteSource source, const quorin::CodePage& codePage,
                           RecordSettings settings, const JoinedInputs* origin)
    : m_source(std::move(source))
    , m_codePage(codePage)
    , m_settings(settings)
    , m_in(kPiece)
    , m_origin(origin) {
    // Unicode's white space beyond ASCII, as far as the code page holds it.
    static constexpr char16_t kSpaces[] = {0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                                           0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                           0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (const char16_t space : kSpaces) {
        const QString text(QChar{space});
        const QByteArray bytes = codePage.encode(text);
        if (!bytes.isEmpty() && codePage.decode(bytes) == text)
            m_spaces.push_back(bytes);
    }
}

std::size_t RecordFilter::read(char* buffer, std::size_t size) {
    while (m_outAt == m_out.size()) {
        m_out.clear();
        m_outAt = 0;
        if (m_ended && m_at == m_end)
            return 0;
        takeRecords();
        if (m_outAt == m_out.size() && !fill() && m_at == m_end)
            return 0;
    }
    const std::size_t count = std::min(size, m_out.size() - m_outAt);
    std::memcpy(buffer, m_out.data() + m_outAt, count);
    m_outAt += count;
    return count;
}

// Reads more after what is left of the last record; false at the end of the source.
bool RecordFilter::fill() {
    if (m_ended)
        return false;
    m_offset += m_at;
    m_ended = quorin::refill(m_in, m_at, m_end, m_source) == 0;
    return !m_ended;
}

// Moves every whole record read so far (and the last one at the end of the source) to the output.
void RecordFilter::takeRecords() {
    const char* const data = m_in.data();
    while (m_at < m_end) {
        countRecordAt(m_offset + m_at);
        std::size_t end = m_at;
        if (m_settings.zeroTerminated) {
            const void* nul = std::memchr(data + m_at, '\0', m_end - m_at);
            end = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : m_end;
        } else {
            while (end < m_end && data[end] != '\n' && data[end] != '\r')
                ++end;
        }
        std::size_t breakLength = end < m_end ? 1 : 0;
        // A CR read last may be the first half of a CR LF.
        if (!m_settings.zeroTerminated && end < m_end && data[end] == '\r') {
            if (end + 1 == m_end && !m_ended)
                return;
            if (end + 1 < m_end && data[end + 1] == '\n')
                breakLength = 2;
        }
        if (breakLength == 0 && !m_ended)
            return;
        const char* begin = data + m_at;
        const char* finish = data + end;
        if (m_settings.trim) {
            begin += trimmedStart(begin, finish);
            finish = begin + trimmedEnd(begin, finish);
        }
        const std::size_t start = m_out.size();
        m_out.append(begin, finish);
        if (m_settings.zeroTerminated) {
            for (std::size_t i = start; i < m_out.size(); ++i) {
                if (m_out[i] == '\r')
                    refuseCarriageReturn();
                if (m_out[i] == '\n')
                    m_out[i] = '\0';
            }
            if (breakLength > 0)
                m_out += '\n';
        } else {
            m_out.append(data + end, breakLength);
        }
        m_at = end + breakLength;
        ++m_recordsBefore;
    }
}

// Where the record at offset begins another input, the records before it are of the input before.
void RecordFilter::countRecordAt(std::uint64_t offset) {
    if (m_origin == nullptr || (offset >= m_input.begin && offset < m_input.end && m_input.end != UINT64_MAX))
        return;
    const JoinedInputs::Origin input = m_origin->originOf(offset);
    if (input.begin != m_input.begin || input.name != m_input.name)
        m_recordsBefore = 0;
    m_input = input;
}

void RecordFilter::refuseCarriageReturn() const {
    const std::string where =
        m_input.name ? shellQuoted(*m_input.name) + ":" + std::to_string(m_recordsBefore + 1) + ": " : "";
    throw Failure(where +
                  "a NUL-terminated record holds a carriage return, which cannot be kept apart from a line "
                  "break");
}

// How many bytes of white space the record begins with.
std::size_t RecordFilter::trimmedStart(const char* begin, const char* end) const {
    const char* p = begin;
    for (;;) {
        if (p < end && isAsciiSpace(*p, m_settings.zeroTerminated)) {
            ++p;
            continue;
        }
        // A record starts on a character, so the bytes of one of white space there are that character.
        const auto space = std::find_if(m_spaces.begin(), m_spaces.end(), [&](const QByteArray& bytes) {
            return QByteArrayView(p, end - p).startsWith(bytes);
        });
        if (space == m_spaces.end())
            return static_cast<std::size_t>(p - begin);
        p += space->size();
    }
}

// How many bytes of the record are left once the white space it ends with is gone.
std::size_t RecordFilter::trimmedEnd(const char* begin, const char* end) const {
    const char* p = end;
    for (;;) {
        if (p > begin && isAsciiSpace(p[-1], m_settings.zeroTerminated)) {
            --p;
            continue;
        }
        const auto space = std::find_if(m_spaces.begin(), m_spaces.end(), [&](const QByteArray& bytes) {
            return QByteArrayView(begin, p - begin).endsWith(bytes);
        });
        if (space == m_spaces.end())
            return static_cast<std::size_t>(p - begin);
        // Bytes that end a record may belong to a character before them only in a code page of
        // several bytes a character: there the text decides.
        const QString text = m_codePage.decode(QByteArrayView(begin, p - begin));
        if (text.isEmpty() || !text.back().isSpace())
            return static_cast<std::size_t>(p - begin);
        p -= space->size();
    }
}

quorin::ByteSink RecordFilter::sink(const quorin::ByteSink& output, RecordSettings settings) {
    if (!settings.zeroTerminated)
        return output;
    return [&output, piece = std::string()](const char* data, std::size_t size) mutable {
        piece.assign(data, size);
        for (char& c : piece) {
            if (c == '\n')
                c = '\0';
            else if (c == '\0')
                c = '\n';
        }
        output(piece.data(), piece.size());
    };
}

} // namespace quorin::cli
