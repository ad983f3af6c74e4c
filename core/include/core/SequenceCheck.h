#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace varnello {
namespace core {

/// Classifies the sequence numbers of one stream against the last accepted number.
class SequenceCheck {
public:
    enum Result { Ok = 0, MissingData = 1, Duplicate = 2, OutOfOrder = 3 };

    /// A number this far or further below the last accepted one is taken as a restart of the sender
    /// (a late packet is never that far behind). 0 turns re-synchronisation off.
    static constexpr uint64_t DEFAULT_RESYNC_DISTANCE = 1000;

    explicit SequenceCheck(uint64_t resyncDistance = DEFAULT_RESYNC_DISTANCE);
    virtual ~SequenceCheck() = default;

    /// Accepts numbers above the last accepted one (Ok or MissingData); refuses repeats (Duplicate) and
    /// smaller numbers (OutOfOrder), except that a backwards jump of at least the re-sync distance
    /// restarts the stream at that number (Ok, with a warning).
    Result check(uint64_t sequence);
    /// How many numbers the latest accepted step skipped; 0 before a second number was accepted.
    uint64_t discarded() const;
    /// The accepted number before the latest one.
    uint64_t previous() const;
    void reset();

protected:
    static const std::map<Result, const std::string> map_result_to_string_;

private:
    bool initialized_ = false;
    uint64_t last_ = 0;
    uint64_t previous_ = 0;
    uint64_t resyncDistance_;
};

}  // namespace core
}  // namespace varnello
