#include "engineoptions.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "quorin/usererror.h"
#include "shellquote.h"

namespace quorin::cli {

namespace {

template <class Make> auto asUsage(Make make) {
    try {
        return make();
    } catch (const quorin::UserError& error) {
        throw UsageError(error.what());
    }
}

quorin::CodePage codePageOf(const Options& options) {
    const std::string name = options.encoding.value_or(quorin::codePageFromEnvironment());
    if (!quorin::isCodePageName(name))
        throw UsageError("unknown code page " + shellQuoted(name, true));
    if (!quorin::isKnownCodePage(name))
        throw UsageError("code page " + shellQuoted(name, true) +
                         " is not supported: it does not give back the very bytes it reads");
    return asUsage([&] { return quorin::CodePage(name); });
}

quorin::LineCollator collatorOf(const Options& options) {
    // A mistyped locale would sort in the root order unnoticed, and so would an empty one.
    if (options.locale && (options.locale->empty() || !quorin::isKnownLocale(*options.locale)))
        throw UsageError("unknown locale " + shellQuoted(*options.locale, true));
    return asUsage([&] {
        return quorin::LineCollator(options.locale.value_or(quorin::collationLocaleFromEnvironment()),
                                    {!options.caseSensitive, options.ignoreWidth, options.ignoreAccents},
                                    options.natural ? quorin::NumberOrder::ByValue
                                                    : quorin::NumberOrder::ByDigits);
    });
}

// Options that work on lines found in bytes that stand for ASCII, in the order of the help; an
// option's refusal names the first of them given.
void refuseWhatTheCodePageCannotDo(const Options& options, const quorin::CodePage& codePage) {
    const std::pair<bool, const char*> needingAscii[] = {
        {options.trim, "trim"},
        {options.keepLast, "keep-last"},
        {options.merge, "merge"},
        {options.zeroTerminated, "zero-terminated"},
        {options.occurrences, "occurrences"},
        {options.byCount, "by-count"},
        {options.repeated, "repeated"},
        {options.unique, "unique"},
    };
    if (!codePage.isAsciiCompatible()) {
        for (const auto& [given, name] : needingAscii) {
            if (given)
                throw UsageError(std::string("option '--") + name +
                                 "' needs a code page that keeps ASCII as it is");
        }
    }
    // Lines of such code pages are found only in the text decoded whole.
    if (options.keepOrder && codePage.lineBreakUnits() == nullptr)
        throw UsageError("option '--keep-order' needs a code page whose line breaks are code units of their "
                         "own");
}

// The bytes all inputs hold, where every one is a regular file; 0 where that is not known.
std::uint64_t inputSizeOf(const Options& options) {
    std::uint64_t size = 0;
    for (const std::string& name : options.inputs) {
        struct stat status {};
        if (name == "-" || ::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            return 0;
        size += static_cast<std::uint64_t>(status.st_size);
    }
    return size;
}

quorin::LineSelection selectionOf(const Options& options) {
    if (!options.repeated && !options.unique)
        return quorin::LineSelection::All;
    return !options.unique     ? quorin::LineSelection::Repeated
           : !options.repeated ? quorin::LineSelection::Unique
                               : quorin::LineSelection::Neither;
}

quorin::LineKeyRule keyRuleOf(const Options& options) {
    quorin::LineKeyRule rule;
    for (const std::string& key : options.keys)
        rule.ranges.push_back(asUsage([&] { return quorin::keyRangeFrom(key); }));
    if (options.fieldSeparator) {
        if (options.fieldSeparator->empty())
            throw UsageError("empty field separator");
        if (options.fieldSeparator->size() > 1)
            throw UsageError("multi-character field separator '" + *options.fieldSeparator + "'");
        rule.separator = options.fieldSeparator->front();
    }
    if (options.keyPattern) {
        if (!options.keys.empty())
            throw UsageError("options '--key' and '--key-pattern' are incompatible");
        if (options.keyPattern->empty())
            throw UsageError("empty key pattern");
        rule.pattern = *options.keyPattern;
    }
    return rule;
}

} // namespace

EngineOptions::EngineOptions(const Options& options)
    : m_codePage(codePageOf(options))
    , m_collator(collatorOf(options))
    , m_records{options.zeroTerminated, options.trim}
    , m_dedupe{m_codePage, m_collator} {
    // Case and width go by the collator; NUL-terminated records and trimming by a filter on either
    // side of the engine, so that they hold alike in memory, past it and in a merge.
    refuseWhatTheCodePageCannotDo(options, m_codePage);
    m_dedupe.order = options.keepOrder ? quorin::LineOrder::FirstSeen : quorin::LineOrder::Sorted;
    m_dedupe.lineBreak = options.lf || m_records.zeroTerminated ? QByteArray("\n") : QByteArray("\r\n");
    m_dedupe.bufferSize = options.bufferSize ? options.bufferSize->bytes : defaultBufferSize();
    if (options.temporaryDirectory) {
        m_dedupe.temporaryDirectory = *options.temporaryDirectory;
    } else if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) {
        m_dedupe.temporaryDirectory = tmpdir;
    }
    // Files whose size is known give a percentage, and tell the engine at once whether they fit.
    m_dedupe.inputSize = inputSizeOf(options);
    m_dedupe.occurrences = options.occurrences;
    m_dedupe.keepLast = options.keepLast;
    m_dedupe.byCount = options.byCount;
    m_dedupe.selection = selectionOf(options);
    // A count far beyond any machine's cores would only cost the stacks of idle threads.
    constexpr unsigned kMostThreads = 1024;
    m_dedupe.threads = std::min(options.threads.value_or(0), kMostThreads);
    m_dedupe.key = keyRuleOf(options);
    if (!m_dedupe.key.isWholeLine() && !m_codePage.isAsciiCompatible())
        throw UsageError(std::string("option '") + (options.keyPattern ? "--key-pattern" : "--key") +
                         "' needs a code page that keeps ASCII as it is");
    asUsage([&] {
        quorin::checkLineKeyRule(m_dedupe.key, m_codePage);
        return 0;
    });
}

} // namespace quorin::cli
