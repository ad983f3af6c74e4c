#pragma once

// SIGPIPE ignored process-wide. A program that writes to sockets calls this first in its entry,
// before it starts any thread: a write to a peer that has closed its end then fails with EPIPE, an
// error of that one request which its writer logs, instead of ending the whole process. (Asio and
// gRPC send with MSG_NOSIGNAL themselves; OpenSSL on a descriptor, net-snmp and other libraries may
// not.)
//
// Threading: any thread; the disposition is the process's. Failure mode: false when sigaction
// fails (errno set); the disposition is then unchanged.

namespace varnello {

/// Sets SIGPIPE's disposition to ignored (idempotent).
bool ignoreBrokenPipe();

}  // namespace varnello
