/*
 * Explicitly instantiates the Classifier template for clusters and for trackables in the road
 * frames, so that this translation unit emits the code of both.
 */
#include <pellin/clustering/Classifier.h>

namespace varnello {
namespace pellin {
namespace modules {

// The classifiers of clusters and of trackables, per frame.
#define VARNELLO_CLASSIFIERS(F)                                                                                        \
    template class Classifier<ytl::ClusterID, ytl::Cart<float, F>, varnello::modules::MapHeader,                       \
                              varnello::modules::MeasuredState, varnello::modules::ClusterTypes<F>::Cluster,           \
                              Classification>;                                                                         \
    template class Classifier<TrackableID, ytl::Cart<float, F>, varnello::modules::MapHeader, ytl::TimeStamp,          \
                              varnello::modules::TrackablePoints<F>, MeasCount, varnello::modules::MeasuredState,      \
                              Classification>;
// The list macro calls VARNELLO_CLASSIFIERS with a frame as F, so a frame added to that list gets
// both instantiations with no change here.
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_CLASSIFIERS)
#undef VARNELLO_CLASSIFIERS

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
