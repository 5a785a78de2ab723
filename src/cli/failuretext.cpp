/*
 * Turns a UserError into the line the terminal shows: a fixed phrase for each file action, the
 * name quoted for the shell, and the system's reason for its error number; any other error keeps
 * its own text.
 */
#include "failuretext.h"

#include <cstring>
#include <string_view>

#include "shellquote.h"

namespace quorin::cli {

std::string failureText(const quorin::UserError& error) {
    const std::string name(error.name().constData(), static_cast<std::size_t>(error.name().size()));
    // An error number of 0 gives an empty reason after the final ": ".
    const std::string reason = error.systemError() != 0 ? std::strerror(error.systemError()) : "";
    switch (error.action()) {
    case quorin::FailedAction::None:
        break;
    case quorin::FailedAction::ReadFile:
        return "cannot read: " + shellQuoted(name, false) + ": " + reason;
    case quorin::FailedAction::CreateFile:
        return "open failed: " + shellQuoted(name, false) + ": " + reason;
    case quorin::FailedAction::WriteFile:
        return "write failed: " + shellQuoted(name, false) + ": " + reason;
    case quorin::FailedAction::CreateTemporary:
        return "cannot create temporary file in " + shellQuoted(name, true) + ": " + reason;
    case quorin::FailedAction::WriteTemporary:
        return "cannot write temporary file in " + shellQuoted(name, true) + ": " + reason;
    case quorin::FailedAction::ReadTemporary:
        return "cannot read temporary file in " + shellQuoted(name, true) + ": " + reason;
    }
    // Reached for FailedAction::None, and for any action without a case above.
    return error.what();
}

} // namespace quorin::cli
