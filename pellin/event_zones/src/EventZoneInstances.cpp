/*
 * Instantiates the zone and processor templates explicitly for points in the World and Vehicle
 * frames, which places their code in this translation unit.
 */
#include <zone_detector_3d/EventZoneProcessorImpl.h>

namespace varnello {
namespace pellin {
namespace modules {

template class EventZone3d<ytl::Cart<float, frames::World>>;
template class EventZone3d<ytl::Cart<float, frames::Vehicle>>;
template class EventZoneProcessor<ytl::Cart<float, frames::World>>;
template class EventZoneProcessor<ytl::Cart<float, frames::Vehicle>>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
