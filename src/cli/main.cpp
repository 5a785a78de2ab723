#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include <sys/stat.h>

#include <QByteArray>
#include <QString>

#include "joinedinputs.h"
#include "options.h"
#include "progressline.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/dedupe.h"
#include "quorin/signalcleanup.h"
#include "quorin/spill.h"
#include "quorin/textfile.h"
#include "quorin/usererror.h"

using namespace quorin::cli;

namespace {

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
        return quorin::LineCollator(options.locale.value_or(quorin::collationLocaleFromEnvironment()));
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
