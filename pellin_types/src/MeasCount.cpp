/*
 * Prints a measurement counter as text, for example "2 measured, 3 missed".
 */
#include <pellin_types/MeasCount.h>

namespace varnello {
namespace pellin {

std::ostream& operator<<(std::ostream& out, const MeasCount& count) {
    return out << count.measuredCount << " measured, " << count.missedCount << " missed";
}

}  // namespace pellin
}  // namespace varnello
