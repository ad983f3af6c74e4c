// The system's point types: PCL compiles its templates only for its own types, so this unit sees
// their bodies (PCL_NO_PRECOMPILE) and instantiates the k-d trees and normal estimation itself.
#include "RegisterScansImpl.h"

namespace varnello {
namespace calibration {

template class RegisterScans<varnello::modules::PCL_PointXYZ>;
template class RegisterScans<varnello::modules::PCL_PointXYZIR>;

}  // namespace calibration
}  // namespace varnello
