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

using WholeInput = std::function<void(QByteArrayView bytes)>;

// What needs every line of the input at once: the number of lines each distinct one stands for (as
// uniq's -c, -d and -u have them), the last spelling, orders by count or by place. read(take) hands
// the whole input to take.
void writeFromWholeInput(const Options& options, const quorin::CodePage& codePage,
                         const quorin::LineCollator& collator, QByteArrayView lineBreak,
                         const quorin::ByteSink& sink, quorin::DedupeCounts& counts,
                         const std::function<void(const WholeInput&)>& read) {
    std::string out;
    std::size_t written = 0;
    auto write = [&](QByteArrayView line, std::uint64_t occurrences) {
        if (options.occurrences) {
            // "%7llu " by hand: snprintf for every line costs a tenth of the whole run.
            char digits[24];
            int length = 0;
            do {
                digits[length++] = static_cast<char>('0' + occurrences % 10);
                occurrences /= 10;
            } while (occurrences > 0);
            out.append(static_cast<std::size_t>(std::max(0, 7 - length)), ' ');
            while (length > 0)
                out += digits[--length];
            out += ' ';
        }
        out.append(line.data(), static_cast<std::size_t>(line.size()));
        out.append(lineBreak.data(), static_cast<std::size_t>(lineBreak.size()));
        ++written;
        if (out.size() >= (std::size_t(1) << 20)) {
            sink(out.data(), out.size());
            out.clear();
        }
    };
    struct Kept {
        QByteArrayView line;
        std::uint64_t occurrences;
        std::size_t place;
    };
    const bool reordered = options.byCount || options.keepOrder;
    read([&](QByteArrayView bytes) {
        std::vector<Kept> kept;
        quorin::forEachDistinctLine(
            bytes, codePage, collator,
            [&](const quorin::DistinctLine& line) {
                if ((options.repeated && line.occurrences < 2) || (options.unique && line.occurrences != 1))
                    return;
                const QByteArrayView spelling = options.keepLast ? line.last : line.first;
                if (reordered)
                    kept.push_back(
                        {spelling, line.occurrences, options.keepLast ? line.lastPlace : line.firstPlace});
                else
                    write(spelling, line.occurrences);
            },
            &counts);
        if (options.keepOrder)
            std::sort(kept.begin(), kept.end(),
                      [](const Kept& a, const Kept& b) { return a.place < b.place; });
        // Stable, so that lines as frequent stay in collation order (or in the order of their places).
        if (options.byCount)
            std::stable_sort(kept.begin(), kept.end(),
                             [](const Kept& a, const Kept& b) { return a.occurrences > b.occurrences; });
        for (const Kept& line : kept)
            write(line.line, line.occurrences);
    });
    if (!out.empty())
        sink(out.data(), out.size());
    counts.linesKept = written;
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
        if (options.occurrences || options.byCount || options.repeated || options.unique ||
            options.keepLast) {
            writeFromWholeInput(
                options, codePage, collator, engine.lineBreak, sink, counts, [&](const WholeInput& take) {
                    // Counted in memory only: the input is gathered whole first, within
                    // the memory allowed.
                    QByteArray bytes;
                    char piece[1 << 16];
                    while (const std::size_t got = source(piece, sizeof piece)) {
                        if ((static_cast<std::size_t>(bytes.size()) + got) * 3 > engine.bufferSize)
                            throw quorin::UserError(QStringLiteral(
                                "-c, -d, -u, --by-count and --keep-last need the whole input "
                                "in memory, and it is larger than the buffer size allows (-S)"));
                        bytes.append(piece, static_cast<qsizetype>(got));
                    }
                    take(bytes);
                });
            return;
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
