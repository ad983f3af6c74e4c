/*
 * Compiles the object splitter template for trackable maps in the world frame and in the vehicle
 * frame, so code that sees only its declarations can link against these two.
 */
#include "ObjectSplitterImpl.h"

namespace varnello {
namespace pellin {
namespace modules {

template class ObjectSplitter<varnello::modules::TrackableMap<frames::World>,
                              varnello::modules::TrackablePoints<frames::World>, ytl::Cart<float, frames::World>>;
template class ObjectSplitter<varnello::modules::TrackableMap<frames::Vehicle>,
                              varnello::modules::TrackablePoints<frames::Vehicle>, ytl::Cart<float, frames::Vehicle>>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
