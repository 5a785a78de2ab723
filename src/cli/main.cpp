#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/dedupe.h"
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
      --lf              end lines with LF instead of CR LF
      --count           report on standard error how many lines were read, kept
                        and dropped
      --help            display this help and exit
      --version         output version information and exit

Bytes that are not valid in the code page are kept as they are.
Exit status is 0 on success, 1 if an input or the output failed, 2 on bad usage.
)";

struct Options {
    std::vector<std::string> inputs;
    std::optional<std::string> output;
    std::optional<std::string> encoding;
    std::optional<std::string> locale;
    bool lf = false;
    bool count = false;
};

struct UsageError {
    std::string message;
};

int usageFailure(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(),
                 kProgram);
    return 2;
}

// GNU-style options: "--name=value" or "--name value", "-o value" or "-ovalue", "--" ends options.
std::optional<Options> parse(int argc, char* argv[], int& exitCode) {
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
        auto value = [&](const std::string& name, std::size_t prefix) -> std::string {
            if (arg.size() > prefix)
                return arg.substr(arg[prefix] == '=' ? prefix + 1 : prefix);
            if (i + 1 >= argc)
                throw UsageError{"option '" + name + "' requires an argument"};
            return argv[++i];
        };
        auto isLong = [&](const char* name) {
            const std::size_t n = std::strlen(name);
            return arg.compare(0, n, name) == 0 && (arg.size() == n || arg[n] == '=');
        };
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            exitCode = 0;
            return std::nullopt;
        }
        if (arg == "--version") {
            std::printf("%s (Quorin) %s\n", kProgram, QUORIN_VERSION);
            exitCode = 0;
            return std::nullopt;
        }
        if (arg == "--lf")
            options.lf = true;
        else if (arg == "--count")
            options.count = true;
        else if (isLong("--output"))
            options.output = value("--output", 8);
        else if (arg.compare(0, 2, "-o") == 0)
            options.output = value("-o", 2);
        else if (isLong("--encoding"))
            options.encoding = value("--encoding", 10);
        else if (isLong("--locale"))
            options.locale = value("--locale", 8);
        else
            throw UsageError{(arg.compare(0, 2, "--") == 0 ? "unrecognized option '" + arg + "'"
                                                           : "invalid option -- '" + arg.substr(1, 1) + "'")};
    }
    if (options.inputs.empty())
        options.inputs.push_back("-");
    return options;
}

// Names are the system's bytes, which need be valid in no encoding.
quorin::FileName nativeName(const std::string& name) {
    return quorin::FileName::fromNative(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

QByteArray readStandardInput() {
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        throw quorin::UserError(QStringLiteral("-: %1").arg(in.errorString()));
    QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        throw quorin::UserError(QStringLiteral("-: %1").arg(in.errorString()));
    return bytes;
}

int run(const Options& options) {
    std::optional<quorin::CodePage> codePage;
    std::optional<quorin::LineCollator> collator;
    try {
        codePage.emplace(options.encoding.value_or(quorin::codePageFromEnvironment()));
        collator.emplace(options.locale.value_or(quorin::collationLocaleFromEnvironment()));
    } catch (const quorin::UserError& error) {
        return usageFailure(error.what());
    }

    // A single named file is worked on where it lies; several are joined line to line, so that one
    // without a final break does not run into the next.
    std::unique_ptr<quorin::FileBytes> single;
    QByteArray joined;
    QByteArrayView input;
    try {
        if (options.inputs.size() == 1 && options.inputs[0] != "-") {
            single = std::make_unique<quorin::FileBytes>(nativeName(options.inputs[0]));
            input = single->bytes();
        } else {
            const QByteArray lf = codePage->encode(u"\n");
            const QByteArray cr = codePage->encode(u"\r");
            for (const std::string& name : options.inputs) {
                if (!joined.isEmpty() && !joined.endsWith(lf) && !joined.endsWith(cr))
                    joined += lf;
                if (name == "-")
                    joined += readStandardInput();
                else
                    joined += quorin::FileBytes(nativeName(name)).bytes();
            }
            input = joined;
        }
    } catch (const quorin::UserError& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return 1;
    }

    quorin::DedupeCounts counts;
    const QByteArray lineBreak = options.lf ? QByteArray("\n") : QByteArray("\r\n");
    auto produce = [&](const quorin::ByteSink& sink) {
        quorin::writeDistinctLines(input, *codePage, *collator, lineBreak, sink, &counts);
    };
    if (options.output) {
        quorin::writeFile(nativeName(*options.output), produce);
    } else {
        bool written = true;
        produce([&](const char* data, std::size_t size) {
            written = written && std::fwrite(data, 1, size, stdout) == size;
        });
        if (!written || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "%s: write error: %s\n", kProgram, std::strerror(errno));
            return 1;
        }
    }
    if (options.count)
        std::fprintf(stderr, "%s: %zu lines read, %zu kept, %zu dropped\n", kProgram, counts.linesRead,
                     counts.linesKept, counts.linesRead - counts.linesKept);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    try {
        int exitCode = 0;
        const std::optional<Options> options = parse(argc, argv, exitCode);
        if (!options)
            return exitCode;
        return run(*options);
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
