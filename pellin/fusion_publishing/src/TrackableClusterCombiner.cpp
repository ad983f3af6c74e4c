#include <pellin/fusion_publishing/TrackableClusterCombiner.h>

#include <thread_pool/FrameTasks.h>

#include <tbb/parallel_invoke.h>

#include <utility>
#include <vector>

namespace varnello::pellin::modules {

template <class P, class PolarT>
TrackableClusterCombiner<P, PolarT>::~TrackableClusterCombiner() = default;

// The rows are listed with where their points start in the cloud (the map's iterator walks its
// columns in step and cannot be split), then copied and converted in chunks of rows, each into its
// own part of the columns.
template <class P, class PolarT>
typename TrackableClusterCombiner<P, PolarT>::Cloud
TrackableClusterCombiner<P, PolarT>::combine(const TrackableMap& map) const {
    using Target = ytl::Cart<float, Frame>;
    using Points = varnello::modules::TrackablePoints<Frame>;
    struct RowPoints {
        const Points* points;
        std::size_t first;
    };
    std::vector<RowPoints> rows;
    rows.reserve(map.size());
    std::size_t total = 0;
    for (auto row : map) {
        const Points& points = static_cast<const Points&>(row.second);
        rows.push_back(RowPoints{&points, total});
        total += points.template getSlice<Target>().size();
    }
    ytl::Slice<Target> target;
    ytl::Slice<SensorCart> reference;
    ytl::Slice<PolarT> polar;
    ytl::Slice<PointIntensity> intensity;
    // Sizing a column of a large cloud touches its new pages for the first time, which costs more
    // than filling it: the columns are sized side by side when the rows are shared out anyway.
    const auto sizeColumn = [total](auto& column) { column.resize(total, {}); };
    if (shareAmongWorkers(rows.size())) {
        tbb::parallel_invoke([&] { sizeColumn(target); }, [&] { sizeColumn(reference); }, [&] { sizeColumn(polar); },
                             [&] { sizeColumn(intensity); });
    } else {
        sizeColumn(target);
        sizeColumn(reference);
        sizeColumn(polar);
        sizeColumn(intensity);
    }
    {
        // Each column is held by its slice alone: the handles write it in place.
        ytl::MutableSlice<Target> targetOut(target);
        ytl::MutableSlice<SensorCart> referenceOut(reference);
        ytl::MutableSlice<PolarT> polarOut(polar);
        ytl::MutableSlice<PointIntensity> intensityOut(intensity);
        forEachItem(rows.size(), [&](std::size_t k) {
            const Points& points = *rows[k].points;
            const ytl::Slice<Target>& t = points.template getSlice<Target>();
            const ytl::Slice<SensorCart>& r = points.template getSlice<SensorCart>();
            const ytl::Slice<PointIntensity>& in = points.template getSlice<PointIntensity>();
            const std::size_t first = rows[k].first;
            for (std::size_t i = 0; i < t.size(); ++i) {
                targetOut[first + i] = t[i];
                referenceOut[first + i] = r[i];
                polarOut[first + i] = ytl::toPolar<PolarT>(r[i]);
                intensityOut[first + i] = in[i];
            }
        });
    }
    const std::size_t n = total;
    Cloud cloud(CloudMeta(ytl::Dim<2, 0>(n, n > 0 ? 1 : 0), ytl::SensorID(name_), ytl::Sequence(sequence_),
                          static_cast<const ytl::TimeStamp&>(map)),
                ytl::SoA<Target, SensorCart, PolarT, PointIntensity>(std::move(target), std::move(reference),
                                                                     std::move(polar), std::move(intensity)));
    return cloud;
}

template <class P, class PolarT>
void TrackableClusterCombiner<P, PolarT>::slot(TrackableMap map) {
    emit(map);
}

template <class P, class PolarT>
void TrackableClusterCombiner<P, PolarT>::emit(const TrackableMap& map) {
    this->produce(combine(map));
    ++sequence_;
}

#define VARNELLO_CLUSTER_COMBINER(F) template class TrackableClusterCombiner<ytl::Cart<float, F>, K7Polar>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_CLUSTER_COMBINER)
#undef VARNELLO_CLUSTER_COMBINER

}  // namespace varnello::pellin::modules
