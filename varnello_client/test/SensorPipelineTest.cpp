/*
 * Drives a sensor pipeline from packet to published cloud and checks what its receivers get.
 * Encoded frames are decoded by their kind and go down the K7 or the J9 path, while in driver mode
 * a converter published on the message board does the decoding. The K7 path also applies filters,
 * encoder correction and size limits. Delivery happens inside the slot call, so the tests connect
 * first, call the slot and then read the results directly. The message board and the log capture
 * are shared by the whole process, so tests use their own sensor names and clear the log before
 * counting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <logging_manager/testing/LogCapture.h>
#include <message_board/MessageBoard.h>

#include <varnello_client/DeviceInfo.h>
#include <varnello_client/PacketConverter.h>
#include <varnello_client/SensorPipeline.h>
#include <varnello_client/WireFormat.h>

namespace varnello {
namespace modules {
namespace {

namespace wire = client::wire;

constexpr float pipelineNaN = std::numeric_limits<float>::quiet_NaN();

// The number of points is not checked against rows times columns, so callers have to make them
// agree.
wire::Cloud cloudOf(std::uint32_t rows, std::uint32_t columns, const std::vector<wire::CloudPoint>& points) {
    wire::Cloud cloud;
    cloud.sequence = 41;
    // The value needs more than 32 bits and more digits than a double holds exactly, so comparing
    // it for equality also shows that it was never narrowed on the way.
    cloud.timestamp = 1'700'000'000'123'456'789ULL;
    cloud.rows = rows;
    cloud.columns = columns;
    cloud.points = points;
    return cloud;
}

// A packet shares ownership of constant bytes, so one frame can be sent through a slot several
// times, as the encoder test does.
client::Packet frameOf(wire::Kind kind, const wire::Cloud& cloud) {
    return std::make_shared<const std::vector<std::uint8_t>>(wire::encodeCloudFrame(kind, cloud));
}

// An invalid return has NaN in all three fields; a single NaN is not enough.
bool isInvalid(const SensorPolarK7& p) {
    return std::isnan(p.range) && std::isnan(p.horizontalAngle) && std::isnan(p.verticalAngle);
}

TEST(SensorPipelineTest, K7FrameBecomesOneCloudWithPolarAndCartesianColumnsBeforeSlotReturns) {
    SensorPipeline pipeline("north", false);
    std::vector<XYZK7ICloud> k7;
    std::vector<XYZICloud> xyzi;
    const ytl::Connection a = pipeline.k7().connectXYZK7I([&](XYZK7ICloud cloud) { k7.push_back(cloud); });
    const ytl::Connection b = pipeline.connectXYZI([&](XYZICloud cloud) { xyzi.push_back(cloud); });
    const std::vector<wire::CloudPoint> points = {
        {10.0F, 0.0F, 0.0F, 7.0F}, {2.0F, 1.5707964F, 0.0F, 8.0F}, {4.0F, 0.0F, 0.5235988F, 9.0F},
        {pipelineNaN, 0.3F, 0.1F, 0.0F},   {1.0F, 3.1415927F, 0.0F, 1.0F}, {3.0F, -0.5F, -0.25F, 2.0F},
    };
    pipeline.slot(frameOf(wire::Kind::K7Cloud, cloudOf(2, 3, points)));

    ASSERT_EQ(k7.size(), 1U);
    ASSERT_EQ(xyzi.size(), 1U);
    const XYZK7ICloud& cloud = k7.front();
    EXPECT_EQ(static_cast<const ytl::SensorID&>(cloud), "north");
    EXPECT_EQ(static_cast<const ytl::Sequence&>(cloud).value, 41U);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(cloud).value, 1'700'000'000'123'456'789ULL);
    using Dim = ytl::Dim<2, 0>;
    EXPECT_EQ(static_cast<const Dim&>(cloud).size(0), 3U);  // columns
    EXPECT_EQ(static_cast<const Dim&>(cloud).size(1), 2U);  // rows
    ASSERT_EQ(cloud.size(), 6U);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const SensorPolarK7& polar = cloud.getSlice<SensorPolarK7>()[i];
        const SensorCart& cart = cloud.getSlice<SensorCart>()[i];
        // The input has NaN in its range only, with an azimuth of 0.3 and an elevation of 0.1. The
        // pipeline has to spread it to the whole polar point and to the Cartesian one.
        if (std::isnan(points[i].range)) {
            EXPECT_TRUE(isInvalid(polar)) << i;
            EXPECT_TRUE(cart.isInvalid()) << i;
            continue;
        }
        EXPECT_EQ(polar.range, points[i].range) << i;
        EXPECT_EQ(polar.horizontalAngle, points[i].azimuth) << i;
        EXPECT_EQ(polar.verticalAngle, points[i].elevation) << i;
        EXPECT_EQ(cloud.getSlice<SensorIntensity>()[i].intensity, points[i].intensity) << i;
        // The expected point comes from the same function applied to the published polar value, so
        // exact equality is a fair demand.
        const SensorCart expected = ytl::polarK7ToCart<SensorCart>(polar);
        EXPECT_EQ(cart.x, expected.x) << i;
        EXPECT_EQ(cart.y, expected.y) << i;
        EXPECT_EQ(cart.z, expected.z) << i;
    }
    // An anchor that does not rest on the conversion function: a range of 4 at 30 degrees of
    // elevation is 4 * 0.5 = 2 high.
    EXPECT_NEAR(cloud.getSlice<SensorCart>()[2].z, 2.0F, 1e-6F);
    // Both outputs must point at the same Cartesian column, so serving the second receiver costs
    // no copy of the points.
    EXPECT_EQ(xyzi.front().getSlice<SensorCart>().cbegin(), cloud.getSlice<SensorCart>().cbegin());
}

TEST(SensorPipelineTest, FiltersRemoveReturnsByDistanceAndByRing) {
    struct Case {
        const char* name;
        float range, intensity;
        std::size_t row;
        bool kept;
    };
    // The limits belong to the kept range: 0.5, 100 and, on ring 1, a range of 2 with an intensity
    // of 30 all pass. A range of 1.9 clears the general minimum but fails ring 1, and passes on
    // ring 2, which has no thresholds.
    const std::vector<Case> cases = {
        {"below the minimum distance", 0.49F, 50.0F, 0, false},
        {"at the minimum distance", 0.5F, 50.0F, 0, true},
        {"at the maximum distance", 100.0F, 50.0F, 0, true},
        {"beyond the maximum distance", 100.5F, 50.0F, 0, false},
        {"near for its ring", 1.9F, 50.0F, 1, false},
        {"weak for its ring", 5.0F, 29.0F, 1, false},
        {"strong and far enough for its ring", 2.0F, 30.0F, 1, true},
        {"the same point on a ring without thresholds", 1.9F, 29.0F, 2, true},
    };
    for (const Case& c : cases) {
        // A new pipeline for each case keeps thresholds and results from carrying over to the
        // next.
        SensorPipeline pipeline("filtered", false);
        SensorPipelineK7& k7 = pipeline.k7();
        k7.distanceFilter().setMinimumDistanceThreshold(0.5F);
        k7.distanceFilter().setMaximumDistanceThreshold(100.0F);
        k7.ringIntensityFilter().setRingFilterMinimumRangeThreshold(1, 2.0F);
        k7.ringIntensityFilter().setRingFilterMinimumIntensityThreshold(1, 30);
        std::vector<XYZK7ICloud> out;
        const ytl::Connection connection = k7.connectXYZK7I([&](XYZK7ICloud cloud) { out.push_back(cloud); });
        // The two other points, at range 10 with intensity 100, pass every filter set here. The
        // cloud has three rows of one column, so a point's index is also its ring.
        std::vector<wire::CloudPoint> points(3, wire::CloudPoint{10.0F, 0.0F, 0.0F, 100.0F});
        points[c.row] = wire::CloudPoint{c.range, 0.2F, 0.1F, c.intensity};
        pipeline.slot(frameOf(wire::Kind::K7Cloud, cloudOf(3, 1, points)));
        ASSERT_EQ(out.size(), 1U) << c.name;
        const SensorPolarK7& polar = out.front().getSlice<SensorPolarK7>()[c.row];
        // A filtered return is made invalid and not erased, so the cloud keeps its shape and the
        // row still finds the point. The Cartesian column has to follow the polar one.
        EXPECT_EQ(!isInvalid(polar), c.kept) << c.name;
        EXPECT_EQ(!out.front().getSlice<SensorCart>()[c.row].isInvalid(), c.kept) << c.name;
    }
    EXPECT_THROW(RingIntensityFilter().setRingFilterMinimumRangeThreshold(256, 1.0F), std::out_of_range);
}

TEST(SensorPipelineTest, EncoderCorrectionUsesTheReplayedParametersOfItsName) {
    SensorPipeline pipeline("replayed", false);
    std::vector<XYZK7ICloud> out;
    const ytl::Connection connection = pipeline.k7().connectXYZK7I([&](XYZK7ICloud cloud) { out.push_back(cloud); });
    const client::Packet frame = frameOf(wire::Kind::K7Cloud, cloudOf(1, 1, {{5.0F, 1.0F, 0.0F, 1.0F}}));
    pipeline.slot(frame);
    // The dispatch returns true because the pipeline listens under its own sensor name; the
    // parameters apply from the next frame on.
    EXPECT_TRUE(messaging::MessageBoard::instance().dispatch("LidarEncoderParams", "replayed",
                                                             client::DeviceInfo::CalibrationEncoderParams{0.01, 0.5}));
    pipeline.slot(frame);
    // An amplitude of zero cancels the correction, so the third frame must give exactly the raw
    // angle again.
    pipeline.k7().encoderAngleCalibration().setParams(0.0, 0.0);
    pipeline.slot(frame);

    ASSERT_EQ(out.size(), 3U);
    EXPECT_EQ(out[0].getSlice<SensorPolarK7>()[0].horizontalAngle, 1.0F);
    // The correction subtracts amplitude * sin(angle + phase): 1 - 0.01 * sin(1.5) is about
    // 0.990025.
    EXPECT_NEAR(out[1].getSlice<SensorPolarK7>()[0].horizontalAngle, 1.0 - 0.01 * std::sin(1.5), 1e-6);
    // The Cartesian point is computed from the corrected angle: y is about 4.180, where the raw
    // angle would give 4.207.
    EXPECT_NEAR(out[1].getSlice<SensorCart>()[0].y, 5.0 * std::sin(1.0 - 0.01 * std::sin(1.5)), 1e-5);
    EXPECT_EQ(out[2].getSlice<SensorPolarK7>()[0].horizontalAngle, 1.0F);
}

TEST(SensorPipelineTest, CloudsOutsideTheSizeLimitsAreDroppedWithAThrottledWarning) {
    LogCapture& log = LogCapture::instance();
    log.clear();
    SensorPipeline pipeline("sized", false);
    // Both limits are inclusive. Each of the three rounds sends one point and then five, which
    // makes six drops, and the final cloud of four is let through.
    pipeline.k7().setCloudSizeLimits(2, 4);
    int emitted = 0;
    const ytl::Connection connection = pipeline.k7().connectXYZK7I([&](XYZK7ICloud) { ++emitted; });
    const wire::CloudPoint p{1.0F, 0.0F, 0.0F, 1.0F};
    for (int i = 0; i < 3; ++i) {
        pipeline.slot(frameOf(wire::Kind::K7Cloud, cloudOf(1, 1, {p})));
        pipeline.slot(frameOf(wire::Kind::K7Cloud, cloudOf(1, 5, std::vector<wire::CloudPoint>(5, p))));
    }
    pipeline.slot(frameOf(wire::Kind::K7Cloud, cloudOf(2, 2, std::vector<wire::CloudPoint>(4, p))));
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(pipeline.k7().droppedClouds(), 6U);
    // Six drops leave a single line in the log, while the counter above still records every one.
    EXPECT_EQ(log.count("outside the size limits 2 to 4"), 1U);
}

TEST(SensorPipelineTest, J9FrameBecomesAJ9CloudAndFeedsTheXYZIOutput) {
    SensorPipeline pipeline("j9", false);
    std::vector<XYZJ9ICloud> j9;
    int xyzi = 0;
    int k7 = 0;
    const ytl::Connection a = pipeline.j9().connectXYZJ9I([&](XYZJ9ICloud cloud) { j9.push_back(cloud); });
    const ytl::Connection b = pipeline.connectXYZI([&](XYZICloud) { ++xyzi; });
    const ytl::Connection c = pipeline.k7().connectXYZK7I([&](XYZK7ICloud) { ++k7; });
    // The first point, a quarter turn at range 2, lands at z = -2; the second, straight up at
    // range 1, lands at y = 1.
    pipeline.slot(
        frameOf(wire::Kind::J9Cloud, cloudOf(1, 2, {{2.0F, 1.5707964F, 0.0F, 3.0F}, {1.0F, 0.0F, 1.5707964F, 4.0F}})));
    ASSERT_EQ(j9.size(), 1U);
    EXPECT_EQ(xyzi, 1);
    // The XYZI output serves both kinds of frame, but a J9 frame must not reach the K7 receivers.
    EXPECT_EQ(k7, 0);
    EXPECT_NEAR(j9.front().getSlice<SensorCart>()[0].z, -2.0F, 1e-6F);
    EXPECT_NEAR(j9.front().getSlice<SensorCart>()[1].y, 1.0F, 1e-6F);
    EXPECT_EQ(j9.front().getSlice<SensorIntensity>()[1].intensity, 4.0F);
}

TEST(SensorPipelineTest, PacketsThatFitNoPathAreDropped) {
    LogCapture& log = LogCapture::instance();
    log.clear();
    SensorPipeline pipeline("strict", false);
    int emitted = 0;
    const ytl::Connection connection = pipeline.k7().connectXYZK7I([&](XYZK7ICloud) { ++emitted; });
    std::vector<std::uint8_t> truncated = wire::encodeCloudFrame(wire::Kind::K7Cloud, cloudOf(1, 1, {{1, 0, 0, 0}}));
    // One byte short of a valid frame, so the announced points no longer fit the data.
    truncated.pop_back();
    pipeline.slot(std::make_shared<const std::vector<std::uint8_t>>(truncated));
    pipeline.slot(std::make_shared<const std::vector<std::uint8_t>>(1212, 0xFF));
    // A null packet is counted as a drop like the other two and must not be dereferenced.
    pipeline.slot(client::Packet());
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(pipeline.droppedPackets(), 3U);
    EXPECT_EQ(log.count("Dropped a packet of 'strict'"), 1U);
}

TEST(SensorPipelineTest, SubscriberExceptionsLeaveTheSlot) {
    SensorPipeline pipeline("throwing", false);
    const ytl::Connection connection =
        pipeline.k7().connectXYZK7I([](XYZK7ICloud) { throw std::runtime_error("subscriber failed"); });
    // The receiver runs inside the slot call, so its exception passes through the pipeline to
    // whoever delivered the packet.
    EXPECT_THROW(pipeline.slot(frameOf(wire::Kind::K7Cloud, cloudOf(1, 1, {{1, 0, 0, 0}}))), std::runtime_error);
}

/// A converter standing in for a driver's parser: each packet completes a one-point cloud whose
/// vertical angle is in degrees, until its parser ends.
struct FakeParser {
    // Serves two purposes: its lifetime stands for the parser's, and its value counts the packets
    // converted.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    float elevationDegrees = 0.0F;

    // The closure holds a weak reference and a copy of the angle, never the parser itself, so it
    // may be called after the parser is gone. The angle is fixed when this is called; setting
    // elevationDegrees later has no effect on converters already handed out.
    PacketConverter converter() const {
        const std::weak_ptr<int> token = alive;
        const float degrees = elevationDegrees;
        return [token, degrees](const client::Packet& packet) {
            ConvertedPacket result;
            const std::shared_ptr<int> held = token.lock();
            // Whether the parser lives is reported apart from the cloud: a live parser given a
            // null packet answers alive with no cloud, and that must not look like an ended one.
            result.alive = held != nullptr;
            if (!held || !packet) {
                return result;
            }
            ++*held;
            ytl::SoA<SensorCart, SensorPolarK7, SensorIntensity> points;
            points.push_back(SensorCart(1, 0, 0), SensorPolarK7(1.0F, 0.0F, degrees), SensorIntensity(5));
            result.cloud = std::make_unique<XYZK7ICloud>(
                SensorCloudMeta(ytl::Dim<2, 0>(1, 1), ytl::SensorID("driven"), ytl::Sequence(0), ytl::TimeStamp(1)),
                points);
            return result;
        };
    }
};

TEST(SensorPipelineTest, DriverPacketsGoToThePublishedConverterWhileItsParserLives) {
    messaging::MessageBoard& board = messaging::MessageBoard::instance();
    // The flag selects driver mode, in which packets go to a published converter. The pipeline is
    // held by pointer so that the test can destroy it before its last checks.
    auto pipeline = std::make_unique<SensorPipeline>("driven", true);
    std::vector<XYZK7ICloud> out;
    const ytl::Connection connection = pipeline->connectXYZK7I([&](XYZK7ICloud cloud) { out.push_back(cloud); });
    const client::Packet packet = std::make_shared<const std::vector<std::uint8_t>>(1212, 0);

    pipeline->slot(packet);  // no converter yet: dropped
    EXPECT_FALSE(pipeline->hasConverter());

    auto first = std::make_unique<FakeParser>();
    first->elevationDegrees = 15.0F;
    FakeParser second;
    second.elevationDegrees = -30.0F;
    EXPECT_TRUE(board.dispatch<PacketConverter>(POINTCLOUD_CONVERTER_GROUP, "driven", first->converter()));
    // The second offer is delivered, yet the converter in use stays while its parser lives; the
    // counters below show that only the first was called.
    EXPECT_TRUE(board.dispatch<PacketConverter>(POINTCLOUD_CONVERTER_GROUP, "driven", second.converter()));
    pipeline->slot(packet);
    ASSERT_EQ(out.size(), 1U);
    // The converter gives degrees and the published cloud has radians: 15 becomes about 0.2618.
    EXPECT_NEAR(out[0].getSlice<SensorPolarK7>()[0].verticalAngle, 15.0 * M_PI / 180.0, 1e-7);
    EXPECT_EQ(*first->alive, 1);
    EXPECT_EQ(*second.alive, 0);

    first.reset();  // its parser ends: packets are dropped until another converter is published
    pipeline->slot(packet);
    // The pipeline learns of the parser's end from the packet just sent, and lets go of the
    // converter. The second one was not remembered from its first offer, so it has to be published
    // again.
    EXPECT_FALSE(pipeline->hasConverter());
    EXPECT_TRUE(board.dispatch<PacketConverter>(POINTCLOUD_CONVERTER_GROUP, "driven", second.converter()));
    pipeline->slot(packet);
    ASSERT_EQ(out.size(), 2U);
    EXPECT_NEAR(out[1].getSlice<SensorPolarK7>()[0].verticalAngle, -30.0 * M_PI / 180.0, 1e-7);

    pipeline.reset();
    // Destroying the pipeline must end both of its subscriptions; a dispatch that still found a
    // listener would call into a destroyed object.
    EXPECT_FALSE(board.dispatch<PacketConverter>(POINTCLOUD_CONVERTER_GROUP, "driven", second.converter()));
    EXPECT_FALSE(board.dispatch("LidarEncoderParams", "driven", client::DeviceInfo::CalibrationEncoderParams{}));
}

}  // namespace
}  // namespace modules
}  // namespace varnello
