#pragma once

namespace quorin {

/// Removes the engine's temporary files that still have names (the output's hidden file beside its
/// target, a scratch file in the moment before it loses its name); async-signal-safe, so that a
/// program's signal handler may call it before the signal ends the program.
void removeNamedTemporaryFiles() noexcept;

} // namespace quorin
