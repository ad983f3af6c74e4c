#include <pellin_application/grpc_server/RequestTable.h>

#include <algorithm>

#include <pellin_application/grpc_server/GrpcServerRequest.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

void RequestTable::insert(const std::shared_ptr<GrpcServerRequest>& request) {
    requests_.insert(request->uid(), request);
}

std::shared_ptr<GrpcServerRequest> RequestTable::find(std::uint64_t uid) const {
    // Without an exception: an event's call is looked up in one family's table after another.
    return requests_.value_or(uid, nullptr);
}

void RequestTable::markFinished(std::uint64_t uid, Clock::time_point when) {
    std::lock_guard<std::mutex> lock(finishMutex_);
    finishTimes_[uid] = when;
    finishOrder_.emplace_back(when, uid);
}

std::vector<std::uint64_t> RequestTable::recycle(Clock::time_point now) {
    std::vector<std::uint64_t> due;
    const Clock::time_point limit = now - RECYCLE_DELAY;
    {
        std::lock_guard<std::mutex> lock(finishMutex_);
        // Marks come in time order from the loop; one recorded out of order only waits for the
        // marks before it, never less than the delay.
        while (!finishOrder_.empty() && finishOrder_.front().first <= limit) {
            const auto [when, uid] = finishOrder_.front();
            finishOrder_.pop_front();
            const auto latest = finishTimes_.find(uid);
            if (latest != finishTimes_.end() && latest->second <= limit) {
                finishTimes_.erase(latest);
                due.push_back(uid);
            }
        }
    }
    // A call with an operation still out stays: that operation's event marks it finished again.
    const auto outstanding = [this](std::uint64_t uid) {
        const std::shared_ptr<GrpcServerRequest> call = find(uid);
        return call != nullptr && !call->operationsComplete();
    };
    due.erase(std::remove_if(due.begin(), due.end(), outstanding), due.end());
    for (const std::uint64_t uid : due) {
        requests_.erase(uid);
    }
    return due;
}

std::vector<std::shared_ptr<GrpcServerRequest>> RequestTable::all() const {
    std::vector<std::shared_ptr<GrpcServerRequest>> calls;
    requests_.for_each([&calls](std::pair<const std::uint64_t, std::shared_ptr<GrpcServerRequest>>& entry) {
        calls.push_back(entry.second);
    });
    return calls;
}

void RequestTable::clear() {
    {
        std::lock_guard<std::mutex> lock(finishMutex_);
        finishTimes_.clear();
        finishOrder_.clear();
    }
    for (const std::shared_ptr<GrpcServerRequest>& call : all()) {
        requests_.erase(call->uid());
    }
}

void ReDriveList::hold(const std::shared_ptr<GrpcServerRequest>& request) {
    if (std::find(calls_.begin(), calls_.end(), request) == calls_.end()) {
        calls_.push_back(request);
    }
}

void ReDriveList::drive(const std::function<bool()>& keepGoing,
                        const std::function<int(const std::shared_ptr<GrpcServerRequest>&)>& step) {
    while (!calls_.empty() && keepGoing()) {
        if (next_ >= calls_.size()) {
            next_ = 0;
        }
        const std::shared_ptr<GrpcServerRequest> call = calls_[next_];
        if (call->callStatus() != CONTINUE_PROCESS || step(call) != CONTINUE_PROCESS) {
            calls_.erase(calls_.begin() + static_cast<std::ptrdiff_t>(next_));
        } else {
            ++next_;
        }
    }
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
