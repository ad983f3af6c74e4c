/*
 * Queues jobs per group and runs each queue on its own thread. `post` finds or starts the worker
 * under `mutex_`, then queues under that worker's own mutex and wakes it; `run` takes one job at a
 * time and executes it with no lock held. The two kinds of lock are never held together, so they
 * need no order between them.
 */
#include "json/JsonGroupWorkers.h"

#include <exception>
#include <utility>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace json {

namespace {

// The position here is the worker's index: "PTZ" gives 0, "SIMPLIFIED_SETTINGS" 3, and any other
// text falls through to 4. WORKER_COUNT must therefore stay one more than the number of entries.
const char* const SERVED_GROUPS[] = {"PTZ", "RULES", "COUNTERLINE", "SIMPLIFIED_SETTINGS"};

}  // namespace

JsonGroupWorkers::JsonGroupWorkers(Logger logger, std::size_t bound) : logger_(std::move(logger)), bound_(bound) {}

JsonGroupWorkers::~JsonGroupWorkers() {
    std::array<std::unique_ptr<Worker>, WORKER_COUNT> workers;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        // Taking the workers out under the lock lets the joins below run without holding it.
        workers.swap(workers_);
    }
    for (const auto& worker : workers) {
        if (!worker) {
            continue;
        }
        std::deque<std::function<void()>> dropped;  // destroyed outside the worker's lock
        {
            const std::lock_guard<std::mutex> lock(worker->mutex);
            worker->stopping = true;
            dropped.swap(worker->jobs);
        }
        worker->wake.notify_one();
        worker->thread.join();
    }
}

std::size_t JsonGroupWorkers::workerOf(const std::string& group) {
    std::size_t index = 0;
    for (const char* served : SERVED_GROUPS) {
        if (group == served) {
            return index;
        }
        ++index;
    }
    return index;
}

bool JsonGroupWorkers::post(const std::string& group, std::function<void()> job) {
    Worker* worker = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return false;
        }
        std::unique_ptr<Worker>& slot = workers_[workerOf(group)];
        if (!slot) {
            slot = std::make_unique<Worker>();
            Worker& created = *slot;
            // The thread keeps a reference to the Worker on the heap, whose address stays the same
            // when the destructor moves the owning pointer.
            created.thread = std::thread([this, &created] { run(created); });
        }
        worker = slot.get();
    }
    {
        // Workers are removed only by the destructor, which never runs beside a post.
        const std::lock_guard<std::mutex> lock(worker->mutex);
        // The job being run has already left the queue and does not count: with a bound of 64, one
        // may run while 64 wait, and the next is refused.
        if (worker->stopping || worker->jobs.size() >= bound_) {
            return false;
        }
        worker->jobs.push_back(std::move(job));
    }
    worker->wake.notify_one();
    return true;
}

void JsonGroupWorkers::run(Worker& worker) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(worker.mutex);
            // The condition is tested before sleeping, so a wake-up sent before the thread got
            // here is not lost.
            worker.wake.wait(lock, [&] { return worker.stopping || !worker.jobs.empty(); });
            if (worker.stopping) {
                return;
            }
            job = std::move(worker.jobs.front());
            worker.jobs.pop_front();
        }
        // An exception that left the thread function would end the whole process.
        try {
            job();
        } catch (const std::exception& e) {
            logger_.errorStream() << "A JSON command failed on its group's worker: " << e.what();
        } catch (...) {
            logger_.errorStream() << "A JSON command failed on its group's worker";
        }
    }
}

}  // namespace json
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
