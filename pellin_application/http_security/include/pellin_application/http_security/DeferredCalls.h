#pragma once

// Calls decided under an owner's lock and made after it, in the order they were decided: the
// owner posts each call while it holds its lock and runs them once it has released it, so that a
// slot of the security API (a notice to the gRPC subscribers, an address let in or shut out at the
// ports) never runs under the owner's lock and may call back into the owner from any thread.
//
// Threading: post and run from any thread. One thread at a time makes the calls, in posting order;
// run returns once every call posted before it has been made, by this thread or by the one
// making them already. A call that posts and runs again (on the thread making the calls) returns
// at once, and its call is made after the current one. Never run with the owner's lock held.
// Failure mode: a call that throws is dropped; the calls after it are still made.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace varnello {
namespace http_utils {

class DeferredCalls {
public:
    using Call = std::function<void()>;

    void post(Call call);
    void run();

private:
    void makeOne(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable made_;
    std::deque<Call> calls_;
    std::uint64_t posted_ = 0;
    std::uint64_t madeCount_ = 0;
    bool making_ = false;
    std::thread::id maker_;
};

}  // namespace http_utils
}  // namespace varnello
