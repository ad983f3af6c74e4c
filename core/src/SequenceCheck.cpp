/*
 * Judges whether incoming sequence numbers follow on from each other. Calls to check() drive the
 * shared state: last_ is the newest accepted number and previous_ the one before it, and
 * discarded() derives the gap from them. Duplicates and late numbers leave both untouched.
 */
#include <core/SequenceCheck.h>

#include <logging_manager/Logger.h>
#include <logging_manager/LoggingManager.h>

namespace varnello {
namespace core {

const std::map<SequenceCheck::Result, const std::string> SequenceCheck::map_result_to_string_ = {
    {SequenceCheck::Ok, "OK"},
    {SequenceCheck::MissingData, "Missing data"},
    {SequenceCheck::Duplicate, "Duplicate"},
    {SequenceCheck::OutOfOrder, "Out of order"},
};

SequenceCheck::SequenceCheck(uint64_t resyncDistance) : resyncDistance_(resyncDistance) {}

SequenceCheck::Result SequenceCheck::check(uint64_t sequence) {
    if (!initialized_) {
        last_ = sequence;
        previous_ = sequence;
        initialized_ = true;
        return Ok;
    }
    if (sequence == last_) {
        return Duplicate;
    }
    if (sequence < last_) {
        // With a distance of 100 and last_ at 500, 450 is out of order, while 400, exactly 100
        // back, counts as a restart. A distance of 0 turns restarting off.
        if (resyncDistance_ == 0 || last_ - sequence < resyncDistance_) {
            return OutOfOrder;
        }
        // A jump this far back is a sender that started again, not a late packet: follow it.
        Logger logger = LoggingManager::getInstance().getLogger("SequenceCheck");
        logger.warn("Sequence restarted at " + std::to_string(sequence) + " after " + std::to_string(last_) +
                    "; re-synchronised");
        last_ = sequence;
        previous_ = sequence;
        return Ok;
    }
    previous_ = last_;
    last_ = sequence;
    // After 5, an 8 gives MissingData, and discarded() then reports 8 - 5 - 1 = 2.
    return sequence == previous_ + 1 ? Ok : MissingData;
}

uint64_t SequenceCheck::discarded() const {
    // previous_ equals last_ only until a second number has been accepted.
    return last_ == previous_ ? 0 : last_ - previous_ - 1;
}

uint64_t SequenceCheck::previous() const { return previous_; }

void SequenceCheck::reset() {
    // Makes check() accept the next number whatever its value.
    initialized_ = false;
    last_ = 0;
    previous_ = 0;
}

}  // namespace core
}  // namespace varnello
