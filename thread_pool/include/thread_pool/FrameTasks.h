#pragma once

#include <thread_pool/TaskGroupTBB.h>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace varnello {

// A step of a frame with fewer items than this runs on the calling thread. The steps of a frame
// (a row's correction, a cluster's candidate costs, a trackable's copy) take a few microseconds per
// item. Handing them to TBB wakes its workers, and a woken worker spins on sched_yield looking for
// more work for far longer than such a step lasts; at ten frames a second per LiDAR the workers
// never fall asleep, and that spinning cost several times the work itself. Below this size the
// hand-off costs more CPU than it saves time; at and above it the step is worth sharing.
inline constexpr std::size_t MIN_ITEMS_TO_SHARE = 64;

// Whether a step of `items` items is handed to TBB rather than run on the calling thread.
constexpr bool shareAmongWorkers(std::size_t items) { return items >= MIN_ITEMS_TO_SHARE; }

// The tasks of one step of a frame: a TaskGroupTBB when the step has at least MIN_ITEMS_TO_SHARE
// items, else the tasks are kept and `wait` runs them on the calling thread, last first: the order
// in which a task group's caller takes its own tasks when no worker helps, so that a step whose
// tasks draw identifiers draws them as a single-threaded run always did. Either way every task
// runs, and its result or the exception that escaped it reaches the future `run` returns (a task
// that throws does not stop the others). Destroying it before `wait` drops the kept tasks, whose
// futures then hold a broken promise, as a task group's cancelled tasks do.
// Threading: as TaskGroupTBB's; one thread calls `run` and `wait`.
class FrameTasks {
public:
    explicit FrameTasks(std::size_t items) {
        if (shareAmongWorkers(items)) {
            group_.emplace();
        } else {
            kept_.reserve(items);
        }
    }

    // Runs f() as a task of the group, or keeps it for `wait`; returns f's future.
    template <class F>
    auto run(F&& f) {
        if (group_) {
            return group_->run(std::forward<F>(f));
        }
        using Result = std::invoke_result_t<std::decay_t<F>&>;
        std::packaged_task<Result()> task(std::forward<F>(f));
        std::future<Result> future = task.get_future();
        kept_.emplace_back([task = std::move(task)]() mutable { task(); });
        return future;
    }

    // Waits for the group's tasks, or runs the kept ones here; returns whether it was cancelled.
    bool wait() {
        if (group_) {
            return group_->wait();
        }
        for (auto task = kept_.rbegin(); task != kept_.rend(); ++task) {
            (*task)();  // a packaged task keeps its exception for its future
        }
        kept_.clear();
        return false;
    }

private:
    std::optional<TaskGroupTBB> group_;
    std::vector<std::packaged_task<void()>> kept_;
};

// Wakes the scheduler's workers ahead of a step that will be shared. A worker asleep since the last
// frame takes long to wake (a few hundred microseconds on a virtual machine), and TBB wakes its
// workers one after another as the work appears: a step that starts the waking itself runs much of
// its work on the calling thread alone, and a short step before it ends before the last worker is
// up, which then sleeps through the step after it too. Made before the serial work that precedes
// the step (with the step's item count, so that a step run on the calling thread wakes nobody), it
// gives every other worker a task that holds it, yielding, until `release` (called just before the
// step) or the bound has passed; the held workers take the step's chunks at once. The calling
// thread never holds itself: it skips a holding task it comes across while it waits in a step.
// Threading: one thread makes, releases and destroys it; the holding tasks only read its flag.
// Failure: none. The destructor releases the workers and waits for the holding tasks, which end
// within the bound however the step went; on one thread (a scheduler held to one) it does nothing.
class WorkerWakeup {
public:
    explicit WorkerWakeup(std::size_t items, std::chrono::microseconds bound = std::chrono::microseconds(2000)) {
        if (!shareAmongWorkers(items)) {
            return;
        }
        const std::size_t threads =
            std::min(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism),
                     static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()));
        if (threads < 2) {
            return;
        }
        const std::thread::id caller = std::this_thread::get_id();
        const auto deadline = std::chrono::steady_clock::now() + bound;
        group_.emplace();
        for (std::size_t k = 1; k < threads; ++k) {
            group_->run([this, caller, deadline] {
                if (std::this_thread::get_id() == caller) {
                    return;
                }
                while (!released_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
            });
        }
    }
    ~WorkerWakeup() {
        release();
        if (group_) {
            group_->wait();
        }
    }

    WorkerWakeup(const WorkerWakeup&) = delete;
    WorkerWakeup& operator=(const WorkerWakeup&) = delete;

    // Lets the held workers go, to the step that is about to start.
    void release() { released_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> released_{false};
    std::optional<tbb::task_group> group_;
};

// Calls body(i) for every i in [0, count): on the calling thread in index order below
// MIN_ITEMS_TO_SHARE, else in chunks on TBB's workers, so body must not depend on the order.
template <class Body>
void forEachItem(std::size_t count, const Body& body) {
    if (!shareAmongWorkers(count)) {
        for (std::size_t i = 0; i < count; ++i) {
            body(i);
        }
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&body](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            body(i);
        }
    });
}

}  // namespace varnello
