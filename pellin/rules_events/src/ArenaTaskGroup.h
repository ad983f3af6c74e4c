#pragma once

// A task group inside a TBB arena of its own. Work that blocks (network requests, starting and
// stopping a recording) runs here, so that a thread waiting for another task group on the shared
// arena (the tracker's, the synchronizer's) never picks it up and stalls behind it.
//
// Threading: `run` and `wait` may be called from any thread; `run` only queues the task in the
// arena (the caller never enters it), and the arena keeps one slot for a waiting thread. Failure mode: what a task throws
// stays in its future; the destructor waits for every task.

#include <memory>
#include <utility>

#include <tbb/task_arena.h>

#include <thread_pool/TaskGroupTBB.h>

namespace varnello {
namespace pellin {
namespace modules {

class ArenaTaskGroup {
public:
    // `workers` tasks may run at once.
    explicit ArenaTaskGroup(int workers) : arena_(workers + 1, 1) {
        arena_.execute([this] { group_ = std::make_unique<TaskGroupTBB>(); });
    }
    ~ArenaTaskGroup() {
        arena_.execute([this] {
            group_->wait();
            group_.reset();
        });
    }
    ArenaTaskGroup(const ArenaTaskGroup&) = delete;
    ArenaTaskGroup& operator=(const ArenaTaskGroup&) = delete;

    template <class F>
    auto run(F&& f) {
        return group_->runIn(arena_, std::forward<F>(f));
    }

    // Waits (helping inside the arena) until every task so far has ended.
    void wait() {
        arena_.execute([this] { group_->wait(); });
    }

private:
    tbb::task_arena arena_;
    std::unique_ptr<TaskGroupTBB> group_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
