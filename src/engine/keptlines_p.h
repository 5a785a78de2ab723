#pragma once

#include "largearray.h"
#include "linesplit_p.h"
#include "sortkeys_p.h"

#include <cstdint>

namespace quorin {

class CodePage;
class LineCollator;

/// Replaces kept by the records of the distinct lines of text in codePage, in the order distinctLines
/// gives them, each with its line's number and the first bytes of its primary key; copies and lasts
/// (one entry per line, or null) as firstOfIdentical has them, summed over the lines each kept one
/// stands for. table, where given, is the collator's weight table, built once for many calls; else
/// one is built where the text is large enough.
void keptRecordsOfLines(const char* text, const LargeArray<LineSpan>& lines, const CodePage& codePage,
                        const LineCollator& collator, const PrimaryWeightTable* table, std::uint32_t* copies,
                        std::uint32_t* lasts, LargeArray<SortRecord>& kept);

} // namespace quorin
