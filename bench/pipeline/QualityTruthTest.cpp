/*
 * Exercises truth parsing, interpolation and scoring on small texts held in memory. The
 * interpolation and scoring tests share one scene, WALK, built through truthOf, which supplies the
 * header so that the rows alone are spelled out. The malformed cases carry their own header, since
 * some of them are about the header itself.
 */
#include "QualityTruth.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace varnello::bench {
namespace {

GroundTruth truthOf(const std::string& rows) {
    std::istringstream in("time_ns,object,kind,x,y,yaw\n" + rows);
    return GroundTruth::read(in);
}

// A person walking 2 m east and a vehicle standing, sampled at 1 s and 2 s.
const char* const WALK = "1000000000,0,person,0,0,0\n"
                         "1000000000,1,vehicle,10,5,1.57\n"
                         "2000000000,0,person,2,0,0\n"
                         "2000000000,1,vehicle,10,5,1.57\n";

TEST(QualityTruthTest, PositionsBetweenFrameTimesAreInterpolated) {
    const GroundTruth truth = truthOf(WALK);
    EXPECT_EQ(truth.times(), 2U);
    const auto halfway = truth.at(1'500'000'000);
    ASSERT_TRUE(halfway.has_value());
    ASSERT_EQ(halfway->size(), 2U);
    EXPECT_EQ((*halfway)[0].cls, ObjectClass::person);
    EXPECT_DOUBLE_EQ((*halfway)[0].x, 1.0);
    EXPECT_DOUBLE_EQ((*halfway)[1].x, 10.0);
    EXPECT_EQ((*halfway)[1].cls, ObjectClass::vehicle);
    // The last frame time is still inside the range and returns that sample unchanged, while one
    // nanosecond beyond either end gives no truth.
    ASSERT_TRUE(truth.at(2'000'000'000).has_value());
    EXPECT_DOUBLE_EQ(truth.at(2'000'000'000)->at(0).x, 2.0);
    EXPECT_FALSE(truth.at(999'999'999).has_value());
    EXPECT_FALSE(truth.at(2'000'000'001).has_value());
    // An object missing from the later sample stays where it was last seen.
    const auto leaving = truthOf("0,0,person,0,0,0\n0,4,person,3,3,0\n10,0,person,1,0,0\n").at(5);
    // Stamp 5 lies halfway from 0 to 10, so object 0 moves from 0 to 0.5, while object 4 has no
    // row at 10 and stays at 3.
    ASSERT_TRUE(leaving.has_value());
    ASSERT_EQ(leaving->size(), 2U);
    EXPECT_DOUBLE_EQ(leaving->at(0).x, 0.5);
    EXPECT_DOUBLE_EQ(leaving->at(1).x, 3.0);
    // Positions as far apart as finite numbers go stay finite halfway.
    const auto far = truthOf("0,0,person,1e308,-1e308,0\n10,0,person,-1e308,1e308,0\n").at(5);
    // Subtracting the two positions would give 2e308, beyond the range of a double. Weighting each
    // by 0.5 first gives 5e307 and -5e307, which sum to zero.
    ASSERT_TRUE(far.has_value());
    EXPECT_DOUBLE_EQ(far->at(0).x, 0.0);
    EXPECT_DOUBLE_EQ(far->at(0).y, 0.0);
}

TEST(QualityTruthTest, MalformedTruthIsRefusedNamingTheLine) {
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    };
    const std::string header = "time_ns,object,kind,x,y,yaw\n";
    const Case cases[] = {
        {"no header", "", "truth line 1"},
        {"another header", "t,object,kind,x,y,yaw\n", "truth line 1"},
        {"a field missing", header + "0,0,person,1,2\n", "truth line 2: 6 fields"},
        {"a field extra", header + "0,0,person,1,2,0,9\n", "truth line 2: 6 fields"},
        {"a trailing comma", header + "0,0,person,1,2,0,\n", "truth line 2: 6 fields"},
        {"a negative time", header + "-5,0,person,1,2,0\n", "not a whole number"},
        {"a time too large", header + "99999999999999999999999,0,person,1,2,0\n", "too large"},
        {"a position that is not a number", header + "0,0,person,1m,2,0\n", "not a finite number"},
        {"a NaN position", header + "0,0,person,nan,2,0\n", "not a finite number"},
        {"an infinite heading", header + "0,0,person,1,2,inf\n", "not a finite number"},
        {"an empty position", header + "0,0,person,,2,0\n", "not a finite number"},
        {"an unknown kind", header + "0,0,car,1,2,0\n", "unknown kind \"car\""},
        {"time going back", header + "5,0,person,1,2,0\n4,0,person,1,2,0\n", "truth line 3: time 4 is earlier"},
        {"an object twice", header + "5,0,person,1,2,0\n5,0,person,1,2,0\n", "truth line 3: object 0 twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        try {
            GroundTruth::read(in);
            // Reached when the malformed text was accepted without a throw. An exception of
            // another type is not caught here and fails the test as well.
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(GroundTruth::readFile("/nonexistent/truth.csv"), std::runtime_error);
}

// The person is at 1 m halfway: a trackable there matches only against the interpolated truth
// (each sample is 1 m away, beyond a person's 0.5 m).
TEST(QualityTruthTest, MapsAreScoredAtTheirStampsPerClass) {
    const GroundTruth truth = truthOf(WALK);
    const std::vector<StampedHypotheses> maps = {
        {1'500'000'000, {{7, ObjectClass::person, 1.1, 0.0}, {8, ObjectClass::vehicle, 10.0, 6.0}}},
        {1'600'000'000, {{7, ObjectClass::person, 1.2, 0.0}}},
        {3'000'000'000, {{7, ObjectClass::person, 4.0, 0.0}}},
    };
    // The truth ends at 2 s, so the map stamped 3 s is counted as outside and adds neither truths
    // nor misses to the scores.
    const RunScore run = scoreRun(truth, maps);
    EXPECT_EQ(run.mapsScored, 2U);
    EXPECT_EQ(run.mapsOutside, 1U);
    EXPECT_EQ(run.people.truths, 2U);
    EXPECT_EQ(run.people.pairs, 2U);
    // At 1.5 s the person is at 1.0 and the trackable at 1.1, an error of 0.1; at 1.6 s both are
    // at 1.2. The mean over the two pairs is 0.05.
    EXPECT_NEAR(run.people.meanPositionError(), 0.05, 1e-9);
    // The vehicle is in the truth at both scored stamps, but the second map has no vehicle
    // trackable, hence one miss. The single pair is 1 m off in y, 6 against 5, and the miss does
    // not enter the mean error.
    EXPECT_EQ(run.vehicles.truths, 2U);
    EXPECT_EQ(run.vehicles.misses, 1U);
    EXPECT_NEAR(run.vehicles.meanPositionError(), 1.0, 1e-9);
}

}  // namespace
}  // namespace varnello::bench
