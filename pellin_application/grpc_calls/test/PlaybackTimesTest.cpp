// The Playback call's offsets from a client's time stamp, and its replay factors at their bounds.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "play/PlaybackTimes.h"

namespace {

using namespace varnello::pellin::grpc_server::play;

TEST(PlaybackTimesTest, OffsetsAreRefusedOutsideTheirRange) {
    struct Case {
        const char* name;
        std::int64_t seconds;
        std::int32_t nanos;
        // Expected nanoseconds; the step below is in milliseconds, so 12.5 s is 12500000000 here
        // and 12500 there.
        std::int64_t seek;  // -1: refused
        std::int64_t step;  // -1: refused
    };
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    // A step drops the part below a millisecond, so 999999 ns becomes 0 and is still accepted. The
    // limits differ by unit: 9223372036 whole seconds is the most that fits as nanoseconds, and
    // one more is refused as a seek yet gives a step of 9223372037000 ms. The expected values
    // divide before they multiply, so they do not overflow themselves.
    const Case cases[] = {
        {"12.5 s", 12, 500000000, 12500000000, 12500},
        {"999,999 ns steps 0 ms", 0, 999999, 999999, 0},
        {"zero", 0, 0, 0, 0},
        {"negative seconds", -1, 0, -1, -1},
        {"negative nanos", 1, -1, -1, -1},
        {"nanos of a whole second", 1, 1000000000, -1, -1},
        {"largest seek", MAX / 1000000000, 0, MAX / 1000000000 * 1000000000, MAX / 1000000000 * 1000},
        {"seek beyond 64 bits", MAX / 1000000000 + 1, 0, -1, (MAX / 1000000000 + 1) * 1000},
        {"step beyond 64 bits", MAX / 1000 + 1, 0, -1, -1},
    };
    for (const Case& c : cases) {
        const auto seek = seekOffset(c.seconds, c.nanos);
        // -1 can stand for an empty result because no accepted offset is negative.
        EXPECT_EQ(seek ? seek->count() : -1, c.seek) << c.name;
        const auto step = stepDuration(c.seconds, c.nanos);
        EXPECT_EQ(step ? step->count() : -1, c.step) << c.name;
    }
}

TEST(PlaybackTimesTest, FactorsDoubleAndHalveWithinTheirBounds) {
    // Doubling gives 200, cut to the upper bound 128; halving 0.0015 gives 0.00075, raised to the
    // lower bound 0.001.
    EXPECT_FLOAT_EQ(changedReplayFactor(100.0f, true, 0.001, 128.0), 128.0f);
    EXPECT_FLOAT_EQ(changedReplayFactor(128.0f, true, 0.001, 128.0), 128.0f);
    EXPECT_FLOAT_EQ(changedReplayFactor(0.0015f, false, 0.001, 128.0), 0.001f);
    EXPECT_FLOAT_EQ(changedReplayFactor(1.0f, false, 0.001, 128.0), 0.5f);
}

}  // namespace
