/*
 * Checks how a State prints, how it derives its centroid from position, heading and anchor, and
 * how StateValues flattens it into plain floats. The helpers wrap bare means in fixed covariances,
 * and completeState sets all six optional members so that a test can take one away and watch the
 * result change. An absent member is an empty optional in a State but NaN in StateValues, and
 * since NaN equals nothing, two copies that both lack a member still compare as different.
 */
#include <core/State.h>
#include <core/StateValues.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace varnello;
using varnello::core::State;
using varnello::core::StateValues;

namespace {

Gaussian<float, 3> gaussian3(float x, float y, float z) {
    Gaussian<float, 3> g;
    g.mean << x, y, z;
    g.covariance = Eigen::Matrix3f::Identity();
    return g;
}

Gaussian<float, 1> gaussian1(float mean) { return Gaussian<float, 1>{mean, 0.1f}; }

State completeState() {
    State s;
    s.position = gaussian3(5, 5, 2);
    s.velocity = gaussian3(1, 0, 0);
    s.acceleration = gaussian3(0, 0.5f, 0);
    s.heading = gaussian1(static_cast<float>(M_PI / 2));
    s.headingRate = gaussian1(0.01f);
    s.dimensions =
        core::Dimensions<float, frames::Trackable>(4, 2, 1.5f, ytl::Cart<float, frames::Trackable>(1, 0, 0.5f));
    return s;
}

}  // namespace

TEST(State, DefaultStateHasNoValues) {
    const State s;
    std::ostringstream text;
    text << s;
    EXPECT_EQ(text.str(), "POSITION\n(not available)\nVELOCITY\n(not available)\nACCELERATION\n(not available)\n"
                          "HEADING\n(not available)\nHEADING RATE\n(not available)\nDIMENSIONS\n(not available)\n");
    EXPECT_TRUE(s.centroid().array().isNaN().all());
    EXPECT_TRUE(s.centroid2D().array().isNaN().all());
    // Without a heading the rotation falls back to identity, unlike the centroid, which turns to
    // NaN without a position.
    EXPECT_TRUE(s.rotationMatrix().isIdentity());
}

TEST(State, TextOfPresentMembers) {
    State s;
    s.heading = gaussian1(0.5f);
    s.dimensions = core::Dimensions<float, frames::Trackable>(4, 2, 1);
    // Two-digit variances make Eigen's column padding visible in the expected text, where the
    // zeros are right-aligned under the tens.
    s.position = Gaussian<float, 3>{Eigen::Vector3f(1, 2, 3), Eigen::Matrix3f::Identity() * 10};
    std::ostringstream text;
    text << s;
    EXPECT_EQ(text.str(), "POSITION\nmean: 1 2 3\ncovariance:\n10  0  0\n 0 10  0\n 0  0 10\n"
                          "VELOCITY\n(not available)\nACCELERATION\n(not available)\n"
                          "HEADING\nmean: 0.5\ncovariance: 0.1\nHEADING RATE\n(not available)\n"
                          "DIMENSIONS\n length: 4 width: 2 height: 1\nanchor: (0, 0, 0)\n");
}

TEST(State, CentroidSubtractsTheRotatedAnchor) {
    // With neither heading nor dimensions there is no anchor to subtract, so the centroid is the
    // position itself.
    State s;
    s.position = gaussian3(5, 5, 2);
    EXPECT_TRUE(s.centroid().isApprox(Eigen::Vector3f(5, 5, 2)));

    // The heading of a quarter turn carries the anchor (1, 0, 0.5) to (0, 1, 0.5), and (5, 5, 2)
    // minus that gives (5, 4, 1.5).
    const State full = completeState();
    EXPECT_TRUE(full.centroid().isApprox(Eigen::Vector3f(5, 4, 1.5f), 1e-6f));
    EXPECT_TRUE(full.centroid2D().isApprox(Eigen::Vector2f(5, 4), 1e-6f));
    EXPECT_TRUE(StateValues(full).centroid2D().isApprox(Eigen::Vector2f(5, 4), 1e-6f));
}

TEST(StateValues, TakesTheTwentyValuesInOrder) {
    // Twenty different values expose any two swapped floats, which the compiler would accept. The
    // centroid (10, 11, 12) is taken as given and not derived from the position.
    const StateValues v(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20);
    const float read[] = {v.position.x,          v.position.y,          v.position.z,        v.velocity.x,
                          v.velocity.y,          v.velocity.z,          v.acceleration.x,    v.acceleration.y,
                          v.acceleration.z,      v.centroid.x,          v.centroid.y,        v.centroid.z,
                          v.dimensions.length,   v.dimensions.width,    v.dimensions.height, v.dimensions.anchor.x,
                          v.dimensions.anchor.y, v.dimensions.anchor.z, v.heading,           v.headingRate};
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(read[i], static_cast<float>(i + 1));
    }
}

TEST(StateValues, AbsentMembersBecomeNaN) {
    State s;
    s.position = gaussian3(1, 2, 3);
    const StateValues v(s);
    EXPECT_EQ(v.position.x, 1.0f);
    EXPECT_EQ(v.centroid.z, 3.0f);
    for (const float absent :
         {v.velocity.x, v.acceleration.z, v.dimensions.length, v.dimensions.anchor.y, v.heading, v.headingRate}) {
        EXPECT_TRUE(std::isnan(absent));
    }
    // Starting from zeros proves that the NaN read below comes from the assignment and not from
    // construction.
    StateValues assigned(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    assigned = State();
    EXPECT_TRUE(std::isnan(assigned.position.y));
    EXPECT_FALSE(assigned == assigned);  // NaN is never nearly equal
}

TEST(StateValues, EqualityWithAState) {
    State full = completeState();
    const StateValues v(full);
    EXPECT_TRUE(v == full);
    EXPECT_TRUE(full == v);
    EXPECT_TRUE(v == StateValues(State(full)));

    State lacking = full;
    // The lost acceleration becomes NaN in the copy, so the copy does not even equal the State it
    // was made from.
    lacking.acceleration = boost::none;
    EXPECT_FALSE(StateValues(lacking) == lacking);
    EXPECT_FALSE(v == lacking);

    StateValues moved = v;
    // The heading rate is the last of the twenty values, so this also shows that the comparison
    // reaches the end.
    moved.headingRate += 1e-3f;
    EXPECT_FALSE(moved == full);
    EXPECT_FALSE(moved == v);
}

TEST(StateValues, NearlyEqualComparesByMagnitude) {
    struct Case {
        float a;
        float b;
        bool equal;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The tolerance has to grow with the values: neighbouring floats lie about 1.2e-7 apart at 1
    // but 6.1e-5 apart at 1000. The extreme rows guard the arithmetic, since infinity minus
    // infinity is NaN and the difference of the two largest opposite floats overflows to infinity.
    const Case cases[] = {
        {1.0f, 1.0f + 1e-7f, true},
        {1000.0f, std::nextafter(1000.0f, 2000.0f), true},
        {-1000.0f, std::nextafter(-1000.0f, -2000.0f), true},
        {-1000.0f, -1000.1f, false},
        {0.0f, 1e-6f, false},
        {0.0f, -0.0f, true},
        {nan, nan, false},
        {nan, 1.0f, false},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), true},
        {std::numeric_limits<float>::infinity(), 1.0f, false},
        {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), false},
        {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), false},
    };
    // Both argument orders are tried because a tolerance scaled by only one operand could answer
    // differently when they are swapped.
    for (const auto& c : cases) {
        EXPECT_EQ(core::nearlyEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(core::nearlyEqual(c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
}
