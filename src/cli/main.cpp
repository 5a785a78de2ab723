#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/dedupe.h"
#include "quorin/signalcleanup.h"
#include "quorin/spill.h"
#include "quorin/textfile.h"
#include "quorin/usererror.h"

namespace {

constexpr const char* kProgram = "quorin-dedupe";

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

// No licence has been chosen, so none is named; the copyright line stands alone.
const char* const kVersion = "quorin-dedupe (Quorin) " QUORIN_VERSION "\n"
                             "Copyright (C) 2026 the Quorin authors.\n";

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
    bool quiet = false;
};

// --help and --version: text for standard output, and nothing else to do.
struct Message {
    std::string text;
};

using Command = std::variant<Options, Message>;

struct UsageError {
    std::string message;
};

std::uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
}

// A desktop's session, browser and editor commonly take half of its memory; a quarter for this
// leaves them room and leaves the system's cache room for the input and the temporary files.
std::size_t defaultBufferSize() {
    const std::uint64_t memory = physicalMemory();
    return memory > 0 ? static_cast<std::size_t>(memory / 4) : std::size_t(1) << 30;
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
                throw UsageError{"option '" + name + "' requires an argument"};
            return argv[++i];
        };
        auto flag = [&](bool& set) {
            if (attached)
                throw UsageError{"option '" + name + "' doesn't allow an argument"};
            set = true;
        };
        if (name == "--help") {
            return Message{kHelp};
        } else if (name == "--version") {
            return Message{kVersion};
        } else if (name == "--list-encodings") {
            // Not in the help: the shell's completion asks for the names it offers after --encoding=.
            std::string names;
            for (const std::string& codePage : quorin::knownCodePageNames())
                names += codePage + '\n';
            return Message{names};
        } else if (name == "--lf") {
            flag(options.lf);
        } else if (name == "--count") {
            flag(options.count);
        } else if (name == "--keep-order") {
            flag(options.keepOrder);
        } else if (name == "--case-sensitive") {
            flag(options.caseSensitive);
        } else if (name == "--ignore-width") {
            flag(options.ignoreWidth);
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
            throw UsageError{name.compare(0, 2, "--") == 0 ? "unrecognized option '" + arg + "'"
                                                           : "invalid option -- '" + arg.substr(1, 1) + "'"};
        }
    }
    if (options.inputs.empty())
        options.inputs.push_back("-");
    return options;
}

// Names are the system's bytes, which need be valid in no encoding.
quorin::FileName nativeName(const std::string& name) {
    return quorin::FileName::fromNative(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

// The inputs one after the other, joined line to line, so that a file without a final break does
// not run into the next.
class JoinedInputs {
public:
    JoinedInputs(const std::vector<std::string>& names, const quorin::CodePage& codePage)
        : m_names(names)
        , m_lf(codePage.encode(u"\n"))
        , m_cr(codePage.encode(u"\r")) {}

    std::size_t read(char* buffer, std::size_t size) {
        while (m_next < m_names.size()) {
            if (!m_open) {
                open(m_names[m_next]);
                if (!m_tail.isEmpty() && !m_tail.endsWith(m_lf) && !m_tail.endsWith(m_cr) &&
                    size >= static_cast<std::size_t>(m_lf.size())) {
                    m_tail.clear();
                    std::memcpy(buffer, m_lf.constData(), static_cast<std::size_t>(m_lf.size()));
                    return static_cast<std::size_t>(m_lf.size());
                }
            }
            const std::size_t got =
                m_file ? static_cast<std::size_t>(m_file->read(buffer, static_cast<qsizetype>(size)))
                       : readStandardInput(buffer, size);
            if (got > 0) {
                // Enough of the end is kept to tell whether it is a line break of the code page.
                m_tail.append(buffer + (got > 8 ? got - 8 : 0),
                              static_cast<qsizetype>(std::min<std::size_t>(got, 8)));
                m_tail = m_tail.right(8);
                return got;
            }
            m_file.reset();
            m_open = false;
            ++m_next;
        }
        return 0;
    }

private:
    void open(const std::string& name) {
        if (name != "-")
            m_file = std::make_unique<quorin::FileReader>(nativeName(name));
        m_open = true;
    }

    static std::size_t readStandardInput(char* buffer, std::size_t size) {
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, size);
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                throw quorin::UserError(QStringLiteral("-: %1").arg(qt_error_string(errno)));
        }
    }

    const std::vector<std::string>& m_names;
    const QByteArray m_lf, m_cr;
    std::size_t m_next = 0;
    std::unique_ptr<quorin::FileReader> m_file;
    bool m_open = false;
    QByteArray m_tail;
};

// The phase, the lines so far and the share done, rewritten in place on standard error from a
// thread of its own once the work has gone on for a while, and wiped at the end.
class ProgressLine {
public:
    explicit ProgressLine(const quorin::Progress& progress, bool wanted)
        : m_progress(progress) {
        if (!wanted || !::isatty(STDERR_FILENO))
            return;
        auto delay = std::chrono::milliseconds(1000);
        // Lets the tests see the line without waiting for a long run.
        if (const char* after = std::getenv("QUORIN_PROGRESS_AFTER_MS"))
            delay = std::chrono::milliseconds(std::atoi(after));
        m_thread = std::thread([this, delay] { show(delay); });
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    ~ProgressLine() {
        if (!m_thread.joinable())
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        if (m_shown) {
            std::fputs("\r\x1b[K", stderr);
            std::fflush(stderr);
            quorin::setProgressLineShown(false);
        }
    }

private:
    void show(std::chrono::milliseconds delay) {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, delay, [this] { return m_stop; }))
            return;
        do {
            static const char* const phases[] = {"reading", "sorting", "merging", "writing"};
            const auto phase = static_cast<std::size_t>(m_progress.phase.load());
            const std::uint64_t total = m_progress.total, done = m_progress.done;
            char percent[16] = "";
            if (total > 0)
                std::snprintf(percent, sizeof percent, ", %d%%",
                              int(std::min<std::uint64_t>(done, total) * 100 / total));
            quorin::setProgressLineShown(true);
            std::fprintf(stderr, "\r\x1b[K%s: %s, %llu lines%s", kProgram, phases[phase],
                         static_cast<unsigned long long>(m_progress.lines.load()), percent);
            std::fflush(stderr);
            m_shown = true;
        } while (!m_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_stop; }));
    }

    const quorin::Progress& m_progress;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_shown = false;
};

template <class Make> auto asUsage(Make make) {
    try {
        return make();
    } catch (const quorin::UserError& error) {
        throw UsageError{error.what()};
    }
}

int run(const Options& options) {
    // Before any file is made or any progress shown, so that neither outlives a signal.
    quorin::cleanUpOnSignals();
    const quorin::CodePage codePage = asUsage(
        [&] { return quorin::CodePage(options.encoding.value_or(quorin::codePageFromEnvironment())); });
    const quorin::LineCollator collator = asUsage([&] {
        return quorin::LineCollator(options.locale.value_or(quorin::collationLocaleFromEnvironment()),
                                    {!options.caseSensitive, options.ignoreWidth});
    });

    quorin::SpillSettings settings;
    settings.bufferSize = options.bufferSize.value_or(defaultBufferSize());
    settings.keepOrder = options.keepOrder;
    if (options.temporaryDirectory) {
        settings.temporaryDirectory = *options.temporaryDirectory;
    } else if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) {
        settings.temporaryDirectory = tmpdir;
    }

    // Files whose size is known give a percentage; one that fits easily is read whole.
    bool allRegular = true;
    for (const std::string& name : options.inputs) {
        struct stat status {};
        if (name == "-" || ::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            allRegular = false;
        else
            settings.inputSize += static_cast<std::uint64_t>(status.st_size);
    }
    // The engine needs about twice the bytes of a file besides the file itself.
    const bool whole =
        allRegular && options.inputs.size() == 1 && settings.inputSize * 3 <= settings.bufferSize;

    quorin::Progress progress;
    quorin::DedupeCounts counts;
    const QByteArray lineBreak = options.lf ? QByteArray("\n") : QByteArray("\r\n");
    auto produce = [&](const quorin::ByteSink& sink) {
        const ProgressLine shown(progress, !options.quiet);
        if (whole) {
            const quorin::FileBytes file(nativeName(options.inputs[0]));
            progress.phase = quorin::Phase::Sorting;
            std::uint64_t written = 0;
            const quorin::ByteSink counting = [&](const char* data, std::size_t size) {
                progress.phase = quorin::Phase::Writing;
                written += static_cast<std::uint64_t>(std::count(data, data + size, '\n'));
                progress.lines = written;
                sink(data, size);
            };
            if (options.keepOrder)
                quorin::writeFirstSeenLines(file.bytes(), codePage, collator, lineBreak, counting, &counts);
            else
                quorin::writeDistinctLines(file.bytes(), codePage, collator, lineBreak, counting, &counts);
        } else {
            JoinedInputs inputs(options.inputs, codePage);
            quorin::writeDistinctLinesFrom(
                [&](char* buffer, std::size_t size) { return inputs.read(buffer, size); }, codePage, collator,
                lineBreak, sink, settings, &counts, &progress);
        }
    };
    if (options.output) {
        quorin::writeFile(nativeName(*options.output), produce);
    } else {
        bool written = true;
        produce([&](const char* data, std::size_t size) {
            written = written && std::fwrite(data, 1, size, stdout) == size;
        });
        if (!written || std::fflush(stdout) != 0)
            throw quorin::UserError(QStringLiteral("write error: %1").arg(qt_error_string(errno)));
    }
    if (options.count)
        std::fprintf(stderr, "%s: %zu lines read, %zu kept, %zu dropped\n", kProgram, counts.linesRead,
                     counts.linesKept, counts.linesRead - counts.linesKept);
    return 0;
}

int usageFailure(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(),
                 kProgram);
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    try {
        const Command command = parse(argc, argv);
        if (const Message* message = std::get_if<Message>(&command)) {
            std::fputs(message->text.c_str(), stdout);
            return 0;
        }
        return run(std::get<Options>(command));
    } catch (const UsageError& error) {
        return usageFailure(error.message);
    } catch (const quorin::UserError& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", kProgram);
        return 1;
    }
}
