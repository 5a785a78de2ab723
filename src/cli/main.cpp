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

#include <sys/resource.h>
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
#include "quorin/partition.h"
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

// Writes the file named as typed through produce, telling a failed write by that name.
void writeNamedFile(const std::string& name, const std::function<void(const quorin::FileSink&)>& produce) {
    try {
        quorin::writeFile(nativeName(name), produce);
    } catch (const quorin::WriteError& error) {
        // The window says no more than "Stream write error"; here the name is told as typed.
        throw quorin::UserError(QStringLiteral("Cannot write file \"%1\". %2")
                                    .arg(QString::fromLocal8Bit(name.c_str()), error.reason()),
                                quorin::FailedAction::WriteFile, QByteArray::fromStdString(name),
                                error.systemError());
    }
}

// The parts from index on, each opened inside the one before: none replaces its old file before every
// part is whole, so that a failure of the input, the engine or a write leaves every old part as it was.
void writePartitions(const std::vector<std::string>& names, std::size_t index,
                     std::vector<const quorin::FileSink*>& sinks, const std::function<void()>& produce) {
    if (index == names.size()) {
        produce();
        return;
    }
    writeNamedFile(names[index], [&](const quorin::FileSink& sink) {
        sinks[index] = &sink;
        writePartitions(names, index + 1, sinks, produce);
    });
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
                                    {!options.caseSensitive, options.ignoreWidth});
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

    quorin::Progress progress;
    quorin::DedupeCounts counts;
    // The engine's lines to sink, which turns them back into records.
    auto produce = [&](const quorin::ByteSink& sink) {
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
    if (options.partitions) {
        if (!codePage.isAsciiCompatible())
            throw UsageError("option '--partitions' needs a code page that keeps ASCII as it is");
        // Every part stays open to the end; the soft limit of open files is often a quarter of the hard.
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        std::vector<std::string> names;
        for (std::size_t i = 0; i < *options.partitions; ++i)
            names.push_back(partitionName(*options.partitionPrefix, i));
        std::vector<const quorin::FileSink*> outputs(names.size());
        writePartitions(names, 0, outputs, [&] {
            // Each part's records as they were, then the lines sent among the parts by their keys.
            std::vector<quorin::ByteSink> parts;
            parts.reserve(outputs.size());
            for (const quorin::FileSink* file : outputs)
                parts.push_back(RecordFilter::sink(*file, records));
            quorin::PartitionedSink partitioned(codePage, collator, engine.lineBreak, std::move(parts));
            produce([&](const char* data, std::size_t size) { partitioned.write(data, size); });
            partitioned.flush();
        });
    } else if (options.output) {
        writeNamedFile(*options.output,
                       [&](const quorin::FileSink& file) { produce(RecordFilter::sink(file, records)); });
    } else {
        int failure = 0;
        const quorin::ByteSink standardOutput = [&](const char* data, std::size_t size) {
            if (failure == 0 && std::fwrite(data, 1, size, stdout) != size)
                failure = errno;
        };
        produce(RecordFilter::sink(standardOutput, records));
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
