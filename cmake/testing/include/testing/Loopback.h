#pragma once
// A loopback address of the process's own, for a test's servers on ports that a protocol fixes (the
// TCP sensors' device query port 7780): another test program, of this checkout or another, uses
// another address, so the two never collide and neither waits for the other. Linux routes all of
// 127.0.0.0/8 to the loopback interface, so any of its addresses can be bound.
// Failure mode: none; two processes of different PID namespaces may get the same address (they
// normally have different network namespaces too).
// Threading: none.

#include <string>

#include <unistd.h>

namespace varnello::test_support {

/// 127.A.B.C from the process id (at most 22 bits; A from 1, so none of 127.0.0.x that fixed
/// addresses of other tests use).
inline std::string processLoopbackAddress() {
    const auto pid = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(1 + ((pid >> 16) & 0x3FU)) + "." + std::to_string((pid >> 8) & 0xFFU) + "." +
           std::to_string(pid & 0xFFU);
}

}  // namespace varnello::test_support
