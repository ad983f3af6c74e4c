#pragma once

#include <zone_detector_3d/EventZoneViolationHandler.h>

namespace varnello {
namespace pellin {
namespace modules {

// The pipeline's way of running a violation handler's recording actions: in a TBB task group on
// the shared scheduler, waited for, so the recorder has started or stopped when the call returns.
EventZoneViolationHandler::TaskRunner runInTaskGroupAndWait();

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
