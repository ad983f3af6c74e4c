/*
 * Stops the build unless a point label occupies exactly four bytes.
 */
#include <pellin_types/PointClassification.h>

namespace varnello {
namespace pellin {

static_assert(sizeof(PointClassification) == sizeof(std::uint32_t), "one 32-bit value per point");

}  // namespace pellin
}  // namespace varnello
