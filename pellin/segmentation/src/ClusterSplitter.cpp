/*
 * Compiles the object splitter for cluster maps in the world and vehicle frames, so that code
 * using these two instances can link to them without including the member definitions.
 */
#include "ObjectSplitterImpl.h"

namespace varnello {
namespace pellin {
namespace modules {

template class ObjectSplitter<varnello::modules::ClusterMap<frames::World>,
                              varnello::modules::ClusterTypes<frames::World>::Cluster, ytl::Cart<float, frames::World>>;
template class ObjectSplitter<varnello::modules::ClusterMap<frames::Vehicle>,
                              varnello::modules::ClusterTypes<frames::Vehicle>::Cluster,
                              ytl::Cart<float, frames::Vehicle>>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
