#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorin/usererror.h"

namespace quorin::cli {

inline constexpr const char* kProgram = "quorin-dedupe";

struct Options {
    std::vector<std::string> inputs;
    std::optional<std::string> output;
    std::optional<std::string> encoding;
    std::optional<std::string> locale;
    std::optional<std::size_t> bufferSize;
    std::optional<std::string> temporaryDirectory;
    bool lf = false;
    bool count = false;
    bool keepOrder = false;
    bool caseSensitive = false;
    bool ignoreWidth = false;
    bool ignoreAccents = false;
    bool natural = false;
    bool check = false;
    bool merge = false;
    bool zeroTerminated = false;
    bool trim = false;
    bool occurrences = false;
    bool repeated = false;
    bool unique = false;
    bool byCount = false;
    bool keepLast = false;
    bool quiet = false;
};

// --help and --version: text for standard output, and nothing else to do.
struct Message {
    std::string text;
};

using Command = std::variant<Options, Message>;

/// A command line that cannot be carried out as given: the user is told, and the exit status is 2.
class UsageError : public quorin::UserError {
public:
    /// message is bytes as the user gave them, which need be valid in no encoding.
    explicit UsageError(const std::string& message)
        : UserError(message) {}
};

/// The buffer size used when -S is not given: a quarter of the physical memory.
std::size_t defaultBufferSize();

/// The options of the command line, or the text that --help or --version asks for; throws UsageError.
Command parse(int argc, char* argv[]);

} // namespace quorin::cli
