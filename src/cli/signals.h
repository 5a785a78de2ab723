#pragma once

namespace quorin::cli {

/// Makes SIGINT, SIGTERM, SIGHUP, SIGQUIT and the other signals that end a program unless caught
/// (SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, ...) remove the engine's temporary files that still have names
/// and wipe a shown progress line before they end the program as they would have; a signal ignored at
/// the time stays so.
void cleanUpOnSignals();

/// Tells the signal handlers whether standard error ends in a progress line that they must wipe.
void setProgressLineShown(bool shown);

} // namespace quorin::cli
