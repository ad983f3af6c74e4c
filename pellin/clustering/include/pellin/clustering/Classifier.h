/*
 * Runs the classification rules over the rows of an object map and sends out a copy of the map
 * with the new classes. A map enters through slot, its rows go through classifyByLogic, and the
 * component list decides at compile time whether the cluster or the trackable procedure of
 * ClassifierRules is used. The rules work on states, counts and plain ObjectPoint lists, so the
 * template's part is to unpack rows and convert positions. Listeners get one signal per object
 * first and the finished map last. The settings that steer the rules live in the base class; slot
 * keeps nothing from one map to the next.
 */
#pragma once

#include <utility>
#include <vector>

#include <pellin/clustering/ClassifierRules.h>
#include <pellin/clustering/ClusterMap.h>
#include <pellin_types/MeasCount.h>
#include <ytl/Compound.h>
#include <ytl/CompoundMap.h>
#include <ytl/Meta.h>
#include <ytl/Signal.h>
#include <ytl/SoA.h>
#include <ytl/TypeList.h>

namespace varnello {
namespace pellin {
namespace modules {

// Gives every object of an object map a class and forwards the classified map. Key is the
// object identifier, Point the frame position type, M the map's meta compound and C... its
// components: (measured state, cluster, class) for clusters, (time stamp, points, measurement
// count, state, class) for trackables.
template <class Key, class Point, class M, class... C>
class Classifier : public ClassifierRules {
public:
    using Map = ytl::Meta<M, ytl::CompoundMap<Key, C...>>;
    using Row = ytl::CompoundConstRef<C...>;

    // Sent once per slot call, even for a map without rows, after the per-object signals of that
    // map.
    ytl::Signal<Map> classifiedSignal;
    ytl::Signal<Key, Classification> classificationSignal;

    Classifier() = default;
    ~Classifier() override = default;

    void slot(Map map) {
        const std::string& sensorId = static_cast<const ytl::SensorID&>(map);
        // Only the header is taken over here; the rows follow in the loop. The input must stay
        // unmoved until the loop ends, because the rows and the sensor identifier are read from
        // it.
        Map output(static_cast<const M&>(map));
        for (const auto& entry : map) {
            const Classification classification = classifyByLogic(entry.second, sensorId);
            // The whole row is copied so that its other components pass through unchanged. The old
            // class is overwritten only after classifyByLogic has read it, which matters for
            // trackables, whose decision starts from it.
            ytl::Compound<C...> row(entry.second);
            static_cast<Classification&>(row) = classification;
            output.insert(entry.first, row);
            classificationSignal(entry.first, classification);
        }
        classifiedSignal(std::move(output));
    }

    // The class of one row of the map.
    Classification classifyByLogic(const Row& row, const std::string& sensorId) const {
        const core::State& state = static_cast<const varnello::modules::MeasuredState&>(row);
        // The branch not taken is discarded at compile time, so a cluster row needs no point
        // columns and a trackable row no cluster.
        if constexpr (isTrackableRow) {
            const Points& points = static_cast<const Points&>(row);
            const ytl::Slice<Point>& frame = points.template getSlice<Point>();
            // The lambda puts off copying the positions until a rule asks for them. It refers to
            // the local frame, so it must not be kept beyond this call.
            return classifyTrackable(
                state, static_cast<const Classification&>(row), static_cast<const MeasCount&>(row), frame.size(),
                [&frame] { return gather(frame); }, sensorId);
        } else {
            const ClusterType& cluster = static_cast<const ClusterType&>(row);
            return classifyCluster(
                state, cluster.size(), [&cluster] { return gather(cluster); }, sensorId);
        }
    }

    template <class ClusterLike>
    bool isPointBasedClutter(const core::State& state, const ClusterLike& cluster) const {
        return pointBasedClutter(state, gather(cluster));
    }
    // Applies the point test to a column set, which must hold a Point column; the other columns
    // are ignored.
    template <class... T>
    bool pointBasedHeuristics(const core::State& state, const ytl::SoA<T...>& points) const {
        return pointBasedClutter(state, gather(points.template getSlice<Point>()));
    }

private:
    // The measurement count is what tells the two row kinds apart: adding MeasCount to a cluster
    // row would send it down the trackable branch.
    static constexpr bool isTrackableRow = ytl::detail::Contains<MeasCount, C...>::value;
    using ClusterType = typename varnello::modules::ClusterTypes<typename Point::frame_type>::Cluster;
    using Points = ytl::SoA<Point, ytl::Cart<float, ytl::Default>, ytl::Intensity<float>>;

    // For a slice of Point this overload wins over the template below, since a non-template is
    // preferred when both match equally well.
    static std::vector<ObjectPoint> gather(const ytl::Slice<Point>& frame) {
        std::vector<ObjectPoint> result;
        result.reserve(frame.size());
        for (std::size_t i = 0; i < frame.size(); ++i) {
            result.push_back(ObjectPoint{frame[i].x, frame[i].y, frame[i].z});
        }
        return result;
    }
    template <class ClusterLike>
    static std::vector<ObjectPoint> gather(const ClusterLike& cluster) {
        std::vector<ObjectPoint> result;
        result.reserve(cluster.size());
        for (const auto& member : cluster) {
            // Members carry more than one component, so the cast picks the frame position.
            const Point& p = static_cast<const Point&>(member);
            result.push_back(ObjectPoint{p.x, p.y, p.z});
        }
        return result;
    }
};

// The classifier of the cluster pipeline.
template <class F>
using ClusterClassifier =
    Classifier<ytl::ClusterID, ytl::Cart<float, F>, varnello::modules::MapHeader, varnello::modules::MeasuredState,
               typename varnello::modules::ClusterTypes<F>::Cluster, Classification>;

// The classifier of the tracker pipeline.
template <class F>
using TrackableClassifier =
    Classifier<TrackableID, ytl::Cart<float, F>, varnello::modules::MapHeader, ytl::TimeStamp,
               varnello::modules::TrackablePoints<F>, MeasCount, varnello::modules::MeasuredState, Classification>;

// Compiled once, in the clustering library.
extern template class Classifier<ytl::ClusterID, ytl::Cart<float, frames::World>, varnello::modules::MapHeader,
                                 varnello::modules::MeasuredState,
                                 varnello::modules::ClusterTypes<frames::World>::Cluster, Classification>;
extern template class Classifier<ytl::ClusterID, ytl::Cart<float, frames::Vehicle>, varnello::modules::MapHeader,
                                 varnello::modules::MeasuredState,
                                 varnello::modules::ClusterTypes<frames::Vehicle>::Cluster, Classification>;
// These arguments must name the same types in the same order as TrackableClassifier; otherwise the
// alias would denote another class, which this declaration does not cover.
extern template class Classifier<TrackableID, ytl::Cart<float, frames::World>, varnello::modules::MapHeader,
                                 ytl::TimeStamp, varnello::modules::TrackablePoints<frames::World>, MeasCount,
                                 varnello::modules::MeasuredState, Classification>;
extern template class Classifier<TrackableID, ytl::Cart<float, frames::Vehicle>, varnello::modules::MapHeader,
                                 ytl::TimeStamp, varnello::modules::TrackablePoints<frames::Vehicle>, MeasCount,
                                 varnello::modules::MeasuredState, Classification>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
