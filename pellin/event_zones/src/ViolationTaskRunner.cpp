#include <pellin/event_zones/ViolationTaskRunner.h>

#include <thread_pool/TaskGroupTBB.h>

namespace varnello {
namespace pellin {
namespace modules {

EventZoneViolationHandler::TaskRunner runInTaskGroupAndWait() {
    return [](std::function<void()> task) {
        TaskGroupTBB group;
        std::future<void> done = group.run(std::move(task));
        group.wait();
        // The handler's tasks catch and log their own failures; a broken promise means cancelled.
        done.wait();
    };
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
