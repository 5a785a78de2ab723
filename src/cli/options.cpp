#include "options.h"

#include <climits>
#include <cstdint>
#include <string_view>

#include <unistd.h>

#include "quorin/codepage.h"

namespace quorin::cli {

namespace {

const char* const kHelp = R"(Usage: quorin-dedupe [OPTION]... [FILE]...
Write the distinct non-empty lines of the FILEs (standard input when there are none,
or for -) in the collation order of the locale, to standard output. Lines that differ
only in letter case count as one; the first one is kept with its spelling. Each line
is followed by CR LF.

  -o, --output=FILE     write the result to FILE, replacing it only once it is whole
      --encoding=NAME   read and write bytes in code page NAME (ICU's names)
                        instead of the one of LC_ALL, LC_CTYPE or LANG
      --locale=NAME     collate as in locale NAME instead of the one of LC_ALL,
                        LC_COLLATE or LANG
      --case-sensitive  count lines that differ in letter case as different lines
      --ignore-width    count the full-width and half-width forms of a character
                        as one
      --ignore-accents  count lines that differ only in accents and other marks
                        as one (cafe, café) as the locale's collation sees them:
                        its first level alone decides (with case under
                        --case-sensitive), so width is ignored too; Swedish å
                        stays a letter of its own
      --natural         sort runs of digits by the number they write (file9
                        before file10); a01 and a1 stay two lines, side by side
      --trim            ignore white space at the start and end of lines, and
                        leave it out of the result; a line of white space is empty
      --keep-order      write the distinct lines in the order they first appear
                        instead of sorting them
      --keep-last       keep the last spelling of each line instead of the first
                        (with --keep-order, at its last place)
  -m, --merge           merge FILEs that are already outputs of quorin-dedupe
                        (in the same locale and code page) without sorting again;
                        a FILE out of order is an error
  -C, --check           write nothing, but exit 0 if the FILE (one at most) is
                        already an output of quorin-dedupe with these options (in
                        order and distinct; empty lines passed over, as --merge
                        does), else 1, telling the first line out of place as
                        FILE:LINE: disorder: LINE or FILE:LINE: duplicate: LINE
                        (unless --quiet)
      --lf              end lines with LF instead of CR LF
  -z, --zero-terminated
                        records end with NUL, not with a line break, on input and
                        output
  -S, --buffer-size=SIZE
                        use about SIZE of memory, and temporary files for input
                        that does not fit: a number of KiB, or one followed by
                        b (bytes), K, M, G, T (powers of 1024) or % (of the
                        physical memory); a quarter of it by default
  -T, --temporary-directory=DIR
                        make temporary files in DIR instead of $TMPDIR or /tmp
  -c, --occurrences     put before each line the number of lines it stands for
      --by-count        write the most frequent lines first, lines as frequent in
                        collation order
  -d, --repeated        write only lines that occur more than once
  -u, --unique          write only lines that occur once
      --count           report on standard error how many lines were read, kept
                        and dropped
      --quiet           never show progress on standard error, nor the line that
                        --check finds
      --help            display this help and exit
      --version         output version information and exit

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

// A number of KiB, or one with a suffix: b for bytes, K M G T P E for powers of 1024, % of memory.
std::size_t bufferSizeFrom(const std::string& text) {
    const UsageError invalid{"invalid buffer size '" + text + "'"};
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
        static const std::string units = "bKMGTPE";
        const std::size_t power = units.find(suffix == 'k' ? 'K' : suffix);
        if (power == std::string::npos)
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

enum class Option {
    Help,
    Version,
    ListEncodings,
    Output,
    Encoding,
    Locale,
    CaseSensitive,
    IgnoreWidth,
    IgnoreAccents,
    Natural,
    Check,
    KeepOrder,
    KeepLast,
    Merge,
    Trim,
    ZeroTerminated,
    Lf,
    Occurrences,
    ByCount,
    Repeated,
    Unique,
    BufferSize,
    TemporaryDirectory,
    Count,
    Quiet,
};

struct OptionName {
    const char* name; // the long name, without its dashes
    char letter;      // the short name, 0 for none
    bool takesValue;
    Option option;
};

constexpr OptionName kOptionNames[] = {
    {"output", 'o', true, Option::Output},
    {"encoding", 0, true, Option::Encoding},
    {"locale", 0, true, Option::Locale},
    {"case-sensitive", 0, false, Option::CaseSensitive},
    {"ignore-width", 0, false, Option::IgnoreWidth},
    {"ignore-accents", 0, false, Option::IgnoreAccents},
    {"natural", 0, false, Option::Natural},
    {"check", 'C', false, Option::Check},
    {"keep-order", 0, false, Option::KeepOrder},
    {"keep-last", 0, false, Option::KeepLast},
    {"merge", 'm', false, Option::Merge},
    {"trim", 0, false, Option::Trim},
    {"zero-terminated", 'z', false, Option::ZeroTerminated},
    {"lf", 0, false, Option::Lf},
    {"occurrences", 'c', false, Option::Occurrences},
    {"by-count", 0, false, Option::ByCount},
    {"repeated", 'd', false, Option::Repeated},
    {"unique", 'u', false, Option::Unique},
    {"buffer-size", 'S', true, Option::BufferSize},
    {"temporary-directory", 'T', true, Option::TemporaryDirectory},
    {"count", 0, false, Option::Count},
    {"quiet", 0, false, Option::Quiet},
    {"help", 0, false, Option::Help},
    {"version", 0, false, Option::Version},
    {"list-encodings", 0, false, Option::ListEncodings},
};

// The option a long name stands for: the one of that name, else the only one it begins.
const OptionName& longOption(const std::string& arg, std::string_view name) {
    std::vector<const OptionName*> candidates;
    for (const OptionName& option : kOptionNames) {
        if (name == option.name)
            return option;
        if (std::string_view(option.name).starts_with(name))
            candidates.push_back(&option);
    }
    if (candidates.empty())
        throw UsageError("unrecognized option '" + arg + "'");
    if (candidates.size() > 1) {
        std::string message = "option '" + arg + "' is ambiguous; possibilities:";
        for (const OptionName* candidate : candidates)
            message += std::string(" '--") + candidate->name + "'";
        throw UsageError(message);
    }
    return *candidates.front();
}

const OptionName& shortOption(char letter) {
    for (const OptionName& option : kOptionNames) {
        if (option.letter != 0 && option.letter == letter)
            return option;
    }
    throw UsageError(std::string("invalid option -- '") + letter + "'");
}

// Sets what option says in options; returns the text to show instead where it asks for one.
std::optional<Message> apply(Option option, const std::string& value, Options& options) {
    switch (option) {
    case Option::Help:
        return Message{kHelp};
    case Option::Version:
        return Message{kVersion};
    case Option::ListEncodings: {
        // Not in the help: the shell's completion asks for the names it offers after --encoding=.
        std::string names;
        for (const std::string& codePage : quorin::knownCodePageNames())
            names += codePage + '\n';
        return Message{names};
    }
    case Option::Output:
        options.output = value;
        break;
    case Option::Encoding:
        options.encoding = value;
        break;
    case Option::Locale:
        options.locale = value;
        break;
    case Option::CaseSensitive:
        options.caseSensitive = true;
        break;
    case Option::IgnoreWidth:
        options.ignoreWidth = true;
        break;
    case Option::IgnoreAccents:
        options.ignoreAccents = true;
        break;
    case Option::Natural:
        options.natural = true;
        break;
    case Option::Check:
        options.check = true;
        break;
    case Option::KeepOrder:
        options.keepOrder = true;
        break;
    case Option::KeepLast:
        options.keepLast = true;
        break;
    case Option::Merge:
        options.merge = true;
        break;
    case Option::Trim:
        options.trim = true;
        break;
    case Option::ZeroTerminated:
        options.zeroTerminated = true;
        break;
    case Option::Occurrences:
        options.occurrences = true;
        break;
    case Option::ByCount:
        options.byCount = true;
        break;
    case Option::Repeated:
        options.repeated = true;
        break;
    case Option::Unique:
        options.unique = true;
        break;
    case Option::Lf:
        options.lf = true;
        break;
    case Option::BufferSize:
        options.bufferSize = bufferSizeFrom(value);
        break;
    case Option::TemporaryDirectory:
        options.temporaryDirectory = value;
        break;
    case Option::Count:
        options.count = true;
        break;
    case Option::Quiet:
        options.quiet = true;
        break;
    }
    return std::nullopt;
}

} // namespace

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
            const OptionName& option = longOption(arg, std::string_view(arg).substr(2, equals - 2));
            const std::string shown = std::string("--") + option.name;
            std::string value;
            if (equals != std::string::npos) {
                if (!option.takesValue)
                    throw UsageError("option '" + shown + "' doesn't allow an argument");
                value = arg.substr(equals + 1);
            } else if (option.takesValue) {
                value = following(shown);
            }
            if (std::optional<Message> message = apply(option.option, value, options))
                return *message;
            continue;
        }
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const OptionName& option = shortOption(arg[at]);
            if (!option.takesValue) {
                if (std::optional<Message> message = apply(option.option, {}, options))
                    return *message;
                continue;
            }
            const std::string value =
                at + 1 < arg.size() ? arg.substr(at + 1) : following(std::string("-") + option.letter);
            if (std::optional<Message> message = apply(option.option, value, options))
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
    if (options.check) {
        // A list to check is in an order of its own; the others are not lists of lines in an order.
        const char* other = options.merge         ? "--merge"
                            : options.keepOrder   ? "--keep-order"
                            : options.occurrences ? "--occurrences"
                            : options.byCount     ? "--by-count"
                            : options.output      ? "--output"
                                                  : nullptr;
        if (other)
            throw UsageError(std::string("options '--check' and '") + other + "' are incompatible");
        if (options.inputs.size() > 1)
            throw UsageError("extra operand '" + options.inputs[1] + "' not allowed with '--check'");
    }
    if (options.inputs.empty())
        options.inputs.push_back("-");
    return options;
}

} // namespace quorin::cli
