// What the event-driven pass applies of its violation queue: only the stop when one is queued,
// otherwise every start in arrival order.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/processor/CameraZoneViolation.h>

using namespace ptz_camera;
using varnello::pellin::CameraFollow;

namespace {

// Leaves the first member at its default, as the cases differ only in id and follow value.
CameraZoneViolation event(std::uint64_t id, CameraFollow follow) { return {{}, id, follow}; }

TEST(CameraZoneViolationTest, AStopOutweighsTheStartsAroundIt) {
    struct Case {
        const char* name;
        std::vector<CameraZoneViolation> queue;
        bool stop;
        std::vector<std::uint64_t> starts;
    };
    // A stop wins wherever it stands in the queue and empties the list of starts, so the start of
    // 3 behind the stop of 2 is dropped as well. The value 7 lies outside the named ones and
    // counts as neither, so the start of 2 behind it still applies.
    const std::vector<Case> cases = {
        {"empty", {}, false, {}},
        {"starts in arrival order", {event(3, CameraFollow::Start), event(1, CameraFollow::Start)}, false, {3, 1}},
        {"start, stop, start: only the stop",
         {event(1, CameraFollow::Start), event(2, CameraFollow::Stop), event(3, CameraFollow::Start)},
         true,
         {}},
        {"take-over is a stop", {event(1, CameraFollow::TakeOver), event(2, CameraFollow::Start)}, true, {}},
        {"unknown follow values ignored",
         {event(1, static_cast<CameraFollow>(7)), event(2, CameraFollow::Start)},
         false,
         {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViolationPlan plan = planViolations(c.queue);
        EXPECT_EQ(plan.stop, c.stop);
        // Copied into a vector so that the comparison covers the order too: 3 before 1, as they
        // arrived, not sorted by id.
        EXPECT_EQ(std::vector<std::uint64_t>(plan.starts.begin(), plan.starts.end()), c.starts);
    }
}

}  // namespace
