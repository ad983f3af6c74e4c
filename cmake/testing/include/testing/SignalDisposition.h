#pragma once
// Whether a running process ignores a signal, from the SigIgn mask of /proc/<pid>/status (Linux).
// Failure mode: false when the process or its status cannot be read. Threading: none.

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace varnello::test_support {

inline bool ignoresSignal(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0) {
            std::uint64_t mask = 0;
            std::istringstream(line.substr(7)) >> std::hex >> mask;
            return ((mask >> (signal - 1)) & 1U) != 0;
        }
    }
    return false;
}

}  // namespace varnello::test_support
