#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace varnello {

// The time source shared by the processing stages: a monotonic nanosecond time line that can be
// re-anchored, a table of named epochs on it, and blocking waits measured on the clock itself under
// a cap (the block limit) that can be lowered at any moment to release every waiting thread.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;

    // Conventional name of the epoch that marks the start of the data time line.
    static const std::string INITIAL_EPOCH;

    Clock();
    virtual ~Clock();

    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // Returns once the clock has advanced by d, never waiting longer than the block limit at a time.
    virtual void block(const Duration& d) const;

    // The clock reads d past the named epoch at once.
    virtual void setReferenceTime(const std::string& name, const Duration& d);
    // The clock reads t at once and runs on in real time.
    virtual void setReferenceTime(const TimePoint& t);
    virtual TimePoint getReferenceTime() const;
    virtual TimePoint currentTime() const;
    // A duration measured from the named epoch, turned into one measured from the reference time.
    virtual Duration durationSinceReferenceTime(const std::string& name, const Duration& d) const;
    virtual Duration durationSinceReferenceTime() const;
    // The epoch lies d before now.
    virtual void setEpoch(const std::string& name, const Duration& d);
    virtual void setEpoch(const std::string& name, const TimePoint& t);
    virtual TimePoint getEpoch(const std::string& name) const;
    virtual void removeEpoch(const std::string& name);
    virtual Duration durationSinceEpoch(const std::string& name) const;
    virtual bool epochIsSet(const std::string& name) const;
    // Reads the monotonic clock again and forgets every epoch; the block limit stays.
    virtual void reset();
    // Caps every wait of block at l (0 or less: no cap) and wakes every waiting thread.
    virtual void limitBlocks(const Duration& l);

    // The block limit in force, so that a caller that lowers it for its own wait can put it back.
    Duration blockLimit() const;

    static TimePoint monotonicNow();

protected:
    // Reference time + (monotonic now - reference anchor), never a derived clock's time line.
    TimePoint baseReading() const;

    mutable std::recursive_mutex stateMutex_;
    TimePoint referenceTime_;
    mutable std::mutex blockMutex_;
    mutable std::condition_variable blockCondition_;
    Duration blockLimit_{0};
    TimePoint referenceAnchor_;
    std::map<std::string, TimePoint> epochs_;
};

}  // namespace varnello
