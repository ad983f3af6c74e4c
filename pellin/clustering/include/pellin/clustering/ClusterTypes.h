#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <pellin/clustering/Labelling.h>
#include <core/State.h>
#include <ytl/Cloud.h>
#include <ytl/Cluster.h>
#include <ytl/Compound.h>
#include <ytl/CompoundMap.h>
#include <ytl/Dim.h>
#include <ytl/Identifiers.h>
#include <ytl/OrganizedCloud.h>
#include <ytl/PointTypes.h>
#include <ytl/Slice.h>
#include <ytl/SoA.h>

namespace varnello {
namespace modules {

// The meta compound of every organised cloud of the object road.
using CloudHeader = ytl::OrganizedHeader;
using PolarPoint = ytl::SensorPolar;

// The clouds and tables that travel between the stages of the cluster pipeline, per frame F.
template <class F>
struct ClusterTypes {
    using FramePoint = ytl::Cart<float, F>;
    using SensorPoint = ytl::Cart<float, ytl::Default>;
    using Intensity = ytl::Intensity<float>;

    using InputCloud = ytl::Cloud<CloudHeader, ytl::SoA, FramePoint, SensorPoint, PolarPoint, Intensity>;
    using LabelledCloud =
        ytl::Cloud<CloudHeader, ytl::SoA, ytl::ClusterID, FramePoint, SensorPoint, PolarPoint, Intensity>;
    using IDCloud = ytl::Cloud<CloudHeader, ytl::SoA, ytl::ClusterID, FramePoint, SensorPoint, Intensity>;
    using ClusteredCloud = ytl::ClusteredCloud<CloudHeader, ytl::ClusterID, FramePoint, SensorPoint, Intensity>;
    using Cluster = ytl::Cluster<ytl::ClusterID, FramePoint, SensorPoint, Intensity>;
    using ClusterTable = ytl::CompoundMap<ytl::ClusterID, Cluster>;
    using DecoratedMap = ytl::CompoundMap<ytl::ClusterID, core::State, Cluster>;
};

// A position takes part in clustering only when every coordinate is a finite number.
template <class P>
inline bool isFinitePoint(const P& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The points of a position column that take part in clustering, and the index each came from.
struct ValidPositions {
    std::vector<Position3> positions;
    std::vector<std::size_t> owners;
};

template <class P>
ValidPositions validPositions(const ytl::Slice<P>& points) {
    // Counted first, so that memory follows the valid points, not the cloud.
    std::size_t count = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        count += isFinitePoint(points[i]) ? 1 : 0;
    }
    ValidPositions valid;
    valid.positions.reserve(count);
    valid.owners.reserve(count);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const P& p = points[i];
        if (isFinitePoint(p)) {
            valid.positions.push_back({p.x, p.y, p.z});
            valid.owners.push_back(i);
        }
    }
    return valid;
}

// A label column of `count` zeros and its write handle.
struct LabelColumn {
    explicit LabelColumn(std::size_t count) {
        slice.resize(count, ytl::ClusterID(0));
        writer = ytl::MutableSlice<ytl::ClusterID>(slice);
    }
    ytl::ClusterID& operator[](std::size_t i) { return writer[i]; }

    ytl::Slice<ytl::ClusterID> slice;
    ytl::MutableSlice<ytl::ClusterID> writer;
};

// The identifier `offset` steps after `first`, following the counter's rule (after 2^32 - 1
// comes 1, never 0).
inline ytl::ClusterID clusterIdAfter(ytl::ClusterID first, std::uint64_t offset) {
    constexpr std::uint64_t cycle = UINT32_MAX;
    const std::uint64_t start = first.value == 0 ? cycle : first.value;
    return ytl::ClusterID(static_cast<std::uint32_t>((start - 1 + offset) % cycle + 1));
}

// Draws `count` consecutive identifiers (at least one) from the process-wide counter in one
// atomic step, so that no later draw repeats any of them; returns the first.
inline ytl::ClusterID reserveClusterIds(std::uint64_t count) {
    if (count == 0) {
        count = 1;
    }
    const std::uint32_t before = ytl::advanceAtomically(ytl::detail::clusterIdCounter, [count](std::uint32_t value) {
        return clusterIdAfter(ytl::ClusterID(value), count).value;
    });
    return clusterIdAfter(ytl::ClusterID(before), 1);
}

// Writes an algorithm's labels into the label column: local label l of the k-th position becomes,
// at point owner(k), the l-th identifier of one block of count identifiers drawn from the shared
// counter (nothing is drawn when there are no clusters).
template <class Owner>
void assignClusterIdsBy(const LocalLabels& local, Owner owner, LabelColumn& labels) {
    if (local.count == 0) {
        return;
    }
    const ytl::ClusterID base = reserveClusterIds(local.count);
    std::vector<ytl::ClusterID> identifiers(static_cast<std::size_t>(local.count) + 1, ytl::ClusterID(0));
    for (std::uint32_t l = 1; l <= local.count; ++l) {
        identifiers[l] = clusterIdAfter(base, l - 1);
    }
    for (std::size_t k = 0; k < local.labels.size(); ++k) {
        labels[owner(k)] = identifiers[local.labels[k]];
    }
}

// The positions were the valid points owners[0], owners[1], ...
inline void assignClusterIds(const LocalLabels& local, const std::vector<std::size_t>& owners, LabelColumn& labels) {
    assignClusterIdsBy(
        local, [&owners](std::size_t k) { return owners[k]; }, labels);
}

// The positions were all points of the cloud, in order.
inline void assignClusterIds(const LocalLabels& local, LabelColumn& labels) {
    assignClusterIdsBy(
        local, [](std::size_t k) { return k; }, labels);
}

// The labelled cloud: the input's columns and meta, with the labels in front.
template <class M, class... T>
ytl::Cloud<M, ytl::SoA, ytl::ClusterID, T...> attachLabels(LabelColumn& labels, ytl::Cloud<M, ytl::SoA, T...> cloud) {
    labels.writer = ytl::MutableSlice<ytl::ClusterID>();
    return ytl::Cloud<M, ytl::SoA, ytl::ClusterID, T...>(std::move(labels.slice), std::move(cloud));
}

}  // namespace modules
}  // namespace varnello
