/*
 * Checks the conversion of J9 polar clouds to Cartesian ones, first point by point on the axes,
 * then through the converter's slot and its connected receiver. The helpers supply an independent
 * inverse of the formula and build input clouds whose intensity is the point's index, so a
 * reordered point can be recognised. The last test chains this converter with the K7 one and
 * compares the points after each leg of the way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <varnello_client/CartToPolarK7Converter.h>
#include <varnello_client/PolarJ9ToCartConverter.h>

namespace varnello {
namespace modules {
namespace j9_converter_test {
namespace {

using Converter = PolarJ9ToCartConverter;
using Cart = Converter::Cart;
using J9 = Converter::Polar;
using K7 = CartToPolarK7Converter::Polar;
using Intensity = Converter::Intensity;

constexpr float J9NaN = std::numeric_limits<float>::quiet_NaN();
const float J9Pi = static_cast<float>(M_PI);

// The J9 polar form of a sensor-frame point, written out here from the converter's contract (spin
// about +y, horizontal angle from +x toward -z, vertical angle from the x-z plane toward +y).
J9 j9Of(const Cart& c) {
    // The calculation runs in double and is rounded to float only at the end, so the reference
    // adds little error of its own to the tight tolerances below.
    const double x = c.x;
    const double y = c.y;
    const double z = c.z;
    const double r = std::sqrt(x * x + y * y + z * z);
    // The minus sign gives the direction of the spin: for (0, 0, -3) this is atan2(3, 0), a
    // quarter turn, matching the axis case below.
    return J9(static_cast<float>(r), static_cast<float>(std::atan2(-z, x)),
              static_cast<float>(std::atan2(y, std::sqrt(x * x + z * z))));
}

// The number of points has to equal width times height; the callers pass 6 as 3 by 2, 0 as 0 by 0,
// and 1000 as 1000 by 1.
Converter::PolarCloud polarCloud(const std::vector<J9>& points, std::size_t width, std::size_t height) {
    ytl::SoA<J9, Intensity> layout;
    for (std::size_t i = 0; i < points.size(); ++i) {
        layout.push_back(points[i], Intensity(static_cast<float>(i)));
    }
    return Converter::PolarCloud(
        Converter::Meta(ytl::Dim<2, 0>(width, height), ytl::SensorID("j9-1"), ytl::Sequence(5), ytl::TimeStamp(1234)),
        layout);
}

TEST(PolarJ9ToCartTest, PlacesTheAxesOfASensorSpinningAboutY) {
    struct Case {
        const char* name;
        J9 polar;
        Cart expected;
    };
    const std::vector<Case> cases = {
        {"forward", J9(2, 0, 0), Cart(2, 0, 0)},
        {"a quarter turn goes to -z", J9(3, J9Pi / 2, 0), Cart(0, 0, -3)},
        {"up is +y", J9(1, 0, J9Pi / 2), Cart(0, 1, 0)},
        {"backward", J9(1, J9Pi, 0), Cart(-1, 0, 0)},
    };
    for (const Case& c : cases) {
        const Cart p = ytl::polarJ9ToCart<Cart>(c.polar);
        // The comparison has a tolerance because the float nearest to a quarter turn is not exact,
        // so its cosine is a tiny number and not zero.
        EXPECT_NEAR(p.x, c.expected.x, 1e-6f) << c.name;
        EXPECT_NEAR(p.y, c.expected.y, 1e-6f) << c.name;
        EXPECT_NEAR(p.z, c.expected.z, 1e-6f) << c.name;
    }
}

TEST(PolarJ9ToCartConverterTest, ProducesOneCloudKeepingShapeMetaAndOrder) {
    // Point 2 has no range and point 3 no vertical angle; the points around them are valid, so an
    // invalid one that was dropped would shift the order and the size.
    const std::vector<J9> points = {J9(1, 0, 0),     J9(2, 0.5f, 0.1f),   J9(J9NaN, 0, 0),
                                    J9(4, 0, J9NaN), J9(5, -1.0f, -0.2f), J9(6, 3.0f, 0.3f)};
    const Converter::PolarCloud input = polarCloud(points, 3, 2);
    Converter converter;
    std::vector<Converter::CartCloud> produced;
    // The receiver is connected before the slot is called and its result is read straight
    // afterwards, so the cloud has to be delivered within the call.
    converter.connect([&produced](Converter::CartCloud cloud) { produced.push_back(cloud); });
    converter.slot(input);

    ASSERT_EQ(produced.size(), 1u);
    const Converter::CartCloud& out = produced.front();
    EXPECT_TRUE((static_cast<const ytl::Dim<2, 0>&>(out) == static_cast<const ytl::Dim<2, 0>&>(input)));
    EXPECT_EQ(static_cast<const ytl::SensorID&>(out), "j9-1");
    EXPECT_EQ(static_cast<const ytl::Sequence&>(out).value, 5u);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(out).value, 1234u);
    // Equal begin iterators mean that the output uses the very columns of the input; a copy would
    // hold equal values at another place.
    EXPECT_EQ(out.getSlice<J9>().cbegin(), input.getSlice<J9>().cbegin());
    EXPECT_EQ(out.getSlice<Intensity>().cbegin(), input.getSlice<Intensity>().cbegin());
    ASSERT_EQ(out.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Cart& c = out.getSlice<Cart>()[i];
        EXPECT_EQ(out.getSlice<Intensity>()[i].intensity, static_cast<float>(i)) << i;
        // One NaN in the polar form must make all three coordinates NaN, so that no half-valid
        // point such as a NaN x with a finite y gets out.
        const bool invalid = std::isnan(points[i].range) || std::isnan(points[i].verticalAngle);
        EXPECT_EQ(std::isnan(c.x), invalid) << i;
        EXPECT_EQ(std::isnan(c.y), invalid) << i;
        EXPECT_EQ(std::isnan(c.z), invalid) << i;
        if (!invalid) {
            EXPECT_NEAR(std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z), points[i].range, 1e-5f) << i;
        }
    }
}

TEST(PolarJ9ToCartConverterTest, AnEmptyCloudGivesAnEmptyCloud) {
    Converter converter;
    std::vector<Converter::CartCloud> produced;
    converter.connect([&produced](Converter::CartCloud cloud) { produced.push_back(cloud); });
    // Empty input still yields one cloud, so a receiver sees an output for each input.
    converter.slot(polarCloud({}, 0, 0));
    ASSERT_EQ(produced.size(), 1u);
    EXPECT_EQ(produced.front().size(), 0u);
}

// Polar to Cartesian and back, and Cartesian to polar and back, on random returns within a
// LiDAR's reach; then the static cloud pipeline's road: J9 polar, Cartesian, K7 polar, Cartesian.
TEST(PolarJ9ToCartConverterTest, RoundTripsThroughBothPolarForms) {
    // The fixed seed repeats the same points on each run, so a failing index can be reproduced.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> range(0.5f, 200.0f);
    // The margin keeps the angle away from the seam at plus or minus pi, where rounding could flip
    // its sign and turn a tiny error into a difference of nearly two pi.
    std::uniform_real_distribution<float> horizontal(-J9Pi + 1e-3f, J9Pi - 1e-3f);
    // Staying short of straight up and down keeps the distance from the spin axis well above zero;
    // near the axis the horizontal angle could not be recovered accurately.
    std::uniform_real_distribution<float> vertical(-1.2f, 1.2f);
    std::vector<J9> points;
    for (int i = 0; i < 1000; ++i) {
        points.emplace_back(range(random), horizontal(random), vertical(random));
    }
    Converter j9;
    CartToPolarK7Converter k7;
    std::vector<CartToPolarK7Converter::PolarCloud> produced;
    // The K7 slot is called from within the J9 output, so the single call to the J9 slot below
    // drives both conversions. Both connections must exist before that call.
    j9.connect([&k7](Converter::CartCloud cloud) {
        k7.slot(CartToPolarK7Converter::CartCloud(
            std::move(cloud.getMeta()),
            ytl::SoA<Cart, Intensity>(cloud.getSlice<Cart>(), cloud.getSlice<Intensity>())));
    });
    k7.connect([&produced](CartToPolarK7Converter::PolarCloud cloud) { produced.push_back(cloud); });
    j9.slot(polarCloud(points, points.size(), 1));
    ASSERT_EQ(produced.size(), 1u);
    const auto& carts = produced.front().getSlice<Cart>();
    const auto& k7s = produced.front().getSlice<K7>();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const J9& p = points[i];
        const J9 back = j9Of(carts[i]);
        // Float spacing grows with magnitude, so the allowed error does too: 1e-6 at a range of
        // 0.5 and 4e-4 at 200.
        const float tolerance = 2e-6f * p.range;
        EXPECT_NEAR(back.range, p.range, tolerance) << i;
        EXPECT_NEAR(back.horizontalAngle, p.horizontalAngle, 1e-5f) << i;
        EXPECT_NEAR(back.verticalAngle, p.verticalAngle, 1e-5f) << i;
        const Cart again = ytl::polarJ9ToCart<Cart>(j9Of(carts[i]));
        EXPECT_NEAR(again.x, carts[i].x, tolerance) << i;
        EXPECT_NEAR(again.y, carts[i].y, tolerance) << i;
        EXPECT_NEAR(again.z, carts[i].z, tolerance) << i;
        // The K7 form has its own axis convention, so it is turned back with its own function;
        // only the Cartesian points can be compared directly.
        const Cart viaK7 = ytl::polarK7ToCart<Cart>(k7s[i]);
        EXPECT_NEAR(viaK7.x, carts[i].x, tolerance) << i;
        EXPECT_NEAR(viaK7.y, carts[i].y, tolerance) << i;
        EXPECT_NEAR(viaK7.z, carts[i].z, tolerance) << i;
    }
}

}  // namespace
}  // namespace j9_converter_test
}  // namespace modules
}  // namespace varnello
