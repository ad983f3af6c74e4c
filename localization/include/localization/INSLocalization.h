#pragma once
// The platform's pose and motion taken straight from one INS, without filtering.
//
// Threading: `slotINS` runs on the INS pipeline's thread and emits on it;
// `start` and `stop` may run on another thread and only switch an atomic flag.
// Failure modes: an unusable record (no time stamp, position or orientation)
// logs a warning and emits nothing.

#include <atomic>

#include <localization/INSDataTransformer.h>
#include <localization/Localization.h>

namespace varnello::localization::redesign::estimation {

class INSLocalization : public Localization {
public:
    INSLocalization();
    ~INSLocalization() override;

    void slotINS(const ins::INSDataTransformer& transformer, const ins::PositionCartesian& position) override;
    void start() override;
    void stop() override;

private:
    std::atomic<bool> running_{false};
};

}  // namespace varnello::localization::redesign::estimation
