// The shapes in which the tracking and publishing stages use the containers:
// a table of rows that carry a point layout and a tagged state, wrapped in a
// meta with the table's time and sensor, handed on by copy and by move.
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include <pellin_types/PointClassification.h>
#include <ytl/Cloud.h>
#include <ytl/CompoundMap.h>
#include <ytl/Meta.h>
#include <ytl/PointTypes.h>
#include <ytl/OrganizedCloud.h>

namespace {

using namespace varnello;
using ytl::Compound;
using CartD = ytl::Cart<float, ytl::Default>;
using CartW = ytl::Cart<float, frames::World>;
using PolarK7 = ytl::SensorPolar;
using IntensityF = ytl::Intensity<float>;
using Meta2 = ytl::OrganizedHeader;

// Stand-ins for the state and counter types of other libraries.
struct State {
    double x = 0;
    std::shared_ptr<int> estimator;
};
struct Count {
    unsigned measured = 1;
};

using Points = ytl::SoA<CartW, CartD, IntensityF>;
using TaggedState = ytl::Meta<Compound<ytl::SensorID>, State>;
using Rows = ytl::CompoundMap<std::uint64_t, ytl::TimeStamp, Points, Count, TaggedState, ytl::CameraID>;
using Map = ytl::Meta<Compound<ytl::TimeStamp, ytl::SensorID>, Rows>;

TEST(TrackableTable, RowsWithPointsAndTaggedStatesTravelByCopyAndMove) {
    Map map(Compound<ytl::TimeStamp, ytl::SensorID>(ytl::TimeStamp(100), ytl::SensorID("fused")));
    for (std::uint64_t id : {7U, 3U}) {
        Points points;
        points.push_back(CartW(1, 2, 3), CartD(4, 5, 6), IntensityF(float(id)));
        TaggedState state(ytl::SensorID("lidar"), State{double(id), std::make_shared<int>(1)});
        EXPECT_TRUE(map.insert(id, Compound<ytl::TimeStamp, Points, Count, TaggedState, ytl::CameraID>(
                                       ytl::TimeStamp(id), points, Count(), state, ytl::CameraID("ptz")))
                        .second);
    }

    const Map copy = map;  // every receiver but the last gets a copy
    Map last = std::move(map);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(last), 100U);
    EXPECT_EQ(last.size(), 2U);
    EXPECT_TRUE(map.empty());  // NOLINT(bugprone-use-after-move): the moved-from state

    const auto row = last.at(7);
    EXPECT_EQ(static_cast<const TaggedState&>(row).x, 7.0);
    EXPECT_EQ(static_cast<const ytl::SensorID&>(static_cast<const TaggedState&>(row)), "lidar");
    Points& points = row;
    points.push_back(CartW(), CartD(), IntensityF(9));  // the copy's points stay as they were
    EXPECT_EQ(static_cast<const Points&>(copy.at(7)).size(), 1U);
    EXPECT_EQ(points.size(), 2U);

    // The tail tables: a narrower table built from the wider one.
    const ytl::CompoundMap<std::uint64_t, TaggedState, ytl::CameraID> tail(copy);
    EXPECT_EQ(static_cast<const ytl::CameraID&>(tail.at(3)), "ptz");
    EXPECT_EQ(copy.size(), 2U);
}

TEST(TrackableTable, ClassifiedCloudNarrowsOnHandOver) {
    using Classified = ytl::Cloud<Meta2, ytl::SoA, pellin::PointClassification, CartW, CartD, PolarK7, IntensityF>;
    using World = ytl::Cloud<Meta2, ytl::SoA, CartW, IntensityF>;
    ytl::SoA<pellin::PointClassification, CartW, CartD, PolarK7, IntensityF> soa;
    soa.push_back(Compound<pellin::PointClassification, CartD, PolarK7, IntensityF, CartW>(
        pellin::PointClassification::foreground(), CartD(1, 1, 1), PolarK7(2, 0, 0), IntensityF(3), CartW(4, 4, 4)));
    soa.push_back(pellin::PointClassification(), CartW(), CartD(), PolarK7(), IntensityF());
    Classified cloud(Meta2(ytl::Dim<2, 0>(2, 1), ytl::SensorID("s"), ytl::Sequence(1), ytl::TimeStamp(2)),
                     std::move(soa));
    (*cloud.begin()).invalidate();
    const World world = cloud;  // an implicit conversion, as on a signal of the narrower type
    EXPECT_EQ(world.size(), 2U);
    EXPECT_TRUE(world.cbegin().get<CartW>().isInvalid());
    EXPECT_TRUE(cloud.cbegin().get<pellin::PointClassification>().isInvalid());
}

}  // namespace
