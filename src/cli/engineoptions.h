#pragma once

#include "options.h"
#include "quorin/codepage.h"
#include "quorin/collation.h"
#include "quorin/dedupe.h"
#include "recordfilter.h"

namespace quorin::cli {

/// What the options of a command line ask of the engine: the code page, the collation, the records
/// and how the engine works, each checked once.
class EngineOptions {
public:
    /// Throws UsageError where an option names what does not exist or cannot be done as asked.
    explicit EngineOptions(const Options& options);
    EngineOptions(const EngineOptions&) = delete;
    EngineOptions& operator=(const EngineOptions&) = delete;

    const quorin::CodePage& codePage() const { return m_codePage; }
    const quorin::LineCollator& collator() const { return m_collator; }
    /// How records are found and trimmed around the engine.
    RecordSettings records() const { return m_records; }
    /// Whether the engine's input and output go through a RecordFilter.
    bool filtered() const { return m_records.zeroTerminated || m_records.trim; }
    const quorin::DedupeOptions& dedupe() const { return m_dedupe; }

private:
    const quorin::CodePage m_codePage;
    const quorin::LineCollator m_collator;
    const RecordSettings m_records;
    quorin::DedupeOptions m_dedupe;
};

} // namespace quorin::cli
