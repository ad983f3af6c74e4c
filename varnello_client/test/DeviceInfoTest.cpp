/*
 * Checks what a device description reports when nothing has been loaded and when it is built from
 * a property tree. The getters that fill an optional or a vector tell by their return value
 * whether the data was present, so the second test asserts that result before it reads the output.
 * A missing string property comes back as an empty string instead.
 */
#include <varnello_client/DeviceInfoLegacy.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

using varnello::client::DeviceInfo;
using varnello::client::DeviceInfoLegacy;

TEST(DeviceInfoTest, EmptyInfoReportsNothing) {
    const DeviceInfo info;
    std::optional<std::uint64_t> ticks;
    std::vector<float> lasers;
    std::optional<DeviceInfo::CalibrationEncoderParams> params;
    EXPECT_EQ(info.getDeviceProperty("model"), "");
    EXPECT_FALSE(info.encoderTicks(ticks));
    EXPECT_FALSE(info.calibration(lasers));
    EXPECT_FALSE(info.encoderParams(params));
    EXPECT_TRUE(info.properties_to_publish().empty());
}

TEST(DeviceInfoTest, LegacyTreeGivesPropertiesCalibrationAndLasersInIdOrder) {
    boost::property_tree::ptree tree;
    tree.put("DeviceInfo.model", "KY-7");
    tree.put("DeviceInfo.macAddress", "00:11");
    // Zero counts as a present value: encoderTicks must still return true for it, so absence
    // cannot be signalled by the number.
    tree.put("DeviceInfo.encoderTicks", 0U);
    tree.put("DeviceInfo.calibration.encoder.amplitude", 0.5F);
    tree.put("DeviceInfo.calibration.encoder.phase", -1.25F);
    auto& lasers = tree.put_child("DeviceInfo.calibration.lasers", {});
    lasers.put("<xmlattr>.number", 2U);
    // Laser 1 is added before laser 0, so the expected {-3.0, 2.5} can only come from ordering by
    // the id attribute.
    for (const auto& [id, value] : {std::pair<int, float>{1, 2.5F}, {0, -3.0F}}) {
        boost::property_tree::ptree laser;
        laser.put("<xmlattr>.id", id);
        laser.put("v", value);
        lasers.add_child("laser", laser);
    }
    DeviceInfoLegacy info(tree);
    info.publishedProperties().insert({"a", "b"});

    std::optional<std::uint64_t> ticks;
    std::vector<float> values;
    std::optional<DeviceInfo::CalibrationEncoderParams> params;
    EXPECT_EQ(info.getDeviceProperty("model"), "KY-7");
    EXPECT_EQ(info.getDeviceProperty("macAddress"), "00:11");
    EXPECT_EQ(info.getDeviceProperty("serialNumber"), "");
    ASSERT_TRUE(info.encoderTicks(ticks));
    EXPECT_EQ(*ticks, 0U);
    ASSERT_TRUE(info.calibration(values));
    EXPECT_EQ(values, (std::vector<float>{-3.0F, 2.5F}));
    ASSERT_TRUE(info.encoderParams(params));
    EXPECT_DOUBLE_EQ(params->amplitude, 0.5);
    EXPECT_DOUBLE_EQ(params->phase, -1.25);
    EXPECT_EQ(info.properties_to_publish().at("a"), "b");
}
