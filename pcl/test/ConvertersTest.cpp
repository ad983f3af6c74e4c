/*
 * Feeds small organised clouds through the converters and compares the results field by field.
 * Point values are computed from the index, so a swapped column or a shifted point shows up at
 * once. Callbacks store their argument in local variables that are read right after slot returns,
 * which relies on delivery within the call. Further cases cover missing subscribers, malformed
 * shapes and a null cloud.
 */
#include <gtest/gtest.h>

#include <pcl_conversions/Converters.h>
#include <ytl/CloudErrors.h>

namespace varnello {
namespace modules {
namespace {

using Cart = ytl::Cart<float, ytl::Default>;
using Intensity = ytl::Intensity<float>;

// The defaults expose the narrowing in the PCL header: the sequence number needs more than 32 bits
// and must arrive as 5, and the stamp ends in 999, which the division by 1000 drops.
PclCloudHeader header(std::size_t columns, std::size_t rows, std::uint64_t stamp = 1500000999) {
    return PclCloudHeader(ytl::Dim<2, 0>(columns, rows), ytl::SensorID("lidar-7"), ytl::Sequence(0x100000005ull),
                          ytl::TimeStamp(stamp));
}

XYZK7ICloud makeCloud(std::size_t columns, std::size_t rows) {
    ytl::SoA<Cart, PclPolar, Intensity> layout;
    for (std::size_t i = 0; i < columns * rows; ++i) {
        const float v = static_cast<float>(i);
        // The polar arguments are range, horizontal angle and vertical angle. Point 3 thus has
        // range 13, angles 0.3 and -0.6, and intensity 103.
        layout.push_back(Cart(v, v + 0.5f, -v), PclPolar(10 + v, 0.1f * v, -0.2f * v), Intensity(100 + v));
    }
    return XYZK7ICloud(header(columns, rows), layout);
}

TEST(XYZIConverterTest, ConvertsPointsRingsAndHeader) {
    struct Case {
        std::size_t columns, rows;
        std::vector<std::uint16_t> rings;
    };
    // Rings count down from the first row: two rows of three points give 1, 1, 1, 0, 0, 0, and a
    // single row is ring 0 throughout.
    for (const Case& c : {Case{3, 2, {1, 1, 1, 0, 0, 0}}, Case{4, 1, {0, 0, 0, 0}}}) {
        XYZI_PCL_Converter converter;
        XYZIRPclCloud::Ptr out;
        converter.connect([&out](XYZIRPclCloud::Ptr cloud) { out = cloud; });
        converter.slot(XYZICloud(makeCloud(c.columns, c.rows)));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->width, c.columns);
        EXPECT_EQ(out->height, c.rows);
        EXPECT_FALSE(out->is_dense);
        EXPECT_EQ(out->header.seq, 5u);
        EXPECT_EQ(out->header.stamp, 1500000u);
        EXPECT_EQ(out->header.frame_id, "lidar-7");
        ASSERT_EQ(out->size(), c.rings.size());
        for (std::size_t i = 0; i < out->size(); ++i) {
            const float v = static_cast<float>(i);
            EXPECT_EQ((*out)[i].ring, c.rings[i]);
            EXPECT_EQ((*out)[i].x, v);
            EXPECT_EQ((*out)[i].y, v + 0.5f);
            EXPECT_EQ((*out)[i].z, -v);
            EXPECT_EQ((*out)[i].data[3], 1.0f);
            EXPECT_EQ((*out)[i].intensity, 100 + v);
        }
    }
}

TEST(K7IConverterTest, ConvertsPolarPoints) {
    K7I_PCL_Converter converter;
    HVDIRPclCloud::Ptr out;
    converter.connect([&out](HVDIRPclCloud::Ptr cloud) { out = cloud; });
    converter.slot(K7ICloud(makeCloud(2, 2)));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 4u);
    // The angles are products with 0.1f and 0.2f and may be off in the last bit, hence the
    // tolerant comparison.
    EXPECT_FLOAT_EQ((*out)[3].h, 0.3f);
    EXPECT_FLOAT_EQ((*out)[3].v, -0.6f);
    EXPECT_FLOAT_EQ((*out)[3].d, 13.0f);
    EXPECT_EQ((*out)[3].data[3], 0.0f);
    // In a 2 by 2 cloud point 3 lies in the second row, so its ring is 2 - 1 - 1 = 0, while point
    // 0 in the first row gets 1.
    EXPECT_EQ((*out)[3].ring, 0);
    EXPECT_EQ((*out)[0].ring, 1);
}

TEST(ConvertersTest, WithoutSubscriberNothingIsTouched) {
    // Columns of different length would fail a conversion.
    XYZICloud broken;
    // No coordinates but one intensity: reading this cloud must fail, so the idle converter can
    // only pass by returning before it looks at the data.
    broken.getLayout() = ytl::SoA<Cart, Intensity>(ytl::Slice<Cart>(), [] {
        ytl::Slice<Intensity> s;
        s.push_back(Intensity(1));
        return s;
    }());
    XYZI_PCL_Converter idle;
    EXPECT_NO_THROW(idle.slot(broken));
    XYZI_PCL_Converter active;
    active.connect([](XYZIRPclCloud::Ptr) {});
    EXPECT_THROW(active.slot(broken), ytl::MismatchedSlices);

    XYZK7I_PCL_Converter both;
    int cart = 0;
    int polar = 0;
    // With only the Cartesian side connected, the first cloud raises cart alone. After the polar
    // side joins, the next one raises both, giving 2 and 1.
    both.connectCart([&cart](XYZIRPclCloud::Ptr) { ++cart; });
    both.slot(makeCloud(2, 1));
    EXPECT_EQ(cart, 1);
    both.connectPolar([&polar](HVDIRPclCloud::Ptr) { ++polar; });
    both.slot(makeCloud(2, 1));
    EXPECT_EQ(cart, 2);
    EXPECT_EQ(polar, 1);
    both.disconnectAll();
    // Once everything is disconnected, a further cloud must leave the count at 2.
    both.slot(makeCloud(2, 1));
    EXPECT_EQ(cart, 2);
}

TEST(PclToXYZIConverterTest, RoundTripAndOrganisation) {
    XYZI_PCL_Converter to;
    XYZIRPclCloud::Ptr pcl;
    to.connect([&pcl](XYZIRPclCloud::Ptr cloud) { pcl = cloud; });
    to.slot(XYZICloud(makeCloud(3, 2)));

    PCL_to_XYZI_Converter back;
    std::vector<XYZICloud> outputs;
    back.connect([&outputs](XYZICloud cloud) { outputs.push_back(cloud); });
    back.slot(XYZIRPclCloud::ConstPtr(pcl));
    ASSERT_EQ(outputs.size(), 1u);
    const XYZICloud& cloud = outputs[0];
    // The stamp went from 1500000999 to 1500000 microseconds and back to 1500000000, so the last
    // three digits are lost for good.
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(cloud).value, 1500000000u);
    EXPECT_EQ(static_cast<const ytl::Sequence&>(cloud).value, 5u);
    EXPECT_EQ(static_cast<const ytl::SensorID&>(cloud), "lidar-7");
    EXPECT_EQ((static_cast<const ytl::Dim<2, 0>&>(cloud).size(0)), 3u);
    EXPECT_EQ((static_cast<const ytl::Dim<2, 0>&>(cloud).size(1)), 2u);
    // Point 4 was built with y = 4 + 0.5 and intensity 100 + 4, so both columns kept their order
    // on the way there and back.
    EXPECT_EQ(cloud.getSlice<Cart>()[4].y, 4.5f);
    EXPECT_EQ(cloud.getSlice<Intensity>()[4].intensity, 104.0f);

    // With a meta compound given, the PCL header is not used.
    pcl::PointCloud<pcl::PointXYZI>::Ptr plain(new pcl::PointCloud<pcl::PointXYZI>);
    // The constructor argument is the intensity. push_back also sets the cloud to 1 by 1, which
    // makes its shape valid.
    plain->push_back(pcl::PointXYZI(2.0f));
    back.slot(PCL_to_XYZI_Converter::Meta(ytl::SensorID("x"), ytl::Sequence(9), ytl::TimeStamp(42)),
              pcl::PointCloud<pcl::PointXYZI>::ConstPtr(plain));
    ASSERT_EQ(outputs.size(), 2u);
    // A given stamp is passed on unscaled; the factor 1000 applies only to stamps read from a PCL
    // header.
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(outputs[1]).value, 42u);
    EXPECT_EQ(outputs[1].getSlice<Intensity>()[0].intensity, 2.0f);

    // Width 4, height 1 and three points.
    plain->clear();
    for (int i = 0; i < 3; ++i) {
        plain->push_back(pcl::PointXYZI(1.0f));
    }
    // Each push_back sets the width to the current size, so the mismatch has to be written after
    // the loop: 4 * 1 is not 3.
    plain->width = 4;
    plain->height = 1;
    EXPECT_THROW(back.slot(pcl::PointCloud<pcl::PointXYZI>::ConstPtr(plain)), ytl::InvalidOrganized);
    // A subscriber is connected here, so it is the null test that ends the call, not the
    // connection count.
    EXPECT_NO_THROW(back.slot(pcl::PointCloud<pcl::PointXYZI>::ConstPtr()));
}

}  // namespace
}  // namespace modules
}  // namespace varnello
