#include <pellin_application/http_security/DeferredCalls.h>

namespace varnello {
namespace http_utils {

void DeferredCalls::post(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    ++posted_;
}

// Makes the first call with the mutex released; the call and what it holds go before it is taken
// again.
void DeferredCalls::makeOne(std::unique_lock<std::mutex>& lock) {
    Call call = std::move(calls_.front());
    calls_.pop_front();
    lock.unlock();
    try {
        call();
    } catch (...) {
        // Dropped, as the header says; the order of the others holds.
    }
    call = nullptr;
    lock.lock();
}

void DeferredCalls::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (making_ && maker_ == std::this_thread::get_id()) {
        return;
    }
    const std::uint64_t due = posted_;
    while (madeCount_ < due) {
        if (making_) {
            made_.wait(lock);
            continue;
        }
        making_ = true;
        maker_ = std::this_thread::get_id();
        while (!calls_.empty()) {
            makeOne(lock);
            ++madeCount_;
            made_.notify_all();
        }
        making_ = false;
        maker_ = std::thread::id();
        made_.notify_all();
    }
}

}  // namespace http_utils
}  // namespace varnello
