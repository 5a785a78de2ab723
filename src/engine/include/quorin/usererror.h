#pragma once

#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QString>

namespace quorin {

/// What was being done to a file when it failed, for a front end that words failures its own way.
enum class FailedAction {
    None,            ///< the failure concerns no file
    ReadFile,        ///< opening or reading an input
    CreateFile,      ///< creating or opening a file to write
    WriteFile,       ///< writing a file, or making what was written last
    CreateTemporary, ///< making a temporary file in a directory
    WriteTemporary,
    ReadTemporary,
};

/// A failure the user must be told about; what() is the exact user-visible text in UTF-8. Where a
/// file is concerned it also carries the action, the name as it was handed over (the system's bytes;
/// the folder's for a temporary file) and the system's error number, apart from the text.
class UserError : public std::runtime_error {
public:
    explicit UserError(const QString& text)
        : std::runtime_error(text.toStdString()) {}
    UserError(const QString& text, FailedAction action, QByteArray name, int systemError)
        : std::runtime_error(text.toStdString())
        , m_action(action)
        , m_name(std::move(name))
        , m_systemError(systemError) {}

protected:
    /// For text that holds bytes as the user gave them, which need be valid in no encoding.
    explicit UserError(const std::string& bytes)
        : std::runtime_error(bytes) {}

public:
    QString text() const { return QString::fromUtf8(what()); }
    FailedAction action() const { return m_action; }
    const QByteArray& name() const { return m_name; }
    /// The errno of the failure, 0 where there is none.
    int systemError() const { return m_systemError; }

private:
    FailedAction m_action = FailedAction::None;
    QByteArray m_name;
    int m_systemError = 0;
};

} // namespace quorin
