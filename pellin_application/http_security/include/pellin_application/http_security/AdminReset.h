#pragma once

// The "reset-admin" command of the server program: replaces every administrator of the security
// API by one new administrator, on the vault file directly (no server runs).
//
// Threading: the start-up's thread, before anything else runs. Failure mode: 0 and the reason;
// the vault file is written only when the new administrator is whole. Passwords are read from a
// terminal without echo (the terminal's mode is restored afterwards) and never printed or logged.

#include <iosfwd>
#include <string>

#include <logging_manager/Logger.h>

namespace varnello {
namespace http_utils {

/// Prompts on standard output, reads lines from standard input, policy messages on standard error.
/// 1 when the administrator was stored and the vault saved, else 0 with the reason.
int resetAdminFromCommandLine(const Logger& logger, std::string name, std::string password,
                              const std::string& vaultPath, std::string& reason);

/// The same on given streams; terminal: a terminal on standard input stops echoing while a password
/// is read.
int resetAdminFromStreams(const Logger& logger, std::string name, std::string password, const std::string& vaultPath,
                          std::string& reason, std::istream& in, std::ostream& out, std::ostream& err, bool terminal);

}  // namespace http_utils
}  // namespace varnello
