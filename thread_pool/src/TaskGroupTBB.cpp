#include <thread_pool/TaskGroupTBB.h>

#include <logging_manager/Logger.h>
#include <logging_manager/LoggingManager.h>

#include <exception>

namespace varnello {

namespace {

void logMissedWait(std::size_t pending, const char* detail) {
    LoggingManager::getInstance().getLogger("TaskGroupTBB").warnStream()
        << "Task group destroyed with " << pending
        << " unfinished task(s): the tasks not yet started were cancelled and the running ones waited for" << detail;
}

}  // namespace

// The same traits as a task group's built-in context: more than one thread may wait on the group.
TaskGroupTBB::TaskGroupTBB()
    : context_(tbb::task_group_context::bound,
               tbb::task_group_context::default_traits | tbb::task_group_context::concurrent_wait),
      group_(context_) {}

TaskGroupTBB::~TaskGroupTBB() {
    const std::size_t unfinished = pending_.load();
    const char* detail = "";
    try {
        if (unfinished != 0) {
            group_.cancel();
        }
        // Always wait: TBB counts a task as finished only after its job is destroyed, and a group
        // destroyed in between would report the missed wait by throwing.
        group_.wait();
    } catch (...) {
        detail = "; the wait failed";
    }
    if (unfinished == 0) {
        return;
    }
    try {
        logMissedWait(unfinished, detail);
    } catch (...) {
        // Nothing may leave the destructor.
    }
}

bool TaskGroupTBB::wait() { return group_.wait() == tbb::canceled; }

}  // namespace varnello
