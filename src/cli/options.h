#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quorin/usererror.h"

namespace quorin::cli {

inline constexpr const char* kProgram = "quorin-dedupe";

/// A size of memory given as -S takes it.
struct ByteSize {
    std::size_t bytes = 0;
};

/// What the command line asks for; each member is set by its row of the option table.
struct Options {
    std::vector<std::string> inputs;
    std::optional<std::string> output;
    std::optional<std::string> encoding;
    std::optional<std::string> locale;
    std::optional<ByteSize> bufferSize;
    std::optional<std::string> temporaryDirectory;
    std::optional<unsigned> threads; ///< one a core where not given
    std::optional<unsigned> partitions;
    std::optional<std::string> partitionPrefix;
    bool lf = false;
    bool count = false;
    bool keepOrder = false;
    bool caseSensitive = false;
    bool ignoreWidth = false;
    bool ignoreAccents = false;
    bool natural = false;
    bool check = false;
    std::vector<std::string> keys;
    std::optional<std::string> fieldSeparator;
    std::optional<std::string> keyPattern;
    std::optional<std::string> dropped;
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

/// What the shell's completion offers for an option's argument.
enum class Completion { Nothing, Files, Directories, CodePages, Locales };

/// The argument an option takes: the word the help shows for it (nullptr for none), and what the
/// completion offers.
struct Argument {
    const char* placeholder = nullptr;
    Completion completion = Completion::Nothing;
};

inline constexpr Argument kNoArgument{};
inline constexpr Argument kFileArgument{"FILE", Completion::Files};
inline constexpr Argument kDirectoryArgument{"DIR", Completion::Directories};
inline constexpr Argument kCodePageArgument{"NAME", Completion::CodePages};
inline constexpr Argument kLocaleArgument{"NAME", Completion::Locales};
inline constexpr Argument kSizeArgument{"SIZE"};
inline constexpr Argument kNumberArgument{"N"};
inline constexpr Argument kKeyArgument{"POS1[,POS2]"};
inline constexpr Argument kSeparatorArgument{"SEP"};
inline constexpr Argument kRegexArgument{"REGEX"};
inline constexpr Argument kPrefixArgument{"PREFIX", Completion::Files};

/// What an option does: sets a member of Options (a flag to true, a value as given, a value added to
/// a list, a size or a positive number parsed), or gives the text to print instead of working.
using OptionTarget =
    std::variant<bool Options::*, std::optional<std::string> Options::*, std::vector<std::string> Options::*,
                 std::optional<ByteSize> Options::*, std::optional<unsigned> Options::*, std::string (*)()>;

/// One option of the command line, as the parser, --help, the manual page and the completion see it.
struct OptionRow {
    const char* name; ///< the long name, without its dashes
    char letter;      ///< the short name, 0 for none
    Argument argument;
    OptionTarget target;
    const char* help; ///< nullptr for an option the help leaves out
};

/// Every option, in the order of the help.
std::span<const OptionRow> optionTable();

/// A command line that cannot be carried out as given: the user is told, and the exit status is 2.
class UsageError : public quorin::UserError {
public:
    /// message is bytes as the user gave them, which need be valid in no encoding.
    explicit UsageError(const std::string& message)
        : UserError(message) {}
};

/// The most parts --partitions writes.
inline constexpr unsigned kMostPartitions = 4096;

/// The name of partition number index of --partition-prefix: PREFIX.index.
std::string partitionName(const std::string& prefix, std::size_t index);

/// The buffer size used when -S is not given: a quarter of the physical memory.
std::size_t defaultBufferSize();

/// The text of --help.
std::string helpText();

/// The options of the command line, or the text that --help or --version asks for; throws UsageError.
Command parse(int argc, char* argv[]);

} // namespace quorin::cli
