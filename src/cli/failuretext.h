#pragma once

#include <string>

#include "quorin/usererror.h"

namespace quorin::cli {

/// What the terminal is told of error, without the program's name: "NAME: reason" in the forms of
/// the system's own tools where a file is concerned, NAME as it was given; else the error's text.
std::string failureText(const quorin::UserError& error);

} // namespace quorin::cli
