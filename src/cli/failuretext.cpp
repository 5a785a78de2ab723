#include "failuretext.h"

#include <cstring>
#include <string_view>

namespace quorin::cli {

namespace {

// A name as a shell would take it back: as it is where nothing in it needs quoting, else in single
// quotes (a quote inside closed, escaped and reopened).
std::string shellQuoted(std::string_view name, bool always) {
    static constexpr std::string_view plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                              "_./-+,:@%=^";
    bool needed = always || name.empty();
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x80 && plain.find(c) == std::string_view::npos)
            needed = true;
    }
    if (!needed)
        return std::string(name);
    std::string quoted = "'";
    for (const char c : name) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace

std::string failureText(const quorin::UserError& error) {
    const std::string name(error.name().constData(), static_cast<std::size_t>(error.name().size()));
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
    return error.what();
}

} // namespace quorin::cli
