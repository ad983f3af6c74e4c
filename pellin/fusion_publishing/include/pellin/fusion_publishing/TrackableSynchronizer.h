#pragma once

#include <core/Pose.h>
#include <localization/LinearApproximator.h>
#include <localization/VehicleState.h>
#include <logging_manager/LoggedComponent.h>
#include <pellin/clustering/ClusterMap.h>
#include <ytl/Frames.h>
#include <ytl/Producer.h>

#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <vector>

namespace varnello::pellin::modules {

/// Brings every row of a merged trackable map to the map's time: predicts the row's state to it,
/// carries the row's points rigidly along with the predicted motion (translation and turn about
/// the vertical axis around the trackable's position) and recomputes their reference-frame
/// positions; then emits the map.
///
/// Threading: slot runs on the caller's thread (the merge loop), the rows split into chunks run as
/// scheduler tasks, and returns after all of them; each task writes only its own rows (a shared
/// point column is copied first). slot must not run on two threads at once (its row buffer is
/// reused from one map to the next). A caller that visits the rows itself (the merge loop, while
/// it writes them) calls canSynchronize, synchronizeRow per row on any threads, each row on one,
/// then emitSynchronized: slot's steps, without its listing. setLidarToTracking is not locked and
/// must not overlap slot or synchronizeRow. Failure: a row later than the map, or one without an
/// estimator, throws std::runtime_error out of slot (or synchronizeRow, that row unchanged) and
/// nothing is emitted; with an approximator holding fewer than two samples the map is dropped with
/// a warning.
template <class P>
class TrackableSynchronizer : public ytl::Producer<varnello::modules::TrackableMap<ytl::FrameOf_t<P>>>,
                              public LoggedComponent {
public:
    using Frame = ytl::FrameOf_t<P>;
    using TrackableMap = varnello::modules::TrackableMap<Frame>;
    using VehicleState = localization::redesign::estimation::VehicleState;
    using Approximator = varnello::modules::LinearApproximator<std::uint64_t, VehicleState>;

    explicit TrackableSynchronizer(std::shared_ptr<Approximator> approximator = nullptr);
    ~TrackableSynchronizer() override;

    void setLidarToTracking(const Pose& pose);
    const Eigen::Affine3f& referenceTransform() const { return referenceTransform_; }

    void slot(TrackableMap map);
    /// The work of slot without the emission; false when the map is to be dropped.
    bool synchronize(TrackableMap& map);

    /// Whether a map with rows can be synchronized now; false, with the warning, when the map is to
    /// be dropped (an approximator holding fewer than two vehicle states).
    bool canSynchronize();
    /// Brings one row of a map stamped mapTime to that time, as synchronize does to every row.
    void synchronizeRow(std::uint64_t mapTime, ytl::TimeStamp& stamp, varnello::modules::TrackablePoints<Frame>& points,
                        TrackableState& state) const;
    /// Emits a map whose rows have each been brought to its time: slot's emission.
    void emitSynchronized(TrackableMap map);

private:
    // Where one row's parts are in the map being synchronized.
    struct RowParts {
        ytl::TimeStamp* stamp;
        varnello::modules::TrackablePoints<Frame>* points;
        TrackableState* state;
    };

    std::shared_ptr<Approximator> approximator_;
    Eigen::Affine3f referenceTransform_ = Eigen::Affine3f::Identity();
    std::vector<RowParts> rows_;
};

#define VARNELLO_TRACKABLE_SYNCHRONIZER(F) extern template class TrackableSynchronizer<ytl::Cart<float, F>>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_TRACKABLE_SYNCHRONIZER)
#undef VARNELLO_TRACKABLE_SYNCHRONIZER

}  // namespace varnello::pellin::modules
