// The process-wide cluster identifier counter. It must exist exactly once in
// the process, so it lives here, in a shared library with default visibility,
// rather than in the header-only template library that declares it.
#include <ytl/Identifiers.h>

namespace varnello {
namespace ytl {
namespace detail {

std::atomic<std::uint32_t> clusterIdCounter{0};

}  // namespace detail
}  // namespace ytl
}  // namespace varnello
