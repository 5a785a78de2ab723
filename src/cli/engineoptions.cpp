#include "engineoptions.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "quorin/usererror.h"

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
    return asUsage(
        [&] { return quorin::CodePage(options.encoding.value_or(quorin::codePageFromEnvironment())); });
}

quorin::LineCollator collatorOf(const Options& options) {
    // A mistyped locale would sort in the root order unnoticed.
    if (options.locale && !quorin::isKnownLocale(*options.locale))
        throw UsageError{"Unknown locale \"" + *options.locale + "\""};
    return asUsage([&] {
        return quorin::LineCollator(options.locale.value_or(quorin::collationLocaleFromEnvironment()),
                                    {!options.caseSensitive, options.ignoreWidth, options.ignoreAccents},
                                    options.natural ? quorin::NumberOrder::ByValue
                                                    : quorin::NumberOrder::ByDigits);
    });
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
    if (filtered() && !m_codePage.isAsciiCompatible())
        throw UsageError(std::string("option '") + (m_records.trim ? "--trim" : "--zero-terminated") +
                         "' needs a code page that keeps ASCII as it is");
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
