#pragma once

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <tuple>
#include <utility>

namespace varnello {

// A group of TBB tasks with its own group context. Each task's result, or the exception that
// escaped it, reaches the future that run returns. Destroying a group whose tasks have not all
// finished cancels the ones not yet started, waits for the running ones and logs the missed wait;
// the destructor never throws.
class TaskGroupTBB {
public:
    TaskGroupTBB();
    ~TaskGroupTBB();

    TaskGroupTBB(const TaskGroupTBB&) = delete;
    TaskGroupTBB& operator=(const TaskGroupTBB&) = delete;

    // Binds f to copies of args and runs the call as a task of the group; returns at once.
    // A task cancelled before it started leaves its future with a broken promise.
    template <class F, class... Args>
    auto run(F&& f, Args&&... args);

    // The same, with the task queued in `arena` instead of the caller's arena: only that arena's
    // threads run it, and the caller never enters the arena. `wait` waits for it all the same.
    template <class F, class... Args>
    auto runIn(tbb::task_arena& arena, F&& f, Args&&... args);

    // Waits until every task of the group has finished (the calling thread may run tasks
    // meanwhile); returns whether the group was cancelled. The group can be used again afterwards.
    bool wait();

private:
    // The packaged call of one task; counts itself pending from creation to destruction, which
    // TBB performs before it counts the task as finished.
    template <class R>
    struct Job {
        Job(std::atomic<std::size_t>& counter, std::packaged_task<R()> call) : pending(counter), task(std::move(call)) {
            pending.fetch_add(1);
        }
        ~Job() { pending.fetch_sub(1); }
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;

        std::atomic<std::size_t>& pending;
        std::packaged_task<R()> task;
    };

    template <class F, class... Args>
    static auto bind(F&& f, Args&&... args) {
        return [f = std::forward<F>(f), arguments = std::make_tuple(std::forward<Args>(args)...)]() mutable {
            return std::apply(f, arguments);
        };
    }

    std::atomic<std::size_t> pending_{0};
    tbb::task_group_context context_;
    tbb::task_group group_;
};

template <class F, class... Args>
auto TaskGroupTBB::run(F&& f, Args&&... args) {
    auto bound = bind(std::forward<F>(f), std::forward<Args>(args)...);
    using Result = decltype(bound());
    auto job = std::make_shared<Job<Result>>(pending_, std::packaged_task<Result()>(std::move(bound)));
    std::future<Result> future = job->task.get_future();
    group_.run([job = std::move(job)] { job->task(); });
    return future;
}

template <class F, class... Args>
auto TaskGroupTBB::runIn(tbb::task_arena& arena, F&& f, Args&&... args) {
    auto bound = bind(std::forward<F>(f), std::forward<Args>(args)...);
    using Result = decltype(bound());
    auto job = std::make_shared<Job<Result>>(pending_, std::packaged_task<Result()>(std::move(bound)));
    std::future<Result> future = job->task.get_future();
    arena.enqueue(group_.defer([job = std::move(job)] { job->task(); }));
    return future;
}

}  // namespace varnello
