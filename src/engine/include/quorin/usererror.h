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
    QString text() const { return QString::fromUtf8(what()); }
};

} // namespace quorin
