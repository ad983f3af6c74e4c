#pragma once

// The live call objects of one call family, by call id, with the time each last reached a final
// status. A call is released (its shared pointer dropped) at the first recycle at least two seconds
// after that time, once every operation started on it came back (a loop behind on its queue may
// step a call's last completions later than that). Finish times are also kept in the order they were recorded, so a recycle only
// looks at the calls that are due (the family's loop recycles after every event).
// Threading: every operation may run on any thread; the call map holds its own reader-writer lock,
// the finish times one mutex, each for one operation at a time.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <ytl/atomic_map.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

class GrpcServerRequest;

class RequestTable {
public:
    using Clock = std::chrono::steady_clock;
    /// How long a finished call stays in the table.
    static constexpr std::chrono::milliseconds RECYCLE_DELAY{2000};

    void insert(const std::shared_ptr<GrpcServerRequest>& request);
    /// The call of that id, or null when it is not (or no more) in the table.
    std::shared_ptr<GrpcServerRequest> find(std::uint64_t uid) const;
    /// Records that the call reached a final status at `when` (overwriting an earlier time).
    void markFinished(std::uint64_t uid, Clock::time_point when);
    /// Releases the calls that finished at or before `now` minus the delay and have no operation
    /// outstanding; returns their ids.
    std::vector<std::uint64_t> recycle(Clock::time_point now);
    /// Every call, for the shutdown's cancellation.
    std::vector<std::shared_ptr<GrpcServerRequest>> all() const;
    void clear();
    std::size_t size() const { return requests_.size(); }

private:
    // mutable: the walk of all() takes the map's exclusive lock, as its for_each does.
    mutable ytl::atomic_map<std::uint64_t, std::shared_ptr<GrpcServerRequest>> requests_;
    std::mutex finishMutex_;
    std::unordered_map<std::uint64_t, Clock::time_point> finishTimes_;     // the latest per call
    std::deque<std::pair<Clock::time_point, std::uint64_t>> finishOrder_;  // every mark, as recorded
};

/// The calls that a family loop steps again without a completion-queue event (CONTINUE_PROCESS),
/// served round-robin so that a call entering that status never displaces another one.
/// Threading: only the family's loop thread touches it.
class ReDriveList {
public:
    /// Adds the call unless it is already held.
    void hold(const std::shared_ptr<GrpcServerRequest>& request);
    bool empty() const { return calls_.empty(); }
    std::size_t size() const { return calls_.size(); }
    void clear() { calls_.clear(); }
    /// Steps the held calls in turn, one step each, dropping a call whose status (as `step`
    /// returns it) is no longer CONTINUE_PROCESS, until none is left or `keepGoing` returns false
    /// (checked before each step).
    void drive(const std::function<bool()>& keepGoing,
               const std::function<int(const std::shared_ptr<GrpcServerRequest>&)>& step);

private:
    std::vector<std::shared_ptr<GrpcServerRequest>> calls_;
    std::size_t next_ = 0;
};

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
