#pragma once

#include "codepage_p.h"

namespace quorin {

/// What the sequences of the converter called name tell of its code page: every sequence of one and
/// two bytes decoded and encoded again, and of three bytes where few two-byte starts are incomplete
/// (EUC-JP's 0x8F rows; GB18030's four-byte codes, mapped one to one, are not scanned). A few
/// milliseconds, once a process for each converter; throws UserError where ICU fails.
CodePageTraits scannedTraits(const char* name);

} // namespace quorin
