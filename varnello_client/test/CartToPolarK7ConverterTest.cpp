/*
 * Checks the conversion from Cartesian to K7 polar points, first as plain arithmetic on single
 * points and then through the converter with a whole cloud. The second test also pins down that
 * the output keeps the metadata and reuses the input's columns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <varnello_client/CartToPolarK7Converter.h>

namespace varnello {
namespace modules {
namespace {

using Converter = CartToPolarK7Converter;
using Cart = Converter::Cart;
using Polar = Converter::Polar;
using Intensity = Converter::Intensity;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();
const float Pi = static_cast<float>(M_PI);

// NaN compares unequal even to itself, so an expected NaN needs its own check; other values may
// differ by a few units in the last place.
void expectSame(float expected, float actual, const std::string& what) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what;
    } else {
        EXPECT_FLOAT_EQ(expected, actual) << what;
    }
}

TEST(ToPolarTest, ComputesRangeAndBothAngles) {
    struct Case {
        const char* name;
        Cart cart;
        Polar expected;
    };
    // The diagonal case has range sqrt(1 + 1 + 2) = 2 and both angles at 45 degrees. In the huge
    // case, squaring 2e38 overflows a float, yet the true range of 2.83e38 still fits. The sign of
    // a zero y decides between pi and minus pi.
    const std::vector<Case> cases = {
        {"forward", Cart(2, 0, 0), Polar(2, 0, 0)},
        {"left", Cart(0, 3, 0), Polar(3, Pi / 2, 0)},
        {"up", Cart(0, 0, 1), Polar(1, 0, Pi / 2)},
        {"diagonal", Cart(1, 1, std::sqrt(2.0f)), Polar(2, Pi / 4, Pi / 4)},
        {"negative x axis gives float pi", Cart(-1, 0, 0), Polar(1, Pi, 0)},
        {"negative zero y gives minus pi", Cart(-1, -0.0f, 0), Polar(1, -Pi, 0)},
        {"huge coordinates do not overflow", Cart(2e38f, 2e38f, 0), Polar(2.828427e38f, Pi / 4, 0)},
        {"infinite x", Cart(Inf, 1, 0), Polar(Inf, 0, 0)},
        {"NaN x", Cart(NaN, 1, 1), Polar::createInvalid()},
        {"NaN z", Cart(1, 1, NaN), Polar::createInvalid()},
    };
    for (const Case& c : cases) {
        const Polar p = ytl::toPolar<Polar>(c.cart);
        expectSame(c.expected.range, p.range, std::string(c.name) + " range");
        expectSame(c.expected.horizontalAngle, p.horizontalAngle, std::string(c.name) + " horizontal");
        expectSame(c.expected.verticalAngle, p.verticalAngle, std::string(c.name) + " vertical");
    }
    EXPECT_EQ(ytl::toPolar<Polar>(Cart(-1, 0, 0)).horizontalAngle, Pi);  // exactly, not just nearly
}

TEST(CartToPolarK7ConverterTest, ProducesOneCloudSynchronouslySharingTheInputColumns) {
    ytl::SoA<Cart, Intensity> layout;
    for (int i = 0; i < 6; ++i) {
        // Points on the x axis have a range equal to x, so point i must come out with range i + 1.
        layout.push_back(Cart(static_cast<float>(i + 1), 0, 0), Intensity(10.0f * static_cast<float>(i)));
    }
    const Converter::CartCloud input(
        Converter::Meta(ytl::Dim<2, 0>(3, 2), ytl::SensorID("lidar-3"), ytl::Sequence(17), ytl::TimeStamp(99)), layout);
    Converter converter;
    std::vector<Converter::PolarCloud> produced;
    // The callback fills a local vector, which is checked straight after slot() without waiting,
    // so delivery must happen inside that call.
    converter.connect([&produced](Converter::PolarCloud cloud) { produced.push_back(cloud); });
    converter.slot(input);

    ASSERT_EQ(produced.size(), 1u);
    const Converter::PolarCloud& out = produced.front();
    EXPECT_TRUE((static_cast<const ytl::Dim<2, 0>&>(out) == static_cast<const ytl::Dim<2, 0>&>(input)));
    EXPECT_EQ(static_cast<const ytl::SensorID&>(out), "lidar-3");
    EXPECT_EQ(static_cast<const ytl::Sequence&>(out).value, 17u);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(out).value, 99u);
    // Compares iterators, not values: equal copies in new storage would fail.
    EXPECT_EQ(out.getSlice<Cart>().cbegin(), input.getSlice<Cart>().cbegin());
    EXPECT_EQ(out.getSlice<Intensity>().cbegin(), input.getSlice<Intensity>().cbegin());
    ASSERT_EQ(out.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(out.getSlice<Polar>()[i].range, static_cast<float>(i + 1));
    }
}

}  // namespace
}  // namespace modules
}  // namespace varnello
