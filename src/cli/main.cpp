#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <sys/resource.h>

#include <QByteArray>
#include <QString>

#include "descriptorname.h"
#include "engineoptions.h"
#include "failuretext.h"
#include "filelimit.h"
#include "joinedinputs.h"
#include "options.h"
#include "progressline.h"
#include "quorin/dedupe.h"
#include "quorin/mergelists.h"
#include "quorin/partition.h"
#include "quorin/textfile.h"
#include "quorin/usererror.h"
#include "recordfilter.h"
#include "shellquote.h"
#include "signals.h"

using namespace quorin::cli;

namespace {

// The inputs of --merge, each read on its own, so that the line of a failure is the line of its file.
class MergeInputs {
public:
    MergeInputs(const std::vector<std::string>& names, const EngineOptions& engine) {
        m_names.reserve(names.size());
        for (const std::string& name : names) {
            m_names.push_back({name});
            m_readers.push_back(std::make_unique<JoinedInputs>(m_names.back(), engine.codePage(),
                                                               engine.records().zeroTerminated));
            quorin::ByteSource source = [reader = m_readers.back().get()](char* buffer, std::size_t size) {
                return reader->read(buffer, size);
            };
            if (engine.filtered()) {
                m_filters.push_back(std::make_unique<RecordFilter>(std::move(source), engine.codePage(),
                                                                   engine.records(), m_readers.back().get()));
                source = [filter = m_filters.back().get()](char* buffer, std::size_t size) {
                    return filter->read(buffer, size);
                };
            }
            m_inputs.push_back({name, std::move(source)});
        }
    }

    const std::vector<quorin::MergeInput>& inputs() const { return m_inputs; }

private:
    std::vector<std::vector<std::string>> m_names; // JoinedInputs keeps a reference to its list
    std::vector<std::unique_ptr<JoinedInputs>> m_readers;
    std::vector<std::unique_ptr<RecordFilter>> m_filters;
    std::vector<quorin::MergeInput> m_inputs;
};

// Writes the engine's lines to sink, returning what was read and kept.
quorin::DedupeCounts produce(const Options& options, const EngineOptions& engine,
                             const quorin::ByteSink& sink, const quorin::ByteSink& dropped) {
    quorin::Progress progress;
    const ProgressLine shown(progress, !options.quiet);
    quorin::DedupeCounts counts;
    if (options.merge) {
        const MergeInputs merged(options.inputs, engine);
        progress.phase = quorin::Phase::Merging;
        try {
            quorin::mergeDistinctLines(merged.inputs(), engine.codePage(), engine.collator(),
                                       engine.dedupe().lineBreak, sink, &counts, engine.dedupe().threads,
                                       engine.dedupe().temporaryDirectory, engine.dedupe().key);
        } catch (const quorin::DisorderError& error) {
            throw Failure(shellQuoted(error.inputName()) + ':' + std::to_string(error.lineNumber()) +
                          ": disorder: " + shellQuoted(error.line(), engine.codePage()));
        }
        return counts;
    }
    JoinedInputs inputs(options.inputs, engine.codePage(), engine.records().zeroTerminated);
    quorin::ByteSource source = [&](char* buffer, std::size_t size) { return inputs.read(buffer, size); };
    std::optional<RecordFilter> filter;
    if (engine.filtered()) {
        filter.emplace(std::move(source), engine.codePage(), engine.records(), &inputs);
        source = [&](char* buffer, std::size_t size) { return filter->read(buffer, size); };
    }
    quorin::DedupeOptions dedupe = engine.dedupe();
    dedupe.dropped = dropped;
    // A filter changes the bytes, which then come through it only.
    if (!engine.filtered())
        dedupe.sourceAt = inputs.readerAt();
    return quorin::dedupe(source, sink, dedupe, &progress);
}

using Producer = std::function<void(const quorin::ByteSink&)>;

// What producer writes, into the file -o names, replaced only once the result is whole; or, where the
// name stands for a descriptor of this program's own (-o /dev/stdout), into that descriptor as it
// stands, as into a device: what it holds and where it appends stay.
void writeOutputFile(const std::string& name, const Producer& producer) {
    if (const std::optional<int> descriptor = ownDescriptorNamed(name)) {
        producer(
            [&](const char* data, std::size_t size) { writeToDescriptor(*descriptor, name, data, size); });
        return;
    }
    try {
        quorin::writeFile(nativeName(name), producer);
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
void writePartFiles(const std::vector<std::string>& names, std::size_t index,
                    std::vector<const quorin::FileSink*>& files, const std::function<void()>& produceAll) {
    if (index == names.size()) {
        produceAll();
        return;
    }
    writeOutputFile(names[index], [&](const quorin::FileSink& file) {
        files[index] = &file;
        writePartFiles(names, index + 1, files, produceAll);
    });
}

// What producer writes of the engine's lines, each in the part its key hashes to, as --partitions asks.
void writePartitions(const Options& options, const EngineOptions& engine, const Producer& producer) {
    if (!engine.codePage().isAsciiCompatible())
        throw UsageError("option '--partitions' needs a code page that keeps ASCII as it is");
    // Every part stays open to the end; the soft limit of open files is often far below the hard one.
    rlimit openFiles{};
    if (::getrlimit(RLIMIT_NOFILE, &openFiles) == 0 && openFiles.rlim_cur < openFiles.rlim_max) {
        openFiles.rlim_cur = openFiles.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &openFiles);
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < *options.partitions; ++i)
        names.push_back(partitionName(*options.partitionPrefix, i));
    std::vector<const quorin::FileSink*> files(names.size());
    writePartFiles(names, 0, files, [&] {
        // The lines are sent among the parts as the engine has them, each part's then made records.
        std::vector<quorin::ByteSink> parts;
        parts.reserve(files.size());
        for (const quorin::FileSink* file : files)
            parts.push_back(RecordFilter::sink(*file, engine.records()));
        quorin::PartitionedSink partitioned(engine.codePage(), engine.collator(), engine.dedupe().lineBreak,
                                            std::move(parts), engine.dedupe().key);
        producer([&](const char* data, std::size_t size) { partitioned.write(data, size); });
        partitioned.flush();
    });
}

// What producer writes, to standard output.
void writeStandardOutput(const Producer& producer) {
    int failure = 0;
    producer([&](const char* data, std::size_t size) {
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

// The exit status of --check: 0 where the input is an output of these options, else 1, the first
// line out of place told unless --quiet.
int check(const Options& options, const EngineOptions& engine) {
    JoinedInputs input(options.inputs, engine.codePage(), engine.records().zeroTerminated);
    quorin::ByteSource source = [&](char* buffer, std::size_t size) { return input.read(buffer, size); };
    std::optional<RecordFilter> filter;
    if (engine.filtered()) {
        filter.emplace(std::move(source), engine.codePage(), engine.records());
        source = [&](char* buffer, std::size_t size) { return filter->read(buffer, size); };
    }
    // First-seen order is any order: only a line equal to an earlier one is out of place.
    const auto firstFault = options.keepOrder ? quorin::firstRepeatOfList : quorin::firstFaultOfList;
    const std::optional<quorin::ListFault> fault = firstFault(source, engine.codePage(), engine.collator(),
                                                              engine.dedupe().key, engine.dedupe().threads);
    if (!fault)
        return 0;
    // As the merge tells a line out of order.
    if (!options.quiet)
        std::fprintf(stderr, "%s: %s:%llu: %s: %s\n", kProgram, shellQuoted(options.inputs.front()).c_str(),
                     static_cast<unsigned long long>(fault->line),
                     fault->kind == quorin::ListFault::Duplicate ? "duplicate" : "disorder",
                     shellQuoted(fault->text.toStdString(), engine.codePage()).c_str());
    return 1;
}

int run(const Options& options) {
    // Before any file is made or any progress shown, so that neither outlives a signal.
    cleanUpOnSignals();
    raiseOpenFileLimit();
    const EngineOptions engine(options);
    if (options.check)
        return check(options, engine);
    quorin::DedupeCounts counts;
    quorin::ByteSink dropped; // while the file of the dropped lines is open
    const Producer lines = [&](const quorin::ByteSink& sink) {
        counts = produce(options, engine, sink, dropped);
    };
    const Producer records = [&](const quorin::ByteSink& sink) {
        lines(RecordFilter::sink(sink, engine.records()));
    };
    auto writeResult = [&] {
        if (options.partitions)
            writePartitions(options, engine, lines);
        else if (options.output)
            writeOutputFile(*options.output, records);
        else
            writeStandardOutput(records);
    };
    // The dropped lines' file is replaced only once the result is whole too.
    if (options.dropped) {
        writeOutputFile(*options.dropped, [&](const quorin::ByteSink& file) {
            dropped = RecordFilter::sink(file, engine.records());
            writeResult();
        });
    } else {
        writeResult();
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
            writeStandardOutput(
                [&](const quorin::ByteSink& sink) { sink(message->text.data(), message->text.size()); });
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
