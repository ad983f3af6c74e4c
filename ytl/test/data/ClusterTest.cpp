/*
 * Tests how a labelled cloud is split into clusters and how clusters are merged. A clustered cloud
 * lists, for each identifier except 0, the indices of its points, while the point data stays in
 * the cloud's shared columns. Each test builds such a cloud from a list of labels and reads the
 * clusters back as indices.
 */
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include <ytl/Cloud.h>
#include <ytl/Cluster.h>
#include <ytl/CompoundMap.h>
#include <ytl/PointTypes.h>
#include <ytl/OrganizedCloud.h>

namespace {

using namespace varnello;
using ytl::ClusterID;
using CartD = ytl::Cart<float, ytl::Default>;
using CartW = ytl::Cart<float, frames::World>;
using IntensityF = ytl::Intensity<float>;
using Meta2 = ytl::OrganizedHeader;
using IdCloud = ytl::Cloud<Meta2, ytl::SoA, ClusterID, CartW, CartD, IntensityF>;
using Clustered = ytl::ClusteredCloud<Meta2, ClusterID, CartW, CartD, IntensityF>;
using ClusterT = ytl::Cluster<ClusterID, CartW, CartD, IntensityF>;

// Point i gets labels[i] and carries i in its coordinates and intensity, so any member can be
// traced back to its position. The extents are one row as long as the label list.
Clustered clusteredOf(const std::vector<std::uint32_t>& labels) {
    ytl::SoA<ClusterID, CartW, CartD, IntensityF> points;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const float f = float(i);
        points.push_back(ClusterID(labels[i]), CartW(f, 0, 0), CartD(0, f, 0), IntensityF(f));
    }
    const Meta2 meta(ytl::Dim<2, 0>(labels.size(), 1), ytl::SensorID("s"), ytl::Sequence(2), ytl::TimeStamp(3));
    return Clustered(IdCloud(meta, std::move(points)));
}

// Also checks that each member's coordinate matches its index, so a wrong lookup into the columns
// fails here.
std::vector<std::size_t> indices(const ClusterT& cluster) {
    std::vector<std::size_t> out;
    for (const auto& member : cluster) {
        out.push_back(member.getIndex());
        EXPECT_EQ(static_cast<const CartW&>(member).x, float(member.getIndex()));
    }
    return out;
}

TEST(ClusteredCloud, ListsThePointsOfEachIdentifierInOrder) {
    // Label 0 means no cluster: three different labels give only two clusters, id 1 with points 2
    // and 5, and id 3 with points 0, 3 and 6.
    const Clustered clustered = clusteredOf({3, 0, 1, 3, 0, 1, 3});
    EXPECT_EQ(clustered.size(), 2U);
    std::vector<std::uint32_t> ids;
    std::vector<std::vector<std::size_t>> members;
    for (const auto& entry : clustered) {
        ids.push_back(entry.first);
        EXPECT_EQ(entry.second.getId(), entry.first);
        EXPECT_EQ(static_cast<const ytl::SensorID&>(entry.second.getHeader()), "s");
        members.push_back(indices(entry.second));
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(members, (std::vector<std::vector<std::size_t>>{{2, 5}, {0, 3, 6}}));

    // The table of clusters, one row per identifier; the columns stay shared.
    const ytl::CompoundMap<ClusterID, ClusterT> table(clustered.begin(), clustered.end());
    EXPECT_EQ(table.size(), 2U);
    EXPECT_EQ(static_cast<const ClusterT&>(table.at(ClusterID(3))).size(), 3U);
    EXPECT_EQ(static_cast<const ClusterT&>(table.at(ClusterID(3))).getSlice<CartD>().cbegin(),
              clustered.getCloud().getSlice<CartD>().cbegin());

    // Points of a cluster make a layout of their own.
    const ClusterT& three = table.at(ClusterID(3));
    const ytl::SoA<CartW, CartD, IntensityF> own(three.begin(), three.end());
    EXPECT_EQ(own.size(), 3U);
    // The third member of cluster 3 is point 6 of the cloud, and its intensity is 6.
    EXPECT_EQ(own[2].operator const IntensityF&().intensity, 6);
}

TEST(Cluster, AppendMergesClustersOfOneCloudOnly) {
    const Clustered clustered = clusteredOf({1, 2, 1, 2});
    std::vector<ClusterT> clusters;
    for (const auto& entry : clustered) {
        clusters.push_back(entry.second);
    }
    ASSERT_EQ(clusters.size(), 2U);
    const Clustered other = clusteredOf({5});
    // Comes from a separately built cloud; its indices would mean nothing in the first one.
    const ClusterT foreign = other.begin().operator*().second;

    EXPECT_FALSE(clusters[0].append(foreign));
    // Appending a cluster to itself is refused and would otherwise list its points twice.
    EXPECT_FALSE(clusters[0].append(clusters[0]));
    EXPECT_EQ(clusters[0].size(), 2U);

    EXPECT_TRUE(clusters[0].append(clusters[1]));
    // Appended indices follow the existing ones and are not sorted in.
    EXPECT_EQ(indices(clusters[0]), (std::vector<std::size_t>{0, 2, 1, 3}));
    // Merging also relabels: the points of cluster 2 now carry id 1 in the cloud's own column, so
    // the write goes through to the shared data instead of a copy.
    const auto& labels = clustered.getCloud().getSlice<ClusterID>();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i], 1U) << i;
    }
}

}  // namespace
