/*
 * Brings the trackables of a map to the map's time stamp before passing them on. For each older
 * row the state is predicted forward, and the movement of its pose is applied to the row's points.
 * Points in the reference frame are recomputed for every row, moved or not. The slot first checks
 * that a vehicle state can be estimated, then gathers the rows and works on them through
 * forEachItem. Set the lidar pose before slotting maps, since its inverse is used for the
 * reference points.
 */
#include <pellin/fusion_publishing/TrackableSynchronizer.h>

#include <localization/BFLVehicleState.h>
#include <pellin/tracking/TrackableState.h>

#include <thread_pool/FrameTasks.h>

#include <stdexcept>
#include <utility>

namespace varnello::pellin::modules {

namespace {

// The pose of a trackable: turned by its heading about the vertical axis, at its position.
Eigen::Affine3f poseOfState(const core::State& state) {
    // A missing heading counts as 0 and a missing position leaves the pose at the origin, so a
    // pose can be built from any state.
    const float yaw = state.heading ? state.heading->mean : 0.0f;
    Eigen::Affine3f pose = Eigen::Affine3f::Identity();
    pose.linear() = rotationIntrinsicYPRToQuaternion(Eigen::Vector3f(yaw, 0.0f, 0.0f)).toRotationMatrix();
    if (state.position) {
        pose.translation() = state.position->mean;
    }
    return pose;
}

// A null motion leaves the frame points as they are. The reference points are derived from the
// points after the motion, so both columns describe the same moment. The reference column must be
// as long as the frame column, whose size sets the loop.
template <class Points, class Target>
void placePoints(Points& points, const Eigen::Affine3f* motion, const Eigen::Affine3f& reference) {
    using Sensor = ytl::Cart<float, ytl::Default>;
    const std::size_t n = points.template getSlice<Target>().size();
    ytl::MutableSlice<Target>& frame = points.template getMutableSlice<Target>();
    ytl::MutableSlice<Sensor>& referencePoints = points.template getMutableSlice<Sensor>();
    for (std::size_t i = 0; i < n; ++i) {
        Eigen::Vector3f p(frame[i].x, frame[i].y, frame[i].z);
        if (motion != nullptr) {
            p = *motion * p;
            frame[i] = Target(p.x(), p.y(), p.z());
        }
        const Eigen::Vector3f r = reference * p;
        referencePoints[i] = Sensor(r.x(), r.y(), r.z());
    }
}

}  // namespace

template <class P>
TrackableSynchronizer<P>::TrackableSynchronizer(std::shared_ptr<Approximator> approximator)
    : LoggedComponent("TrackableSynchronizer"), approximator_(std::move(approximator)) {}

template <class P>
TrackableSynchronizer<P>::~TrackableSynchronizer() = default;

template <class P>
void TrackableSynchronizer<P>::setLidarToTracking(const Pose& pose) {
    // The pose leads from lidar to tracking frame; its inverse is stored because placePoints goes
    // the other way.
    referenceTransform_ = poseToAffine3f(pose).inverse(Eigen::Affine);
}

template <class P>
bool TrackableSynchronizer<P>::canSynchronize() {
    // Fewer than two entries in the approximator block synchronization. Having no approximator at
    // all does not: rows are then predicted without a vehicle state.
    if (approximator_ && approximator_->size() < 2) {
        logger.warnStream() << "Cannot synchronize trackables from multiple lidars because there is not an estimate "
                               "of the vehicle state available";
        return false;
    }
    return true;
}

// Checks the stamp before anything is written, and predicts (which throws without an estimator)
// before the points move: a row that throws is left as it was.
template <class P>
void TrackableSynchronizer<P>::synchronizeRow(std::uint64_t mapTime, ytl::TimeStamp& stamp,
                                              varnello::modules::TrackablePoints<Frame>& points,
                                              TrackableState& state) const {
    using Target = ytl::Cart<float, Frame>;
    using Points = varnello::modules::TrackablePoints<Frame>;
    const std::uint64_t rowTime = stamp.value;
    if (rowTime > mapTime) {
        throw std::runtime_error(
            "Trackable inside trackable map slotted into synchronizer has timestamp later than the trackable map "
            "timestamp");
    }
    if (rowTime == mapTime) {
        placePoints<Points, Target>(points, nullptr, referenceTransform_);
        return;
    }
    // Taken before predict(), which changes the state in place; the old pose could not be
    // recovered afterwards.
    const Eigen::Affine3f before = poseOfState(state);
    // The stamps are unsigned; the check above guarantees that this difference does not wrap.
    const ytl::TimeStamp dt(mapTime - rowTime);
    if (approximator_) {
        state.predict(dt, localization::redesign::estimation::BFLVehicleState(approximator_->get(rowTime)));
    } else {
        state.predict(dt);
    }
    // Undoes the old pose, then applies the new one, so the points follow the state as a rigid
    // body. With the position going from x 10 to x 12 and no turn, a point at x 11 lands at 13. A
    // change of heading turns the points about the old position.
    const Eigen::Affine3f motion = poseOfState(state) * before.inverse(Eigen::Affine);
    placePoints<Points, Target>(points, &motion, referenceTransform_);
    stamp = state.getTimestamp();
}

template <class P>
bool TrackableSynchronizer<P>::synchronize(TrackableMap& map) {
    using Points = varnello::modules::TrackablePoints<Frame>;
    using MeasuredState = varnello::modules::MeasuredState;
    // An empty map counts as synchronized, so the slot still emits it, even while no vehicle state
    // is available.
    if (map.empty()) {
        return true;
    }
    if (!canSynchronize()) {
        return false;
    }
    const std::uint64_t mapTime = static_cast<const ytl::TimeStamp&>(map).value;
    // The rows' parts are gathered first (the map's iterators walk its columns in step and cannot be
    // split), then worked on in chunks; the buffer keeps its capacity from one merge to the next.
    rows_.clear();
    for (auto row : map) {
        rows_.push_back(RowParts{&static_cast<ytl::TimeStamp&>(row.second), &static_cast<Points&>(row.second),
                                 &static_cast<TrackableState&>(static_cast<MeasuredState&>(row.second))});
    }
    // Each item writes only to its own row, so chunks do not disturb one another. The pointers in
    // rows_ refer to this map and are of use only during this call; as the buffer is a member,
    // calls on one object must not overlap.
    forEachItem(rows_.size(), [this, mapTime](std::size_t i) {
        const RowParts& parts = rows_[i];
        synchronizeRow(mapTime, *parts.stamp, *parts.points, *parts.state);
    });
    return true;
}

template <class P>
void TrackableSynchronizer<P>::slot(TrackableMap map) {
    // A map that cannot be synchronized is dropped, not passed on with its old stamps.
    if (synchronize(map)) {
        emitSynchronized(std::move(map));
    }
}

template <class P>
void TrackableSynchronizer<P>::emitSynchronized(TrackableMap map) {
    this->produce(std::move(map));
}

#define VARNELLO_TRACKABLE_SYNCHRONIZER(F) template class TrackableSynchronizer<ytl::Cart<float, F>>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_TRACKABLE_SYNCHRONIZER)
#undef VARNELLO_TRACKABLE_SYNCHRONIZER

}  // namespace varnello::pellin::modules
