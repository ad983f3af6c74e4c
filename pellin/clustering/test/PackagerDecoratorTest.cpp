/*
 * Checks the two steps that follow labelling: the packager, which groups the points of an ID cloud
 * by identifier, and the decorator, which computes a value for each cluster. Both are driven
 * through slot() and observed through a connected callback. Small label lists are turned into
 * clouds, and the clusters come back as plain pairs that can be compared directly.
 */
#include <gtest/gtest.h>

#include <pellin/clustering/ClusterPackager.h>
#include <pellin/clustering/Decorator.h>

#include "TestClouds.h"

namespace varnello {
namespace clustering_test {
namespace {

using Packager =
    modules::ClusterPackager<modules::CloudHeader, ytl::ClusterID, FramePoint, Types::SensorPoint, Types::Intensity>;
using Decorator = modules::Decorator<ytl::ClusterID, Types::Cluster, std::size_t, Types::Cluster>;

// Point i gets x and intensity i, and the cloud is n by 1, so the position in the label list is
// also the point index.
Types::IDCloud makeIdCloud(const std::vector<std::uint32_t>& labels) {
    ytl::SoA<ytl::ClusterID, FramePoint, Types::SensorPoint, Types::Intensity> layout;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const float v = static_cast<float>(i);
        layout.push_back(ytl::ClusterID(labels[i]), FramePoint(v, 0, 0), Types::SensorPoint(), Types::Intensity(v));
    }
    return Types::IDCloud(
        modules::CloudHeader(ytl::Dim<2, 0>(labels.size(), 1), ytl::SensorID("s"), ytl::Sequence(3), ytl::TimeStamp(4)),
        layout);
}

std::vector<std::pair<std::uint32_t, std::vector<std::size_t>>> package(const std::vector<std::uint32_t>& labels) {
    Packager packager;
    std::vector<std::pair<std::uint32_t, std::vector<std::size_t>>> result;
    int emitted = 0;
    packager.connect([&](Types::ClusteredCloud clustered) {
        ++emitted;
        // The packaged result keeps the whole cloud, including points labelled 0 that belong to no
        // cluster.
        EXPECT_EQ(clustered.getCloud().size(), labels.size());
        for (const auto& entry : clustered) {
            std::vector<std::size_t> members;
            for (const auto& member : entry.second) {
                members.push_back(member.getIndex());
            }
            result.emplace_back(entry.first.value, members);
        }
    });
    packager.slot(makeIdCloud(labels));
    EXPECT_EQ(emitted, 1);
    return result;
}

TEST(ClusterPackagerTest, GroupsPointsByIdentifier) {
    using Groups = std::vector<std::pair<std::uint32_t, std::vector<std::size_t>>>;
    // Clusters come out in ascending order of identifier although 7 appears first, and members in
    // cloud order. Label 0 produces no entry, so a cloud of zeros gives an empty result that is
    // still emitted once.
    EXPECT_EQ(package({7, 3, 3, 3, 3, 7, 0, 0, 0, 7}), (Groups{{3, {1, 2, 3, 4}}, {7, {0, 5, 9}}}));
    EXPECT_EQ(package({0, 0, 0}), Groups{});
    EXPECT_EQ(package({1}), (Groups{{1, {0}}}));
    // Identifiers compare as unsigned: as a signed number 0x80000000 would be negative and come
    // before 5.
    EXPECT_EQ(package({0x80000000u, 5}), (Groups{{5, {1}}, {0x80000000u, {0}}}));
}

TEST(DecoratorTest, DecoratesEveryRowOnce) {
    int calls = 0;
    Decorator decorator([&calls](const Types::Cluster& cluster) {
        ++calls;
        return cluster.size();
    });
    std::vector<std::pair<std::uint32_t, std::size_t>> rows;
    int emitted = 0;
    decorator.connect([&](Decorator::OutputMap map) {
        ++emitted;
        for (const auto& row : map) {
            // The cast picks the computed value out of the row, here the cluster's size.
            rows.emplace_back(row.first.value, static_cast<const std::size_t&>(row.second));
        }
    });
    Types::ClusteredCloud clustered(makeIdCloud({2, 1, 2, 2}));
    decorator.slot(Types::ClusterTable(clustered.begin(), clustered.end()));
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(rows, (std::vector<std::pair<std::uint32_t, std::size_t>>{{1, 1}, {2, 3}}));

    // An empty table still emits a map, but the function is not called, so calls stays at 2.
    decorator.slot(Types::ClusterTable());
    EXPECT_EQ(emitted, 2);
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace clustering_test
}  // namespace varnello
