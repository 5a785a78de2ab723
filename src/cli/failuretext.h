#pragma once

#include <string>

#include "quorin/usererror.h"

namespace quorin::cli {

/// A failure whose text is worded for the terminal already, as bytes (names quoted as shellQuoted
/// quotes them); the exit status is 1.
class Failure : public quorin::UserError {
public:
    explicit Failure(const std::string& bytes)
        : UserError(bytes) {}
};

/// What the terminal is told of error, without the program's name: "NAME: reason" in the forms of
/// the system's own tools where a file is concerned, NAME as it was given; else the error's text.
std::string failureText(const quorin::UserError& error);

} // namespace quorin::cli
