/*
 * Fixes the numeric and type-level contract of the point elements: which types stay distinct, what
 * counts as invalid, how angles wrap and how polar points become Cartesian ones. The conversions
 * are checked against hand-computed points first and then by a round trip over a grid of angles.
 * The cluster id tests work on one global counter, so each of them sets it before drawing ids.
 * Several rules are static assertions, which fail the build instead of a test run.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <ytl/PointTypes.h>
#include <ytl/OrganizedCloud.h>

namespace {

using namespace varnello;
using ytl::Cart;
using ytl::Default;

using CartD = Cart<float, Default>;
using PolarK7 = ytl::SensorPolar;

// Copies the bytes because reading a float through an integer pointer is undefined behaviour. The
// bits are needed since NaN compares unequal even to itself.
std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(PointTypes, FrameTagsMakeDistinctTypes) {
    static_assert(!std::is_same<Cart<float, frames::World>, CartD>::value, "");
    static_assert(!std::is_same<ytl::TimeStamp, ytl::Sequence>::value, "");
    static_assert(!std::is_same<ytl::SensorID, ytl::CameraID>::value, "");
    // Trivially copyable types may be moved as raw bytes; a user-written copy constructor or
    // destructor in one of them would fail this check.
    static_assert(std::is_trivially_copyable<CartD>::value && std::is_trivially_copyable<PolarK7>::value &&
                      std::is_trivially_copyable<ytl::LineSegment<float, frames::Ground>>::value,
                  "");
    EXPECT_EQ(ytl::TimeStamp().value, 0U);
    EXPECT_TRUE(ytl::SensorID().empty());
}

TEST(PointTypes, CreateInvalidSetsEveryFieldToQuietNaN) {
    const CartD cart = CartD::createInvalid();
    const PolarK7 polar = PolarK7::createInvalid();
    const auto segment = ytl::LineSegment<float, frames::Ground>::createInvalid();
    const float fields[] = {cart.x,
                            cart.y,
                            cart.z,
                            polar.range,
                            polar.horizontalAngle,
                            polar.verticalAngle,
                            ytl::Intensity<float>::createInvalid().intensity,
                            segment.start.x,
                            segment.start.y,
                            segment.start.z,
                            segment.end.x,
                            segment.end.y,
                            segment.end.z};
    for (float field : fields) {
        // The pattern has a clear sign, all exponent bits set and only the top mantissa bit set,
        // so a NaN with another sign or payload fails here.
        EXPECT_EQ(bitsOf(field), 0x7fc00000U);
    }
    EXPECT_TRUE(cart.isInvalid());
    EXPECT_TRUE(segment.start.isInvalid() && segment.end.isInvalid());
}

// One NaN coordinate is enough to make a point invalid. Infinities do not count as invalid, so
// code that needs finite values has to test for them separately.
TEST(PointTypes, IsInvalidWhenAnyCoordinateIsNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        CartD point;
        bool invalid;
    } cases[] = {
        {{1, 2, 3}, false}, {{nan, 2, 3}, true}, {{1, nan, 3}, true}, {{1, 2, nan}, true}, {{inf, -inf, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.point.isInvalid(), c.invalid) << c.point.x << " " << c.point.y << " " << c.point.z;
    }
}

TEST(PointTypes, DifferenceIsFieldByField) {
    const Cart<float, frames::Ground> d = Cart<float, frames::Ground>(5, 7, 9) - Cart<float, frames::Ground>(1, 2, 3);
    EXPECT_EQ(d.x, 4);
    EXPECT_EQ(d.y, 5);
    EXPECT_EQ(d.z, 6);
}

// The result is a - b brought into about -pi to pi. For 3 and -3 the plain difference is 6, and 6
// - 2 pi = -0.283. A half turn sits on the edge and keeps no sign: pi - 0 gives about -pi, and 0 -
// pi gives about +pi.
TEST(PointTypes, AngleDiffWrapsTheShorterWay) {
    const float pi = static_cast<float>(M_PI);
    const struct {
        float a, b, expected, tolerance;
    } cases[] = {
        {3.0f, -3.0f, -0.28318548f, 1e-6f}, {-3.0f, 3.0f, 0.28318548f, 1e-6f},
        {1.0f, 1.0f, 8.742278e-8f, 1e-12f},  // float pi added, double pi subtracted
        {pi, 0.0f, -3.1415925f, 1e-7f},     {0.0f, pi, 3.1415923f, 1e-7f},
        {0.5f, 0.25f, 0.25f, 1e-6f},        {7.0f, 0.0f, 7.0f - 2 * pi, 1e-6f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(ytl::angleDiff(c.a, c.b), c.expected, c.tolerance) << c.a << " - " << c.b;
    }
    // Equal angles give a tiny remainder and not exactly zero, so callers must compare with a
    // tolerance.
    EXPECT_NE(ytl::angleDiff(1.0f, 1.0f), 0.0f);
}

using PolarJ9 = ytl::Polar<float, ytl::POS_Y, ytl::POS_X, Default, 3>;

// Both conventions start on +x. A positive horizontal quarter turn leads to +y for K7 and to -z
// for J9, while the vertical angle lifts towards +z for K7 and +y for J9. In "down and turned", 2
// cos(-pi/6) = 1.732 and 2 sin(-pi/6) = -1, so K7 gives (0, 1.732, -1) and J9 gives (0, -1,
// -1.732).
TEST(PolarToCart, K7AndJ9AxesOfNamedReturns) {
    const float pi = static_cast<float>(M_PI);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        float range, horizontal, vertical;
        CartD k7, j9;
    } cases[] = {
        {"straight ahead", 2, 0, 0, {2, 0, 0}, {2, 0, 0}},
        {"quarter turn", 3, pi / 2, 0, {0, 3, 0}, {0, 0, -3}},
        {"half turn", 1, pi, 0, {-1, 0, 0}, {-1, 0, 0}},
        {"straight up the spin axis", 4, 0.7f, pi / 2, {0, 0, 4}, {0, 4, 0}},
        {"down and turned", 2, pi / 2, -pi / 6, {0, 1.7320508f, -1}, {0, -1, -1.7320508f}},
        {"no return", nan, 0.1f, 0.2f, CartD::createInvalid(), CartD::createInvalid()},
        {"no angle", 5, nan, 0, CartD::createInvalid(), CartD::createInvalid()},
    };
    for (const auto& c : cases) {
        const CartD k7 = ytl::polarK7ToCart<CartD>(PolarK7(c.range, c.horizontal, c.vertical));
        const CartD j9 = ytl::polarJ9ToCart<CartD>(PolarJ9(c.range, c.horizontal, c.vertical));
        for (const auto& [got, want, kind] : {std::make_tuple(k7, c.k7, "K7"), std::make_tuple(j9, c.j9, "J9")}) {
            // A NaN would fail every EXPECT_NEAR, so invalid results take their own branch. All
            // three coordinates must be NaN, even where one does not depend on the missing input:
            // with "no angle", range times sin(0) alone would leave a K7 z of 0.
            if (want.isInvalid()) {
                EXPECT_TRUE(std::isnan(got.x) && std::isnan(got.y) && std::isnan(got.z)) << c.name << " " << kind;
                continue;
            }
            EXPECT_NEAR(got.x, want.x, 1e-6f) << c.name << " " << kind;
            EXPECT_NEAR(got.y, want.y, 1e-6f) << c.name << " " << kind;
            EXPECT_NEAR(got.z, want.z, 1e-6f) << c.name << " " << kind;
        }
    }
}

// toPolar undoes the K7 formula; the J9 point with its spin axis turned back onto z does too.
TEST(PolarToCart, RoundTripsThroughToPolar) {
    for (float range : {0.3f, 12.5f, 140.0f}) {
        // The steps reach 17 x 0.18 = 3.06, just under pi, and 8 x 0.18 = 1.44, just under pi / 2.
        // Within these limits each direction has one pair of angles, so the round trip can be
        // compared directly.
        for (int hi = -17; hi <= 17; ++hi) {
            for (int vi = -8; vi <= 8; ++vi) {
                const float h = 0.18f * static_cast<float>(hi);
                const float v = 0.18f * static_cast<float>(vi);
                const PolarK7 k7 = ytl::toPolar<PolarK7>(ytl::polarK7ToCart<CartD>(PolarK7(range, h, v)));
                const CartD j9 = ytl::polarJ9ToCart<CartD>(PolarJ9(range, h, v));
                // Maps J9 axes onto K7 axes: the J9 quarter turn (0, 0, -3) becomes (0, 3, 0), the
                // K7 one.
                const PolarK7 back = ytl::toPolar<PolarK7>(CartD(j9.x, -j9.z, j9.y));
                for (const PolarK7& p : {k7, back}) {
                    // The tolerance grows with the range because float rounding is relative; at
                    // 140 it is 2.8e-5.
                    EXPECT_NEAR(p.range, range, range * 2e-7f);
                    EXPECT_NEAR(p.horizontalAngle, h, 2e-6f) << range << " " << h << " " << v;
                    EXPECT_NEAR(p.verticalAngle, v, 2e-6f) << range << " " << h << " " << v;
                }
            }
        }
    }
}

TEST(ClusterIdNext, StartsAtOneAndWrapsPastZero) {
    ytl::detail::clusterIdCounter = 0;
    EXPECT_EQ(ytl::ClusterID::next(), 1U);
    EXPECT_EQ(ytl::ClusterID::next(), 2U);

    // Starts two below the wrap: the next id is the largest 32-bit value, and the one after it
    // skips 0 and is 1.
    ytl::detail::clusterIdCounter = 4294967294U;
    EXPECT_EQ(ytl::ClusterID::next(), 4294967295U);
    EXPECT_EQ(ytl::ClusterID::next(), 1U);
}

TEST(ClusterIdNext, ConcurrentCallersGetDistinctValues) {
    ytl::detail::clusterIdCounter = 0;
    constexpr int threads = 4;
    constexpr int perThread = 5000;
    std::vector<std::vector<std::uint32_t>> drawn(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&drawn, t] {
            for (int i = 0; i < perThread; ++i) {
                // Each thread appends only to its own vector, and the outer vector was sized
                // before the threads started, so the id counter is the only state they contend
                // for.
                drawn[t].push_back(ytl::ClusterID::next());
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    std::set<std::uint32_t> distinct;
    for (const auto& values : drawn) {
        distinct.insert(values.begin(), values.end());
    }
    // 20000 distinct values with minimum 1 and maximum 20000 leave no gap: no id was drawn twice
    // and none was lost.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads * perThread));
    EXPECT_EQ(*distinct.begin(), 1U);
    EXPECT_EQ(*distinct.rbegin(), static_cast<std::uint32_t>(threads * perThread));
}

}  // namespace

namespace {
using varnello::ytl::FrameOf_t;
static_assert(std::is_same<FrameOf_t<varnello::frames::World>, varnello::frames::World>::value,
              "a frame tag names itself");
static_assert(std::is_same<FrameOf_t<Cart<float, varnello::frames::Vehicle>>, varnello::frames::Vehicle>::value,
              "a Cartesian point names its frame");
}  // namespace
