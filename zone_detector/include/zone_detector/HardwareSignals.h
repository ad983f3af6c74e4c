#pragma once

#include <logging_manager/LoggedComponent.h>

#include <zone_detector/KeptConnections.h>

#include <ytl/Connection.h>
#include <ytl/Signal.h>

#include <boost/optional.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace varnello {

class SettingsManager;

namespace filter {
namespace detection {

// Links the zones of the zone detector's evaluation fields to hardware output pins of a driver
// outside this library: the host connects a set-pin, a get-pin and a validate-pin function. One
// process-wide instance serves every detector.
//
// Threading: a connected function runs on the thread that loads, saves or validates, with no lock
// of the signal held; calls from several threads may run it concurrently, so it guards its own
// state. Connecting, `clear` and the switch may be called from any thread.
class HardwareSignals : public LoggedComponent {
public:
    static HardwareSignals& instance();

    HardwareSignals();
    ~HardwareSignals() override;
    HardwareSignals(const HardwareSignals&) = delete;
    HardwareSignals& operator=(const HardwareSignals&) = delete;

    bool enabled() const { return enabledFlag_.load(); }
    void setEnabled(bool enabled) { enabledFlag_.store(enabled); }

    void connectSetFieldZonePin(std::function<void(int, int, int)> slot);
    void connectGetFieldZonePin(std::function<void(int, int, int&)> slot);
    void connectValidatePin(std::function<void(int)> slot);
    // Disconnects every function connected so far; the counts drop at the next emission.
    void clear();

    bool all_set() const;
    bool all_unset() const;
    bool some_set() const;

    // Each works at the current settings node, a zone of an evaluation field. `load` hands the
    // node's "pin" to the set-pin functions; `save` asks the get-pin functions, starting from the
    // node's present pin, and writes "pin" only when there is one; `validate` hands the pin to
    // the validate-pin functions, whose exceptions pass through.
    void load(SettingsManager& settings, int field, int zone);
    void save(SettingsManager& settings, int field, int zone);
    void validate(SettingsManager& settings, int field, int zone);

private:
    // The node's pin when it has one and the signal has slots; logs the trace lines of `operation`.
    boost::optional<int> readPin(SettingsManager& settings, const char* operation, int field, int zone,
                                 int slots) const;

    ytl::Signal<int> validatePinSignal_;
    ytl::Signal<int, int, int> setFieldZonePinSignal_;
    ytl::Signal<int, int, int&> getFieldZonePinSignal_;
    KeptConnections pinConnections_;
    std::atomic<bool> enabledFlag_{true};
};

}  // namespace detection
}  // namespace filter
}  // namespace varnello
