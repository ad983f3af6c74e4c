#include <clustering/Classifier.h>

namespace varnello {
namespace pellin {
namespace modules {

template class Classifier<ytl::ClusterID, ytl::Cart<float, frames::World>, varnello::modules::MapHeader,
                          varnello::modules::MeasuredState, varnello::modules::ClusterTypes<frames::World>::Cluster,
                          Classification>;
template class Classifier<ytl::ClusterID, ytl::Cart<float, frames::Vehicle>, varnello::modules::MapHeader,
                          varnello::modules::MeasuredState, varnello::modules::ClusterTypes<frames::Vehicle>::Cluster,
                          Classification>;
template class Classifier<TrackableID, ytl::Cart<float, frames::World>, varnello::modules::MapHeader, ytl::TimeStamp,
                          varnello::modules::TrackablePoints<frames::World>, MeasCount,
                          varnello::modules::MeasuredState, Classification>;
template class Classifier<TrackableID, ytl::Cart<float, frames::Vehicle>, varnello::modules::MapHeader, ytl::TimeStamp,
                          varnello::modules::TrackablePoints<frames::Vehicle>, MeasCount,
                          varnello::modules::MeasuredState, Classification>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
