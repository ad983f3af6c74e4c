// The inputs of the camera assignment: the zone rule table of a rules update (a source id that is
// no uuid skipped, the rest kept), the candidates with the highest order, and the closest camera.

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include <camera_ptz/processor/AssignmentInputs.h>
#include <logging_manager/testing/LogCapture.h>

#include "AssignmentTestSupport.h"

using namespace ptz_camera;
using ptz_test::at;
using ptz_test::cameraAt;
using varnello::pellin::Rule;
using varnello::pellin::RuleType;
using varnello::pellin::SourceType;

namespace {

const std::string ZONE_A = "0a000000-0000-0000-0000-000000000001";
const std::string ZONE_B = "0b000000-0000-0000-0000-000000000002";

boost::uuids::uuid uuid(const std::string& text) { return boost::lexical_cast<boost::uuids::uuid>(text); }

std::shared_ptr<Rule> rule(int order, bool enabled = true) {
    auto made = std::make_shared<Rule>();
    made->type = RuleType::PtzCamera;
    made->order = order;
    made->enabled = enabled;
    return made;
}

TEST(AssignmentInputsTest, ZoneRulesSkipSourceIdsThatAreNoUuid) {
    LogCapture::instance().clear();
    // With no PtzCamera entry in the rules the result is an unset optional, not an empty table.
    EXPECT_FALSE(zoneRuleTable({{RuleType::Recording, {{{ZONE_A, SourceType::Zone}, rule(1)}}}}));

    const auto first = rule(1);
    const auto second = rule(2);
    std::string upper = ZONE_B;
    // The text now differs from ZONE_B but parses to the same uuid, since hex digits are read in
    // either case. The rule table can therefore hold both spellings as separate keys, which meet
    // as one zone in the result.
    upper[1] = 'B';
    const varnello::pellin::RuleTable rules = {{RuleType::PtzCamera,
                                                {{{"not-a-uuid", SourceType::Zone}, rule(7)},
                                                 {{ZONE_A, SourceType::Zone}, first},
                                                 {{ZONE_A, SourceType::CounterLine}, rule(8)},
                                                 {{upper, SourceType::Zone}, second},
                                                 {{ZONE_B, SourceType::Zone}, rule(9)}}}};
    const boost::optional<ZoneRules> table = zoneRuleTable(rules);
    ASSERT_TRUE(table);
    // Five entries shrink to two zones: the unreadable id is skipped, the counter line with the id
    // of ZONE_A must not replace that zone's rule, and the two spellings of ZONE_B collapse into
    // one, with the rule of the upper-case key kept.
    ASSERT_EQ(table->size(), 2u);
    EXPECT_EQ(table->at(uuid(ZONE_A)), first);
    EXPECT_EQ(table->at(uuid(ZONE_B)), second);
    const auto warnings = LogCapture::instance().messagesOf("warn", "PTZ Logic");
    // The one warning is for the unreadable id; the counter line and the doubled zone are passed
    // over without a log line.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("not-a-uuid"), std::string::npos);
}

TEST(AssignmentInputsTest, CandidatesComeOnceFromEnabledRulesWithTheHighestOrder) {
    const ZoneRules rules = {{uuid(ZONE_A), rule(5)},
                             {uuid(ZONE_B), rule(2)},
                             {uuid("0c000000-0000-0000-0000-000000000003"), rule(50, false)}};
    // Trackable 1 lies in two zones and must appear once, with order 5 rather than 2. Of the
    // others, 2 is in the excluded set, 3 has no state, 4 has a NaN position and 7 is in the zone
    // of the disabled rule, which leaves 1 and 6.
    const ContainedTrackables contained = {
        {uuid(ZONE_A), {1, 2, 3, 4}}, {uuid(ZONE_B), {1, 6}}, {uuid("0c000000-0000-0000-0000-000000000003"), {7}}};
    const TrackableStates states = {{1, at(1, 1)},
                                    {2, at(2, 2)},
                                    {4, at(std::numeric_limits<float>::quiet_NaN(), 0)},
                                    {6, at(6, 6)},
                                    {7, at(7, 7)}};
    const OptimalCandidates found = optimalCandidates(rules, contained, {2}, states);
    // The disabled rule's 50 must not count here either.
    EXPECT_EQ(found.maxOrder, 5);
    ASSERT_EQ(found.candidates.size(), 2u);
    EXPECT_EQ(found.candidates[0].id, 1u);
    EXPECT_EQ(found.candidates[0].order, 5);
    EXPECT_EQ(found.candidates[1].id, 6u);
    EXPECT_EQ(found.candidates[1].order, 2);
}

TEST(AssignmentInputsTest, TheClosestFreeCameraThatSeesTheTrackable) {
    const auto left = cameraAt(-10, 0);
    const auto right = cameraAt(10, 0);
    // Already follows trackable 42, so it is passed over even where it is the nearest.
    const auto near = cameraAt(1, 0, {}, 42);
    const auto blind = cameraAt(0.5f, 0, {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}});
    const std::vector<const ControlInterface*> cameras = {left.get(), right.get(), near.get(), blind.get()};
    // The camera at index 3 is 0.5 m away and the point is inside its polygon.
    EXPECT_EQ(closestCamera(at(0, 0), cameras), boost::optional<std::size_t>(3));
    // The point is now outside that polygon. Left and right are equally far, about 31.6 m, and the
    // lower index wins the tie.
    EXPECT_EQ(closestCamera(at(0, 30), cameras), boost::optional<std::size_t>(0));
    // Right is about 30.6 m away and left about 33.1 m; the busy camera would be nearer at about
    // 30.1 m.
    EXPECT_EQ(closestCamera(at(4, 30), cameras), boost::optional<std::size_t>(1));
    EXPECT_FALSE(closestCamera(at(std::numeric_limits<float>::infinity(), 0), cameras));
    EXPECT_FALSE(closestCamera(at(0, 0), {near.get()}));
}

}  // namespace
