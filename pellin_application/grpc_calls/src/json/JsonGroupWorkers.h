#pragma once

// The workers on which the JSON commands reach their command servers: one thread per command
// group, so that a command of one group that waits (a PTZ command waiting up to ten seconds for
// a camera) holds only the later commands of its own group, never another group's or the JSON
// family's loop. A group's commands still run one at a time in arrival order, as they always
// reached their server. The groups of the command servers ("PTZ", "RULES", "COUNTERLINE",
// "SIMPLIFIED_SETTINGS") have a worker each; every other group text, which a client chooses
// freely, shares one more, so that client text never starts a thread. A worker starts with the
// first command of its group.
//
// Threading: `post` from any thread; a job runs on its group's worker. The destructor stops and
// joins the workers: a job under way completes (a command server bounds its own waits), waiting
// ones are dropped undone. It must not run on a worker (a job must not own these workers).
// Failure mode: `post` refuses a job (false) while `bound` jobs of its group wait, and after the
// stop; a job that throws is logged and its worker goes on with the next.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <logging_manager/Logger.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace json {

class JsonGroupWorkers {
public:
    static constexpr std::size_t DEFAULT_BOUND = 64;

    explicit JsonGroupWorkers(Logger logger, std::size_t bound = DEFAULT_BOUND);
    ~JsonGroupWorkers();
    JsonGroupWorkers(const JsonGroupWorkers&) = delete;
    JsonGroupWorkers& operator=(const JsonGroupWorkers&) = delete;

    /// Queues the job on the worker of `group`; false, and the job dropped, when refused.
    bool post(const std::string& group, std::function<void()> job);

    /// The worker a group's commands run on: the same index for the same group, one index for
    /// every group without a command server of its own.
    static std::size_t workerOf(const std::string& group);
    static constexpr std::size_t WORKER_COUNT = 5;

private:
    struct Worker {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
        std::thread thread;
    };

    void run(Worker& worker);

    Logger logger_;
    std::size_t bound_;
    std::mutex mutex_;  // guards the creation of the workers and `stopped_`
    bool stopped_ = false;
    std::array<std::unique_ptr<Worker>, WORKER_COUNT> workers_;
};

}  // namespace json
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
