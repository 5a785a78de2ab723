#pragma once

#include <string>
#include <string_view>

namespace quorin {
class CodePage;
}

namespace quorin::cli {

/// bytes as a message shows them, so that a shell would read them back unchanged and a terminal shows
/// them without acting on any: as they are where nothing in them needs quoting (and always is false),
/// else in single quotes, with control characters and bytes that are not valid in codePage written
/// as $'\n' or $'\ooo' between the quoted pieces.
std::string shellQuoted(std::string_view bytes, const quorin::CodePage& codePage, bool always = false);

/// The same for a name or a value of the command line, in the code page of the environment.
std::string shellQuoted(std::string_view bytes, bool always = false);

} // namespace quorin::cli
