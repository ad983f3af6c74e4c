#include <pellin/fusion_publishing/TrackableClusterCombiner.h>

#include <utility>

namespace varnello::pellin::modules {

template <class P, class PolarT>
TrackableClusterCombiner<P, PolarT>::~TrackableClusterCombiner() = default;

template <class P, class PolarT>
typename TrackableClusterCombiner<P, PolarT>::Cloud
TrackableClusterCombiner<P, PolarT>::combine(const TrackableMap& map) const {
    using Target = ytl::Cart<float, Frame>;
    using Points = varnello::modules::TrackablePoints<Frame>;
    std::size_t total = 0;
    for (auto row : map) {
        total += static_cast<const Points&>(row.second).template getSlice<Target>().size();
    }
    ytl::Slice<Target> target;
    ytl::Slice<SensorCart> reference;
    ytl::Slice<PolarT> polar;
    ytl::Slice<PointIntensity> intensity;
    target.reserve(total);
    reference.reserve(total);
    polar.reserve(total);
    intensity.reserve(total);
    for (auto row : map) {
        const Points& points = static_cast<const Points&>(row.second);
        const ytl::Slice<Target>& t = points.template getSlice<Target>();
        const ytl::Slice<SensorCart>& r = points.template getSlice<SensorCart>();
        const ytl::Slice<PointIntensity>& in = points.template getSlice<PointIntensity>();
        for (std::size_t i = 0; i < t.size(); ++i) {
            target.push_back(t[i]);
            reference.push_back(r[i]);
            polar.push_back(ytl::toPolar<PolarT>(r[i]));
            intensity.push_back(in[i]);
        }
    }
    const std::size_t n = target.size();
    Cloud cloud(CloudMeta(ytl::Dim<2, 0>(n, n > 0 ? 1 : 0), ytl::SensorID(name_), ytl::Sequence(sequence_),
                          static_cast<const ytl::TimeStamp&>(map)),
                ytl::SoA<Target, SensorCart, PolarT, PointIntensity>(std::move(target), std::move(reference),
                                                                     std::move(polar), std::move(intensity)));
    return cloud;
}

template <class P, class PolarT>
void TrackableClusterCombiner<P, PolarT>::slot(TrackableMap map) {
    this->produce(combine(map));
    ++sequence_;
}

#define VARNELLO_CLUSTER_COMBINER(F) template class TrackableClusterCombiner<ytl::Cart<float, F>, K7Polar>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_CLUSTER_COMBINER)
#undef VARNELLO_CLUSTER_COMBINER

}  // namespace varnello::pellin::modules
