#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>

#include "quorin/codepage.h"
#include "quorin/textfile.h"

namespace quorin::cli {

/// The file name for a name given on the command line, whose bytes need be valid in no encoding.
quorin::FileName nativeName(const std::string& name);

// The inputs one after the other, joined line to line, so that a file without a final break does
// not run into the next.
class JoinedInputs {
public:
    /// Reads the named inputs, "-" for standard input, as bytes of codePage.
    JoinedInputs(const std::vector<std::string>& names, const quorin::CodePage& codePage);

    /// Up to size bytes of the inputs into buffer, 0 at the end of the last; throws UserError.
    std::size_t read(char* buffer, std::size_t size);

private:
    void open(const std::string& name);
    static std::size_t readStandardInput(char* buffer, std::size_t size);

    const std::vector<std::string>& m_names;
    const QByteArray m_lf, m_cr;
    std::size_t m_next = 0;
    std::unique_ptr<quorin::FileReader> m_file;
    bool m_open = false;
    QByteArray m_tail;
};

} // namespace quorin::cli
