#pragma once

#include <stdexcept>
#include <string>

#include <QString>

namespace quorin {

/// A failure the user must be told about; what() is the exact user-visible text in UTF-8.
class UserError : public std::runtime_error {
public:
    explicit UserError(const QString& text)
        : std::runtime_error(text.toStdString()) {}

protected:
    /// For text that holds bytes as the user gave them, which need be valid in no encoding.
    explicit UserError(const std::string& bytes)
        : std::runtime_error(bytes) {}

public:
    QString text() const { return QString::fromUtf8(what()); }
};

} // namespace quorin
