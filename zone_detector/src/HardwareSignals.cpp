/*
 * Links the settings of a zone with functions that know about output pins, through three signals
 * held by one shared instance. load reads a pin and sends it out, save asks the connected
 * functions for the pin and stores it, and validate sends the stored pin out to be checked.
 * Functions must be connected before these calls, since an operation without a connected function
 * does nothing beyond logging.
 */
#include <zone_detector/HardwareSignals.h>

#include <settings_manager/SettingsManager.h>

#include <boost/optional.hpp>

#include <limits>

namespace varnello {
namespace filter {
namespace detection {

// Constructed on the first call; the language guarantees that this happens once even if several
// threads arrive together.
HardwareSignals& HardwareSignals::instance() {
    static HardwareSignals signals;
    return signals;
}

HardwareSignals::HardwareSignals() = default;

HardwareSignals::~HardwareSignals() { clear(); }

void HardwareSignals::connectSetFieldZonePin(std::function<void(int, int, int)> slot) {
    pinConnections_.connect(setFieldZonePinSignal_, slot);
}

void HardwareSignals::connectGetFieldZonePin(std::function<void(int, int, int&)> slot) {
    pinConnections_.connect(getFieldZonePinSignal_, slot);
}

void HardwareSignals::connectValidatePin(std::function<void(int)> slot) {
    pinConnections_.connect(validatePinSignal_, slot);
}

void HardwareSignals::clear() { pinConnections_.disconnectAll(); }

// With one or two of the three signals connected, all_set and all_unset are both false, so neither
// is the negation of the other; some_set is the negation of all_unset.
bool HardwareSignals::all_set() const {
    return validatePinSignal_.connectionCount() > 0 && setFieldZonePinSignal_.connectionCount() > 0 &&
           getFieldZonePinSignal_.connectionCount() > 0;
}

bool HardwareSignals::all_unset() const {
    return validatePinSignal_.connectionCount() == 0 && setFieldZonePinSignal_.connectionCount() == 0 &&
           getFieldZonePinSignal_.connectionCount() == 0;
}

bool HardwareSignals::some_set() const { return !all_unset(); }

// Gives no value when the node has no pin or nobody is connected, and in those cases the setting
// is not read. The caller passes the connection count of the signal it is about to emit.
boost::optional<int> HardwareSignals::readPin(SettingsManager& settings, const char* operation, int field, int zone,
                                              int slots) const {
    const int n = settings.getChildCount("pin");
    logger.traceStream() << operation << ":" << field << ":" << zone << ":" << n << ":" << slots;
    if (n <= 0 || slots <= 0) {
        return boost::none;
    }
    const int pin = settings.get<int>("pin");
    logger.traceStream() << operation << ":" << field << ":" << zone << ":" << n << ":" << slots << ":" << pin;
    return pin;
}

void HardwareSignals::load(SettingsManager& settings, int field, int zone) {
    if (!enabled()) {
        logger.debugStream() << "Hardware signals not enabled, won't load pin";
        return;
    }
    const boost::optional<int> pin =
        readPin(settings, "HardwareOutputPinMappings::load:", field, zone, setFieldZonePinSignal_.connectionCount());
    if (!pin) {
        return;
    }
    setFieldZonePinSignal_(field, zone, *pin);
}

// Passes the pin by reference so that a connected function can fill it in. With 7 stored and no
// assignment, 7 is written back; an assigned 12 replaces it; with nothing stored and nothing
// assigned, the settings are left untouched.
void HardwareSignals::save(SettingsManager& settings, int field, int zone) {
    if (!enabled()) {
        logger.debugStream() << "Hardware signals not enabled, won't save pin";
        return;
    }
    const int count = getFieldZonePinSignal_.connectionCount();
    logger.traceStream() << "HardwareOutputPinMappings::save:"
                         << ":" << field << ":" << zone << ":" << count;
    if (count <= 0) {
        return;
    }
    // A function that assigns nothing leaves the node's present pin; without one no pin is written.
    const boost::optional<int> present =
        settings.exists("pin") ? boost::optional<int>(settings.get<int>("pin")) : boost::none;
    // The smallest int marks a pin that nobody has set; 0 would not do, because it could not be
    // told apart from an assigned 0.
    constexpr int UNASSIGNED = std::numeric_limits<int>::min();
    int pin = present.value_or(UNASSIGNED);
    getFieldZonePinSignal_(field, zone, pin);
    logger.traceStream() << "HardwareOutputPinMappings::save:"
                         << ":" << field << ":" << zone << ":" << count << ":" << pin;
    // The check on present covers a stored pin that happens to equal the marker.
    if (pin != UNASSIGNED || present) {
        settings.set<int>("pin", pin);
    }
}

// Emits the stored pin without field or zone and takes no result back, so the reaction to a bad
// pin is up to the connected function.
void HardwareSignals::validate(SettingsManager& settings, int field, int zone) {
    if (!enabled()) {
        logger.debugStream() << "Hardware signals not enabled, won't validate pin";
        return;
    }
    const boost::optional<int> pin =
        readPin(settings, "HardwareOutputPinMappings::validate:", field, zone, validatePinSignal_.connectionCount());
    if (!pin) {
        return;
    }
    validatePinSignal_(*pin);
}

}  // namespace detection
}  // namespace filter
}  // namespace varnello
