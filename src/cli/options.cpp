#include "options.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "quorin/codepage.h"
#include "shellquote.h"

namespace quorin::cli {

namespace {

const char* const kUsage = R"(Usage: quorin-dedupe [OPTION]... [FILE]...
Write the distinct non-empty lines of the FILEs (standard input when there are none,
or for -) in the collation order of the locale, to standard output. Lines that differ
only in letter case count as one; the first one is kept with its spelling. Each line
is followed by CR LF.

)";

const char* const kHelpEnd = R"(
Bytes that are not valid in the code page are kept as they are.
Exit status is 0 on success, 1 if an input or the output failed, 2 on bad usage.
)";

// No licence has been chosen, so none is named; the copyright line stands alone.
const char* const kVersion = "quorin-dedupe (Quorin) " QUORIN_VERSION "\n"
                             "Copyright (C) 2026 the Quorin authors.\n";

std::uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
}

// A number of KiB, or one with a suffix as sort takes them: b for bytes; K M G T P E Z Y for powers of
// 1024, the first four in either case; % of the physical memory.
std::size_t bufferSizeFrom(const std::string& text) {
    const UsageError invalid{"invalid buffer size " + shellQuoted(text, true)};
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0 || text.size() > digits + 1)
        throw invalid;
    unsigned long long number = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (number > (ULLONG_MAX - 9) / 10)
            throw invalid;
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
    }
    const char suffix = digits < text.size() ? text[digits] : 'K';
    long double bytes = 0;
    if (suffix == '%') {
        if (number > 100)
            throw invalid;
        bytes = static_cast<long double>(physicalMemory()) * number / 100;
    } else {
        static constexpr std::string_view units = "bKMGTPEZY", lowerUnits = "bkmgt";
        std::size_t power = units.find(suffix);
        if (power == std::string_view::npos)
            power = lowerUnits.find(suffix);
        if (power == std::string_view::npos)
            throw invalid;
        bytes = static_cast<long double>(number);
        for (std::size_t i = 0; i < power; ++i)
            bytes *= 1024;
    }
    if (bytes < 1 || bytes > static_cast<long double>(SIZE_MAX / 2))
        throw invalid;
    return static_cast<std::size_t>(bytes);
}

} // namespace

// A desktop's session, browser and editor commonly take half of its memory; a quarter for this
// leaves them room and leaves the system's cache room for the input and the temporary files.
std::size_t defaultBufferSize() {
    const std::uint64_t memory = physicalMemory();
    return memory > 0 ? static_cast<std::size_t>(memory / 4) : std::size_t(1) << 30;
}

namespace {

std::string versionText() {
    return kVersion;
}

// Not in the help: the shell's completion asks for the names it offers after --encoding=.
std::string codePageList() {
    std::string names;
    for (const std::string& codePage : quorin::knownCodePageNames())
        names += codePage + '\n';
    return names;
}

// Every option, in the order of the help. An option is added as one row here and, where it sets
// something, its member in Options: a bool for a flag, an optional<std::string> for a value as given
// (a vector<std::string> for one that may be given more than once), an optional<ByteSize> for a size,
// an optional<unsigned> for a positive number; the member's type decides how the value is parsed.
// The argument is one of the k...Argument constants of options.h, or {"WORD"} for free text. The
// help is one sentence, wrapped by the help itself. The parser, --help, the manual page and the
// shell's completion all follow from the row; what the engine is to do with it goes in EngineOptions.
constexpr OptionRow kOptions[] = {
    {"output", 'o', kFileArgument, &Options::output,
     "write the result to FILE, replacing it only once it is whole"},
    {"encoding", 0, kCodePageArgument, &Options::encoding,
     "read and write bytes in code page NAME (ICU's names) instead of the one of LC_ALL, LC_CTYPE or LANG"},
    {"locale", 0, kLocaleArgument, &Options::locale,
     "collate as in locale NAME instead of the one of LC_ALL, LC_COLLATE or LANG"},
    {"case-sensitive", 0, kNoArgument, &Options::caseSensitive,
     "count lines that differ in letter case as different lines"},
    {"ignore-width", 0, kNoArgument, &Options::ignoreWidth,
     "count the full-width and half-width forms of a character as one"},
    {"ignore-accents", 0, kNoArgument, &Options::ignoreAccents,
     "count lines that differ only in accents and other marks as one (cafe, café) as the locale's "
     "collation sees them: its first level alone decides (with case under --case-sensitive), so width is "
     "ignored too; Swedish å stays a letter of its own"},
    {"natural", 0, kNoArgument, &Options::natural,
     "sort runs of digits by the number they write (file9 before file10); a01 and a1 stay two lines, side "
     "by side"},
    {"trim", 0, kNoArgument, &Options::trim,
     "ignore white space at the start and end of lines, and leave it out of the result; a line of white "
     "space is empty"},
    {"key", 'k', kKeyArgument, &Options::keys,
     "compare lines by the part of them from POS1 to POS2 (or to the end of the line), where a POS is "
     "F[.C][b]: "
     "field F, character C of it (by default its first, or in POS2 its last), b to pass over the field's "
     "leading blanks, as sort takes it; several --key are compared one after the other; the whole first "
     "(or last) line of equal keys is written"},
    {"field-separator", 't', kSeparatorArgument, &Options::fieldSeparator,
     "fields end at SEP, one byte, instead of each field starting at the blanks before it"},
    {"key-pattern", 0, kRegexArgument, &Options::keyPattern,
     "compare lines by the part of them that REGEX (ICU's regular expressions) matches first: its first "
     "group, or the whole match where it has none; a line it does not match is compared whole"},
    {"keep-order", 0, kNoArgument, &Options::keepOrder,
     "write the distinct lines in the order they first appear instead of sorting them"},
    {"keep-last", 0, kNoArgument, &Options::keepLast,
     "keep the last spelling of each line instead of the first (with --keep-order, at its last place)"},
    {"merge", 'm', kNoArgument, &Options::merge,
     "merge FILEs that are already outputs of quorin-dedupe (in the same locale and code page) without "
     "sorting again; a FILE out of order is an error"},
    {"dropped", 0, kFileArgument, &Options::dropped,
     "write every line that is not written to the result (empty lines, later spellings, and with -d or -u "
     "what they leave out) to FILE, in input order with its own line break, replacing FILE only once it "
     "is whole"},
    {"check", 'C', kNoArgument, &Options::check,
     "write nothing, but exit 0 if the FILE (one at most) is already an output of quorin-dedupe with these "
     "options (in order and distinct, or with --keep-order distinct; empty lines passed over, as --merge "
     "does), else 1, telling the first line out of place as FILE:LINE: disorder: LINE or FILE:LINE: "
     "duplicate: LINE (unless --quiet)"},
    {"partitions", 0, kNumberArgument, &Options::partitions,
     "write the result in N parts (at most 4096) named PREFIX.0 to PREFIX.(N-1), each sorted and distinct, "
     "a line in the part its equality key hashes to (FNV-1a, 64 bits, MurmurHash3's finalizer, the top 32 "
     "bits times N shifted right by 32): equal lines of any input meet in the same part, so that the parts "
     "of several runs merge part by part with --merge"},
    {"partition-prefix", 0, kPrefixArgument, &Options::partitionPrefix,
     "the beginning of the names of the parts of --partitions"},
    {"lf", 0, kNoArgument, &Options::lf, "end lines with LF instead of CR LF"},
    {"zero-terminated", 'z', kNoArgument, &Options::zeroTerminated,
     "records end with NUL, not with a line break, on input and output"},
    {"buffer-size", 'S', kSizeArgument, &Options::bufferSize,
     "use about SIZE of memory, and temporary files for input that does not fit: a number of KiB, or one "
     "followed by b (bytes), K, M, G, T, P, E (powers of 1024; k, m, g, t too) or % (of the physical "
     "memory); a quarter of it by default"},
    {"temporary-directory", 'T', kDirectoryArgument, &Options::temporaryDirectory,
     "make temporary files in DIR instead of $TMPDIR or /tmp"},
    {"occurrences", 'c', kNoArgument, &Options::occurrences,
     "put before each line the number of lines it stands for"},
    {"by-count", 0, kNoArgument, &Options::byCount,
     "write the most frequent lines first, lines as frequent in collation order"},
    {"repeated", 'd', kNoArgument, &Options::repeated, "write only lines that occur more than once"},
    {"unique", 'u', kNoArgument, &Options::unique, "write only lines that occur once"},
    {"count", 0, kNoArgument, &Options::count,
     "report on standard error how many lines were read, kept and dropped"},
    {"parallel", 0, kNumberArgument, &Options::threads,
     "work on N threads instead of one a core; the result is the same for any N"},
    {"quiet", 0, kNoArgument, &Options::quiet,
     "never show progress on standard error, nor the line that --check finds"},
    {"help", 0, kNoArgument, &helpText, "display this help and exit"},
    {"version", 0, kNoArgument, &versionText, "output version information and exit"},
    {"list-encodings", 0, kNoArgument, &codePageList, nullptr},
};

// A row that cannot work is a compile error: a flag or an action with an argument, a value without
// one, a name or a letter given twice.
constexpr bool rowsAreSound() {
    for (const OptionRow& row : kOptions) {
        const bool takesNone = std::holds_alternative<bool Options::*>(row.target) ||
                               std::holds_alternative<std::string (*)()>(row.target);
        if (takesNone != (row.argument.placeholder == nullptr))
            return false;
        for (const OptionRow& other : kOptions) {
            if (&other != &row &&
                (std::string_view(other.name) == row.name || (row.letter != 0 && other.letter == row.letter)))
                return false;
        }
    }
    return true;
}
static_assert(rowsAreSound(), "an option's argument disagrees with what it sets, or it is named twice");

bool takesArgument(const OptionRow& row) {
    return row.argument.placeholder != nullptr;
}

// The option a long name stands for: the one of that name, else the only one it begins.
const OptionRow& longOption(const std::string& arg, std::string_view name) {
    std::vector<const OptionRow*> candidates;
    for (const OptionRow& option : kOptions) {
        if (name == option.name)
            return option;
        if (std::string_view(option.name).starts_with(name))
            candidates.push_back(&option);
    }
    if (candidates.empty())
        throw UsageError("unrecognized option " + shellQuoted(arg, true));
    if (candidates.size() > 1) {
        std::string message = "option " + shellQuoted(arg, true) + " is ambiguous; possibilities:";
        for (const OptionRow* candidate : candidates)
            message += std::string(" '--") + candidate->name + "'";
        throw UsageError(message);
    }
    return *candidates.front();
}

const OptionRow& shortOption(char letter) {
    for (const OptionRow& option : kOptions) {
        if (option.letter != 0 && option.letter == letter)
            return option;
    }
    throw UsageError("invalid option -- " + shellQuoted(std::string(1, letter), true));
}

unsigned positiveNumberFrom(const std::string& text, const OptionRow& option) {
    unsigned long long number = 0;
    bool valid = !text.empty();
    for (const char c : text) {
        valid = valid && c >= '0' && c <= '9' && number <= UINT_MAX / 10;
        if (valid)
            number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (!valid || number == 0 || number > UINT_MAX)
        throw UsageError("invalid argument " + shellQuoted(text, true) + " for '--" + option.name + "'");
    return static_cast<unsigned>(number);
}

template <class... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };
// Spelled out for compilers that do not deduce an aggregate's arguments yet (clang 14).
template <class... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

// Sets what option says in options; returns the text to show instead where it asks for one.
std::optional<Message> apply(const OptionRow& option, const std::string& value, Options& options) {
    return std::visit(Overloaded{
                          [&](bool Options::*flag) -> std::optional<Message> {
                              options.*flag = true;
                              return std::nullopt;
                          },
                          [&](std::optional<std::string> Options::*text) -> std::optional<Message> {
                              options.*text = value;
                              return std::nullopt;
                          },
                          [&](std::vector<std::string> Options::*list) -> std::optional<Message> {
                              (options.*list).push_back(value);
                              return std::nullopt;
                          },
                          [&](std::optional<ByteSize> Options::*size) -> std::optional<Message> {
                              options.*size = ByteSize{bufferSizeFrom(value)};
                              return std::nullopt;
                          },
                          [&](std::optional<unsigned> Options::*number) -> std::optional<Message> {
                              options.*number = positiveNumberFrom(value, option);
                              return std::nullopt;
                          },
                          [](std::string (*text)()) -> std::optional<Message> { return Message{text()}; },
                      },
                      option.target);
}

// words wrapped to lines of at most width columns, each line after the first indented by indent.
std::string wrapped(std::string_view words, std::size_t column, std::size_t indent, std::size_t width) {
    std::string text;
    while (!words.empty()) {
        std::size_t end = words.size();
        if (column + end > width) {
            const std::size_t space = words.rfind(' ', width - column);
            end = space == std::string_view::npos || space == 0 ? words.find(' ') : space;
            end = std::min(end, words.size());
        }
        text += words.substr(0, end);
        words.remove_prefix(end);
        while (words.starts_with(' '))
            words.remove_prefix(1);
        if (!words.empty()) {
            text += '\n' + std::string(indent, ' ');
            column = indent;
        }
    }
    return text;
}

} // namespace

std::span<const OptionRow> optionTable() {
    return kOptions;
}

std::string helpText() {
    constexpr std::size_t helpColumn = 24, width = 80;
    std::string text = kUsage;
    for (const OptionRow& option : kOptions) {
        if (!option.help)
            continue;
        std::string names = option.letter != 0 ? std::string("  -") + option.letter + ", " : "      ";
        names += std::string("--") + option.name;
        if (takesArgument(option))
            names += std::string("=") + option.argument.placeholder;
        text += names;
        if (names.size() + 2 <= helpColumn)
            text += std::string(helpColumn - names.size(), ' ');
        else
            text += '\n' + std::string(helpColumn, ' ');
        text += wrapped(option.help, helpColumn, helpColumn, width) + '\n';
    }
    return text + kHelpEnd;
}

// GNU-style options: "--name=value" or "--name value", a long name shortened to any prefix that
// begins no other, "-o value" or "-ovalue", letters without values run together, "--" ends options.
// Written out rather than getopt_long, which names the program by argv[0] (the path it was started
// by) and prints its complaints itself; nor Qt's parser, which works on QString and would change file
// names that are not valid in the locale's character set.
Command parse(int argc, char* argv[]) {
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        auto following = [&](const std::string& shown) -> std::string {
            if (i + 1 >= argc)
                throw UsageError("option '" + shown + "' requires an argument");
            return argv[++i];
        };
        if (arg.compare(0, 2, "--") == 0) {
            const std::size_t equals = arg.find('=');
            const OptionRow& option = longOption(arg, std::string_view(arg).substr(2, equals - 2));
            const std::string shown = std::string("--") + option.name;
            std::string value;
            if (equals != std::string::npos) {
                if (!takesArgument(option))
                    throw UsageError("option '" + shown + "' doesn't allow an argument");
                value = arg.substr(equals + 1);
            } else if (takesArgument(option)) {
                value = following(shown);
            }
            if (std::optional<Message> message = apply(option, value, options))
                return *message;
            continue;
        }
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const OptionRow& option = shortOption(arg[at]);
            if (!takesArgument(option)) {
                if (std::optional<Message> message = apply(option, {}, options))
                    return *message;
                continue;
            }
            const std::string value =
                at + 1 < arg.size() ? arg.substr(at + 1) : following(std::string("-") + option.letter);
            if (std::optional<Message> message = apply(option, value, options))
                return *message;
            break;
        }
    }
    if (options.merge && options.keepOrder)
        throw UsageError("options '--merge' and '--keep-order' are incompatible: first-seen order is no "
                         "order to merge by");
    if (options.merge &&
        (options.occurrences || options.byCount || options.repeated || options.unique || options.keepLast)) {
        const char* other = options.occurrences ? "--occurrences"
                            : options.byCount   ? "--by-count"
                            : options.repeated  ? "--repeated"
                            : options.unique    ? "--unique"
                                                : "--keep-last";
        throw UsageError(std::string("options '--merge' and '") + other +
                         "' are incompatible: merged lists hold neither counts nor other spellings");
    }
    if (options.dropped) {
        const char* other = options.merge        ? "--merge"
                            : options.check      ? "--check"
                            : options.trim       ? "--trim"
                            : options.partitions ? "--partitions"
                                                 : nullptr;
        if (other)
            throw UsageError(std::string("options '--dropped' and '") + other +
                             "' are incompatible: the dropped lines are the input's, kept as they are");
        struct stat dropped {
        }, output{};
        if (options.output && (*options.output == *options.dropped ||
                               (::stat(options.output->c_str(), &output) == 0 &&
                                ::stat(options.dropped->c_str(), &dropped) == 0 &&
                                output.st_dev == dropped.st_dev && output.st_ino == dropped.st_ino)))
            throw UsageError("options '--output' and '--dropped' name the same file");
    }
    if (options.check) {
        // A list to check is in an order of its own; the others are not lists of lines in an order.
        const char* other = options.merge         ? "--merge"
                            : options.occurrences ? "--occurrences"
                            : options.byCount     ? "--by-count"
                            : options.output      ? "--output"
                            : options.partitions  ? "--partitions"
                                                  : nullptr;
        if (other)
            throw UsageError(std::string("options '--check' and '") + other + "' are incompatible");
        if (options.inputs.size() > 1)
            throw UsageError("extra operand '" + options.inputs[1] + "' not allowed with '--check'");
    }
    if (options.partitions.has_value() != options.partitionPrefix.has_value())
        throw UsageError(options.partitions ? "option '--partitions' needs '--partition-prefix'"
                                            : "option '--partition-prefix' needs '--partitions'");
    if (options.partitions) {
        // Each part is a file open until the end, opened a call deeper than the one before.
        if (*options.partitions > kMostPartitions)
            throw UsageError("invalid argument '" + std::to_string(*options.partitions) +
                             "' for '--partitions': at most " + std::to_string(kMostPartitions));
        if (options.partitionPrefix->empty())
            throw UsageError("option '--partition-prefix' needs a name");
        if (options.output)
            throw UsageError(
                "options '--partitions' and '--output' are incompatible: the parts are the output");
        if (options.keepOrder)
            throw UsageError("options '--partitions' and '--keep-order' are incompatible: parts are sorted, "
                             "first-seen order across them is not kept");
        if (options.occurrences || options.byCount || options.repeated || options.unique ||
            options.keepLast) {
            const char* other = options.occurrences ? "--occurrences"
                                : options.byCount   ? "--by-count"
                                : options.repeated  ? "--repeated"
                                : options.unique    ? "--unique"
                                                    : "--keep-last";
            throw UsageError(std::string("options '--partitions' and '") + other +
                             "' are incompatible: parts are merged, and merged lists hold neither counts nor "
                             "other spellings");
        }
    }
    if (options.inputs.empty())
        options.inputs.push_back("-");
    return options;
}

std::string partitionName(const std::string& prefix, std::size_t index) {
    return prefix + '.' + std::to_string(index);
}

} // namespace quorin::cli
