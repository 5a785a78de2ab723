#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <sys/stat.h>

#include <QByteArray>
#include <QString>

#include "failuretext.h"
#include "joinedinputs.h"
#include "options.h"
#include "progressline.h"
#include "recordfilter.h"
#include "signals.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/dedupe.h"
#include "quorin/mergelists.h"
#include "quorin/textfile.h"
#include "quorin/usererror.h"

using namespace quorin::cli;

namespace {

template <class Make> auto asUsage(Make make) {
    try {
        return make();
    } catch (const quorin::UserError& error) {
        throw UsageError(error.what());
    }
}

int run(const Options& options) {
    // Before any file is made or any progress shown, so that neither outlives a signal.
    cleanUpOnSignals();
    const quorin::CodePage codePage = asUsage(
        [&] { return quorin::CodePage(options.encoding.value_or(quorin::codePageFromEnvironment())); });
    // A mistyped locale would sort in the root order unnoticed.
    if (options.locale && !quorin::isKnownLocale(*options.locale))
        throw UsageError{"Unknown locale \"" + *options.locale + "\""};
    const quorin::LineCollator collator = asUsage([&] {
        return quorin::LineCollator(options.locale.value_or(quorin::collationLocaleFromEnvironment()),
                                    {!options.caseSensitive, options.ignoreWidth, options.ignoreAccents},
                                    options.natural ? quorin::NumberOrder::ByValue
                                                    : quorin::NumberOrder::ByDigits);
    });

    // Case and width go by the collator; NUL-terminated records and trimming by a filter on either
    // side of the engine, so that they hold alike in memory, past it and in a merge.
    const RecordSettings records{options.zeroTerminated, options.trim};
    const bool filtered = records.zeroTerminated || records.trim;
    if (filtered && !codePage.isAsciiCompatible())
        throw UsageError(std::string("option '") + (records.trim ? "--trim" : "--zero-terminated") +
                         "' needs a code page that keeps ASCII as it is");

    quorin::DedupeOptions engine{codePage, collator};
    engine.order = options.keepOrder ? quorin::LineOrder::FirstSeen : quorin::LineOrder::Sorted;
    engine.lineBreak = options.lf || records.zeroTerminated ? QByteArray("\n") : QByteArray("\r\n");
    engine.bufferSize = options.bufferSize.value_or(defaultBufferSize());
    if (options.temporaryDirectory) {
        engine.temporaryDirectory = *options.temporaryDirectory;
    } else if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) {
        engine.temporaryDirectory = tmpdir;
    }
    // Files whose size is known give a percentage, and tell the engine at once whether they fit.
    std::uint64_t inputSize = 0;
    for (const std::string& name : options.inputs) {
        struct stat status {};
        if (name == "-" || ::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            inputSize = 0;
            break;
        }
        inputSize += static_cast<std::uint64_t>(status.st_size);
    }
    engine.inputSize = inputSize;
    engine.occurrences = options.occurrences;
    engine.keepLast = options.keepLast;
    engine.byCount = options.byCount;
    if (options.repeated || options.unique)
        engine.selection = !options.unique     ? quorin::LineSelection::Repeated
                           : !options.repeated ? quorin::LineSelection::Unique
                                               : quorin::LineSelection::Neither;

    if (options.check) {
        JoinedInputs input(options.inputs, codePage, records.zeroTerminated);
        quorin::ByteSource source = [&](char* buffer, std::size_t size) { return input.read(buffer, size); };
        std::optional<RecordFilter> filter;
        if (filtered) {
            filter.emplace(std::move(source), codePage, records);
            source = [&](char* buffer, std::size_t size) { return filter->read(buffer, size); };
        }
        const std::optional<quorin::ListFault> fault = quorin::firstFaultOfList(source, codePage, collator);
        if (!fault)
            return 0;
        if (!options.quiet)
            std::fprintf(stderr, "%s: %s:%llu: %s: %s\n", kProgram, options.inputs.front().c_str(),
                         static_cast<unsigned long long>(fault->line),
                         fault->kind == quorin::ListFault::Duplicate ? "duplicate" : "disorder",
                         fault->text.constData());
        return 1;
    }

    quorin::Progress progress;
    quorin::DedupeCounts counts;
    auto produce = [&](const quorin::ByteSink& output) {
        const quorin::ByteSink sink = RecordFilter::sink(output, records);
        const ProgressLine shown(progress, !options.quiet);
        if (options.merge) {
            // Each input read on its own, so that the line of a failure is the line of its file.
            std::vector<std::vector<std::string>> names;
            std::vector<std::unique_ptr<JoinedInputs>> readers;
            std::vector<std::unique_ptr<RecordFilter>> filters;
            std::vector<quorin::MergeInput> inputs;
            names.reserve(options.inputs.size());
            for (const std::string& name : options.inputs) {
                names.push_back({name});
                readers.push_back(
                    std::make_unique<JoinedInputs>(names.back(), codePage, records.zeroTerminated));
                quorin::ByteSource source = [reader = readers.back().get()](char* buffer, std::size_t size) {
                    return reader->read(buffer, size);
                };
                if (filtered) {
                    filters.push_back(std::make_unique<RecordFilter>(std::move(source), codePage, records));
                    source = [filter = filters.back().get()](char* buffer, std::size_t size) {
                        return filter->read(buffer, size);
                    };
                }
                inputs.push_back({name, std::move(source)});
            }
            progress.phase = quorin::Phase::Merging;
            quorin::mergeDistinctLines(inputs, codePage, collator, engine.lineBreak, sink, &counts);
            return;
        }
        JoinedInputs inputs(options.inputs, codePage, records.zeroTerminated);
        quorin::ByteSource source = [&](char* buffer, std::size_t size) { return inputs.read(buffer, size); };
        std::optional<RecordFilter> filter;
        if (filtered) {
            filter.emplace(std::move(source), codePage, records);
            source = [&](char* buffer, std::size_t size) { return filter->read(buffer, size); };
        }
        counts = quorin::dedupe(source, sink, engine, &progress);
    };
    if (options.output) {
        try {
            quorin::writeFile(nativeName(*options.output), produce);
        } catch (const quorin::WriteError& error) {
            // The window says no more than "Stream write error"; here the name is told as typed.
            throw quorin::UserError(QStringLiteral("Cannot write file \"%1\". %2")
                                        .arg(QString::fromLocal8Bit(options.output->c_str()), error.reason()),
                                    quorin::FailedAction::WriteFile,
                                    QByteArray::fromStdString(*options.output), error.systemError());
        }
    } else {
        int failure = 0;
        produce([&](const char* data, std::size_t size) {
            if (failure == 0 && std::fwrite(data, 1, size, stdout) != size)
                failure = errno;
        });
        if (failure == 0 && std::fflush(stdout) != 0)
            failure = errno;
        if (failure != 0)
            throw quorin::UserError(
                QStringLiteral("Cannot write the standard output. %1").arg(qt_error_string(failure)),
                quorin::FailedAction::WriteFile, "standard output", failure);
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
        return usageFailure(error.what());
    } catch (const quorin::UserError& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failureText(error).c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", kProgram);
        return 1;
    }
}
