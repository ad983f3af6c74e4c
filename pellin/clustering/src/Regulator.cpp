#include <pellin/clustering/ClusterMap.h>
#include <pellin/clustering/Regulator.h>

namespace varnello {
namespace modules {

// The regulators of the trackable pipeline, compiled once here.
#define VARNELLO_REGULATOR(F) template class Regulator<TrackableMap<F>>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_REGULATOR)
#undef VARNELLO_REGULATOR

}  // namespace modules
}  // namespace varnello
