#include <clustering/ClusterMap.h>
#include <clustering/Regulator.h>

namespace varnello {
namespace modules {

// The regulators of the trackable pipeline, compiled once here.
template class Regulator<TrackableMap<frames::World>>;
template class Regulator<TrackableMap<frames::Vehicle>>;

}  // namespace modules
}  // namespace varnello
