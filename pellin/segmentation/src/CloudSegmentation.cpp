/*
 * Cuts one object's cloud into groups and hands them out as one label column per group. The
 * constructor ties a k-means engine to a thread pool, loadSettings passes the settings on to the
 * engine, and segment lets the engine label the points before it spreads that single label slice
 * over one vector per label. The template instances at the end fix which identifier and point
 * types can be linked.
 */
#include <pellin/segmentation/CloudSegmentation.h>

#include <pellin/segmentation/ParallelKMeans.h>

#include <pellin_types/TrackableID.h>
#include <settings_manager/SettingsPathManager.h>
#include <sync/ThreadPool.h>
#include <ytl/Frames.h>
#include <ytl/Identifiers.h>
#include <ytl/PointTypes.h>

namespace varnello {
namespace pellin {
namespace modules {

// The engine is built from pool_, so pool_ has to be declared before kmeans_ in the class.
template <class ID>
CloudSegmentation<ID>::CloudSegmentation(std::shared_ptr<ThreadPool> pool)
    : pool_(pool ? std::move(pool) : std::make_shared<ThreadPool>(4)),
      kmeans_(std::make_unique<ParallelKMeans<ID>>(pool_)) {}

template <class ID>
CloudSegmentation<ID>::~CloudSegmentation() {
    kmeans_.reset();
    pool_.reset();
}

template <class ID>
void CloudSegmentation<ID>::loadSettings(SettingsManager& settings) {
    // The engine reads its keys at the cursor, so the section has to be entered first.
    utils::SettingsPathManager section(settings, "KMeans", -1);
    kmeans_->loadSettings(settings);
}

template <class ID>
template <class P>
typename CloudSegmentation<ID>::Segments
CloudSegmentation<ID>::segment(const ytl::Slice<P>& points, std::uint64_t numClusters, const ID& id, float splitParam,
                               std::shared_ptr<IndexSet> indices) const {
    // Without an index set every point takes part.
    if (!indices) {
        indices = std::make_shared<IndexSet>();
        for (std::uint64_t i = 0; i < points.size(); ++i) {
            indices->insert(i);
        }
    }
    const ytl::Slice<ID> labels = kmeans_->clustering(points, numClusters, id, splitParam, indices);
    Segments segments;
    for (std::uint64_t i : *indices) {
        ID const label = labels[i];
        if (label == ID(0)) {
            continue;
        }
        // Each vector is as long as the whole cloud, so an index means the same point in every
        // segment: labels 7, 0, 7, 9 give 7, 0, 7, 0 and 0, 0, 0, 9.
        auto& vector = segments[label];
        if (!vector) {
            vector = std::make_shared<std::vector<ID>>(points.size(), ID(0));
        }
        (*vector)[i] = label;
    }
    logger.traceStream() << "Number of unique ids found by segmentor: " << segments.size() << "\n\n";
    return segments;
}

using WorldPoint = ytl::Cart<float, frames::World>;
using VehiclePoint = ytl::Cart<float, frames::Vehicle>;

#define VARNELLO_SEGMENT_FOR(ID, P)                                                                                    \
    template CloudSegmentation<ID>::Segments CloudSegmentation<ID>::segment<P>(                                        \
        const ytl::Slice<P>&, std::uint64_t, const ID&, float, std::shared_ptr<IndexSet>) const;

// Instantiating the class leaves out its member template segment, hence the separate lines per
// point type.
template class CloudSegmentation<ytl::ClusterID>;
template class CloudSegmentation<TrackableID>;
VARNELLO_SEGMENT_FOR(ytl::ClusterID, WorldPoint)
VARNELLO_SEGMENT_FOR(ytl::ClusterID, VehiclePoint)
VARNELLO_SEGMENT_FOR(TrackableID, WorldPoint)
VARNELLO_SEGMENT_FOR(TrackableID, VehiclePoint)
#undef VARNELLO_SEGMENT_FOR

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
