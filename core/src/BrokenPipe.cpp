/*
 * Ignores SIGPIPE process-wide, so writing to a closed pipe or socket fails with EPIPE.
 */
#include <core/BrokenPipe.h>

#include <csignal>

namespace varnello {

bool ignoreBrokenPipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGPIPE, &action, nullptr) == 0;
}

}  // namespace varnello
