#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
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

std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(PointTypes, FrameTagsMakeDistinctTypes) {
    static_assert(!std::is_same<Cart<float, frames::World>, CartD>::value, "");
    static_assert(!std::is_same<ytl::TimeStamp, ytl::Sequence>::value, "");
    static_assert(!std::is_same<ytl::SensorID, ytl::CameraID>::value, "");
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
        EXPECT_EQ(bitsOf(field), 0x7fc00000U);
    }
    EXPECT_TRUE(cart.isInvalid());
    EXPECT_TRUE(segment.start.isInvalid() && segment.end.isInvalid());
}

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
    EXPECT_NE(ytl::angleDiff(1.0f, 1.0f), 0.0f);
}

TEST(ClusterIdNext, StartsAtOneAndWrapsPastZero) {
    ytl::detail::clusterIdCounter = 0;
    EXPECT_EQ(ytl::ClusterID::next(), 1U);
    EXPECT_EQ(ytl::ClusterID::next(), 2U);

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
