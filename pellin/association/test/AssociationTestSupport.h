/*
 * Builds the inputs of association tests and records what one association call emits. boxState
 * describes a box, and addCluster and addTrackable turn it into map rows whose points come from
 * the same box through pointsIn, so state and points agree. runCycle feeds such maps to an
 * association and returns its signals' output as a Cycle, which keys reduces to comparable sets of
 * identifiers. TraceLevel and associationSettings prepare the process-wide log level and a
 * settings store for tests that need them.
 */
#pragma once

#include <pellin/association/AssociationTypes.h>
#include <localization/StateEstimator.h>
#include <localization/tracking/ConstAccelModels.h>
#include <logging_manager/LoggingManager.h>
#include <settings_manager/SettingsManager.h>

#include "EstimationTestSupport.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace varnello::pellin::modules::test {

using F = frames::World;
using Types = AssociationTypes<F>;
using ClusterMap = Types::ClusterMap;
using TrackableMap = Types::TrackableMap;
using Cluster = Types::Cluster;
using Points = Types::TrackablePoints;
using MeasuredState = Types::MeasuredState;
using Header = varnello::modules::MapHeader;
namespace estimation = localization::redesign::estimation;

/// A box footprint at (x, y) with the given extents and heading 0, zero covariances.
inline core::State boxState(float x, float y, float length = 1.0f, float width = 1.0f, float height = 1.0f) {
    core::State state;
    // The centre lies at half the height, so the box stands on z = 0; with the default height of 1
    // the centre is at z 0.5, which searches have to use to measure a purely horizontal distance.
    state.position = Gaussian<float, 3>{Eigen::Vector3f(x, y, height / 2), Eigen::Matrix3f::Zero()};
    state.heading = Gaussian<float, 1>{0.0f, 0.0f};
    state.dimensions = core::Dimensions<float, frames::Trackable>(length, width, height);
    return state;
}

/// A state whose filter holds the position of state (heading 0, unit covariance).
inline TrackableState filtered(const core::State& state) {
    // BFL's vectors count from 1, so entries 1 to 3 take x, y and z. Assigning 0.0 fills the whole
    // vector and has to come before them. The state must have a position, since it is dereferenced
    // without a check.
    MatrixWrapper::ColumnVector mean(11);
    mean = 0.0;
    mean(1) = state.position->mean.x();
    mean(2) = state.position->mean.y();
    mean(3) = state.position->mean.z();
    auto estimator = std::make_shared<estimation::StateEstimator>(
        BFL::Gaussian(mean, estimation::test::diagonal(11, 1.0)),
        std::make_unique<estimation::tracking::ConstAccelSystemModelPDF>(
            BFL::Gaussian(estimation::test::zeros(11), estimation::test::diagonal(11, 0.01))),
        std::make_unique<estimation::tracking::ConstAccelMeasurementModelPDF>());
    TrackableState tracked(state);
    tracked.setEstimator(estimator);
    tracked.dimensions = state.dimensions;
    return tracked;
}

/// A cluster of the given points, in a cloud stamped stamp.
inline Cluster makeCluster(const std::vector<Eigen::Vector3f>& points, ytl::TimeStamp stamp = ytl::TimeStamp(5)) {
    using Cart = Types::FramePoint;
    using Sensor = ytl::Cart<float, ytl::Default>;
    // Frame and sensor coordinates are given the same values, as if the sensor stood at the
    // frame's origin.
    ytl::SoA<ytl::ClusterID, Cart, Sensor, ytl::Intensity<float>> layout;
    for (const auto& p : points) {
        // Every point gets cluster identifier 1, so the clustered cloud has a single entry and its
        // first one is the whole cluster. This number is independent of the key under which
        // addCluster files the cluster.
        layout.push_back(ytl::ClusterID(1), Cart(p.x(), p.y(), p.z()), Sensor(p.x(), p.y(), p.z()),
                         ytl::Intensity<float>(1.0f));
    }
    using IDCloud = varnello::modules::ClusterTypes<F>::IDCloud;
    using Clustered = varnello::modules::ClusterTypes<F>::ClusteredCloud;
    // The cloud's dimensions are taken from the number of points, which keeps header and layout in
    // step.
    IDCloud cloud(varnello::modules::CloudHeader(ytl::Dim<2, 0>(points.size(), 1), ytl::SensorID("lidar"),
                                                 ytl::Sequence(1), stamp),
                  layout);
    Clustered clustered(cloud);
    return (*clustered.begin()).second;
}

/// A small grid of points filling the footprint of state.
inline std::vector<Eigen::Vector3f> pointsIn(const core::State& state, int perSide = 4) {
    std::vector<Eigen::Vector3f> points;
    // A state without a position or dimensions yields no points, so addTrackable can still build a
    // row for it.
    if (!state.position || !state.dimensions) {
        return points;
    }
    const auto& d = *state.dimensions;
    const Eigen::Vector3f centre = state.position->mean;
    for (int i = 0; i < perSide; ++i) {
        for (int j = 0; j < perSide; ++j) {
            for (int k = 0; k < perSide; ++k) {
                // Points sit at cell centres: with 4 per side the factors are -0.375, -0.125,
                // 0.125 and 0.375, so they stay inside the box and off its faces. The default
                // makes 64 points. The grid follows the frame's axes and ignores the heading,
                // which suits the heading of 0 that boxState sets.
                const float fx = (i + 0.5f) / perSide - 0.5f;
                const float fy = (j + 0.5f) / perSide - 0.5f;
                const float fz = (k + 0.5f) / perSide - 0.5f;
                points.emplace_back(centre.x() + fx * d.length, centre.y() + fy * d.width, centre.z() + fz * d.height);
            }
        }
    }
    return points;
}

// Uses the same coordinates and intensity as makeCluster, so a trackable and a cluster made from
// one state hold matching points.
inline Points pointsOf(const std::vector<Eigen::Vector3f>& points) {
    Points result;
    for (const auto& p : points) {
        result.push_back(Types::FramePoint(p.x(), p.y(), p.z()), ytl::Cart<float, ytl::Default>(p.x(), p.y(), p.z()),
                         ytl::Intensity<float>(1.0f));
    }
    return result;
}

// The state must have a position and dimensions, or the cluster would be made from no points.
inline void addCluster(ClusterMap& map, std::uint32_t id, const core::State& state,
                       ytl::TimeStamp stamp = ytl::TimeStamp(5)) {
    map.insert(ytl::ClusterID(id),
               ytl::Compound<MeasuredState, Cluster, Classification>(
                   MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")), TrackableState(state)),
                   makeCluster(pointsIn(state), stamp), Classification::none));
}

// The row is stamped 4, one before the default cluster stamp of 5, so by default the clusters are
// newer than the trackables they meet.
inline void addTrackable(TrackableMap& map, std::uint64_t id, const core::State& state,
                         Classification classification = Classification::unknown) {
    map.insert(TrackableID(id),
               ytl::Compound<ytl::TimeStamp, Points, MeasCount, MeasuredState, Classification>(
                   ytl::TimeStamp(4), pointsOf(pointsIn(state)), MeasCount(7),
                   MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")), TrackableState(state)),
                   classification));
}

/// What one association call emitted.
struct Cycle {
    // Both maps hold the last emission only; emissions tells a test whether there was exactly one.
    // The split and merged maps are all kept, in order.
    TrackableMap associated;
    TrackableMap given;
    std::vector<ClusterMap> splitAndMerged;
    int emissions = 0;
};

/// One call of an association that re-makes clusters, with both outputs recorded.
template <class Association>
Cycle runCycle(Association& association, const TrackableMap& trackables, const ClusterMap& clusters) {
    // The results are complete only because the signals fire before slotAssociationData returns;
    // output emitted later would be lost after the disconnect.
    Cycle cycle;
    auto a = association.connectAssociatedTrackables([&cycle](TrackableMap associated, TrackableMap given) {
        cycle.associated = std::move(associated);
        cycle.given = std::move(given);
        ++cycle.emissions;
    });
    auto s =
        association.connectSplitAndMergedClusters([&cycle](ClusterMap map) { cycle.splitAndMerged.push_back(map); });
    association.slotAssociationData(trackables, clusters);
    // The handlers refer to the local cycle, so they must be gone before it is returned. This also
    // lets one association be run again without writing into an earlier result.
    a.disconnect();
    s.disconnect();
    return cycle;
}

// A set makes comparisons independent of the map's row order.
inline std::set<std::uint64_t> keys(const TrackableMap& map) {
    std::set<std::uint64_t> result;
    for (const auto& row : map) {
        result.insert(row.first.value());
    }
    return result;
}

inline std::set<std::uint32_t> keys(const ClusterMap& map) {
    std::set<std::uint32_t> result;
    for (const auto& row : map) {
        result.insert(row.first.value);
    }
    return result;
}

/// Lets trace and debug records through while it lives.
class TraceLevel {
public:
    // The old level is saved in the initialiser list, before the body replaces it. The level
    // belongs to the shared LoggingManager, so the destructor has to restore it for later tests.
    // Copying is deleted because each copy would restore the level at its own end.
    TraceLevel() : before_(LoggingManager::getInstance().getDefaultLogLevel()) {
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    }
    ~TraceLevel() { LoggingManager::getInstance().setDefaultLogLevel(before_); }
    TraceLevel(const TraceLevel&) = delete;
    TraceLevel& operator=(const TraceLevel&) = delete;

private:
    LogLevel before_;
};

/// A settings store whose root holds tree; the cursor at "TrackerPipeline.DataAssociation".
inline SettingsManager associationSettings(const boost::property_tree::ptree& tree) {
    // Because the cursor is moved below the root, tree has to hold its values under
    // "TrackerPipeline.DataAssociation" to be found by plain key names.
    boost::property_tree::ptree root;
    root.put_child(SettingsManager::DEFAULT_ROOT, tree);
    SettingsManager settings(root);
    settings.pathPush("TrackerPipeline.DataAssociation");
    return settings;
}

}  // namespace varnello::pellin::modules::test
