/*
 * The single test passes what runInTaskGroupAndWait returns straight to checkRecordingSpan, so the
 * expectations live in that helper.
 */
#include <gtest/gtest.h>

#include "RecordingSpanCheck.h"

#include <pellin/event_zones/ViolationTaskRunner.h>

namespace varnello {
namespace violation_handler_test {
namespace {

TEST(ViolationTaskRunnerTest, TheRecordingSpansEveryZoneInATaskGroup) {
    checkRecordingSpan(pellin::modules::runInTaskGroupAndWait());
}

}  // namespace
}  // namespace violation_handler_test
}  // namespace varnello
