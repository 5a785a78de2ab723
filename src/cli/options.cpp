#include "options.h"

#include <climits>
#include <cstdint>

#include <unistd.h>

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
      --keep-order      write the distinct lines in the order they first appear
                        instead of sorting them
      --lf              end lines with LF instead of CR LF
  -S, --buffer-size=SIZE
                        use about SIZE of memory, and temporary files for input
                        that does not fit: a number of KiB, or one followed by
                        b (bytes), K, M, G, T (powers of 1024) or % (of the
                        physical memory); a quarter of it by default
  -T, --temporary-directory=DIR
                        make temporary files in DIR instead of $TMPDIR or /tmp
      --count           report on standard error how many lines were read, kept
                        and dropped
      --quiet           never show progress on standard error
      --help            display this help and exit
      --version         output version information and exit

Bytes that are not valid in the code page are kept as they are.
Exit status is 0 on success, 1 if an input or the output failed, 2 on bad usage.
)";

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

// GNU-style options: "--name=value" or "--name value", "-o value" or "-ovalue", "--" ends options.
// Written out rather than Qt's parser, which works on QString and would change file names that are
// not valid in the locale's character set, and words its complaints otherwise.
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
        std::string name = arg;
        std::optional<std::string> attached;
        if (arg.compare(0, 2, "--") == 0) {
            if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
                name = arg.substr(0, equals);
                attached = arg.substr(equals + 1);
            }
        } else {
            name = arg.substr(0, 2);
            if (arg.size() > 2)
                attached = arg.substr(2);
        }
        auto value = [&]() -> std::string {
            if (attached)
                return *attached;
            if (i + 1 >= argc)
                throw UsageError("option '" + name + "' requires an argument");
            return argv[++i];
        };
        auto flag = [&](bool& set) {
            if (attached)
                throw UsageError("option '" + name + "' doesn't allow an argument");
            set = true;
        };
        if (name == "--help") {
            return Message{kHelp};
        } else if (name == "--version") {
            return Message{std::string(kProgram) + " (Quorin) " QUORIN_VERSION "\n"};
        } else if (name == "--lf") {
            flag(options.lf);
        } else if (name == "--count") {
            flag(options.count);
        } else if (name == "--keep-order") {
            flag(options.keepOrder);
        } else if (name == "--quiet") {
            flag(options.quiet);
        } else if (name == "-o" || name == "--output") {
            options.output = value();
        } else if (name == "--encoding") {
            options.encoding = value();
        } else if (name == "--locale") {
            options.locale = value();
        } else if (name == "-S" || name == "--buffer-size") {
            options.bufferSize = bufferSizeFrom(value());
        } else if (name == "-T" || name == "--temporary-directory") {
            options.temporaryDirectory = value();
        } else {
            throw UsageError(name.compare(0, 2, "--") == 0 ? "unrecognized option '" + arg + "'"
                                                           : "invalid option -- '" + arg.substr(1, 1) + "'");
        }
    }
    if (options.inputs.empty())
        options.inputs.push_back("-");
    return options;
}

} // namespace quorin::cli
