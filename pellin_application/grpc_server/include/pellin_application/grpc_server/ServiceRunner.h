#pragma once

// The server program's entry and start-up: serverMain decides between service mode ("-e", under
// systemd) and console mode; ServiceRunner reads the command line, takes the single-instance
// guard, sets up logging, builds the settings store, the pipeline manager and the gRPC server,
// restores the last state or loads the settings file given, and waits for SIGINT or SIGTERM.
// Both live once, in the application library.
//
// Threading: ServiceRunner runs on the main thread (console) or the service's worker thread, and
// blocks until the termination signal or the end of a replay (close-after-replay).
// Failure mode: results as below; texts on the standard streams and, in service mode, the event
// log.

#include <cstdint>

namespace varnello {
namespace pellin {

/// ServiceRunner's results.
inline constexpr std::uint32_t START_UP_DONE = 0;         ///< a normal run, help, version, a command-line error
inline constexpr std::uint32_t START_UP_ADMIN_RESET = 1;  ///< an admin reset
inline constexpr std::uint32_t START_UP_FAILED = 0xFFFFFFFFU;

}  // namespace pellin
}  // namespace varnello

/// The start-up; `service` is the PellinServerService that carries the arguments.
std::uint32_t ServiceRunner(void* service);

namespace varnello {
namespace pellin {

/// The program's main: service mode for exactly "-e" (the failed Run's code when not under
/// systemd), else ServiceRunner on this thread; EXIT_SUCCESS for results 0 and 1, EXIT_FAILURE
/// otherwise.
int serverMain(int argc, char* argv[]);

}  // namespace pellin
}  // namespace varnello
