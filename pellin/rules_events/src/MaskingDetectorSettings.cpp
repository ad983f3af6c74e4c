// The detector's section "MaskingDetector": read once at construction, written on request.

#include <pellin/rules_events/MaskingDetector.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <boost/property_tree/ptree.hpp>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

// Used for both loading and saving, so that what is written is found again at the next start.
const char* const SECTION = "MaskingDetector";

// The percentage of `key`, kept within 0..100; absent or unreadable text keeps `current`, and so
// does a text that reads as a non-finite number (with the warning).
float readPercent(const Logger& logger, const boost::property_tree::ptree& section, const std::string& key,
                  float current) {
    const boost::optional<std::string> text = section.get_optional<std::string>(key);
    if (!text) {
        return current;
    }
    float value = current;
    if (const boost::optional<float> read = section.get_optional<float>(key)) {
        value = *read;
    } else {
        // Reached when the text does not read as a float, as with "inf" or "nan", which strtof
        // does accept. Text such as "abc" or "12abc" is not consumed to its end and keeps the
        // current value without a warning.
        char* end = nullptr;
        value = std::strtof(text->c_str(), &end);
        if (end == text->c_str() || *end != '\0' || std::isfinite(value)) {
            return current;
        }
    }
    float used = value;
    if (!std::isfinite(value)) {
        used = current;
    } else if (value < 0.0f) {
        used = 0.0f;
    } else if (value > 100.0f) {
        used = 100.0f;
    }
    // Differs after clamping, as when 130 becomes 100 or -5 becomes 0. It also holds for NaN,
    // which compares unequal to everything, so that case is warned about too.
    if (used != value) {
        logger.warnStream() << "Invalid Setting: " << key << " " << value << ". Using " << used << " instead";
    }
    return used;
}

}  // namespace

// Settings missing from the section keep their present values, as all do when the section itself
// is absent. The lock spans the whole update, so other threads do not see a new error threshold
// beside an old lifted one. After an exception, values already assigned stay.
void MaskingDetector::loadSettings() {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        const auto section = settingsManager_.getChildOptional(SECTION);
        if (!section) {
            return;
        }
        if (const auto enabled = section->get_optional<bool>("enabled")) {
            settings_.enabled = *enabled;
        }
        settings_.maskingErrorPercent =
            readPercent(logger, *section, "maskingErrorPercent", settings_.maskingErrorPercent);
        settings_.maskingLiftedPercent =
            readPercent(logger, *section, "maskingLiftedPercent", settings_.maskingLiftedPercent);
        const float error = settings_.maskingErrorPercent;
        const float lifted = settings_.maskingLiftedPercent;
        // The lifted threshold has to lie at least 1 below the error threshold. With error 50 and
        // lifted 49.5 the gap is 0.5, so lifted becomes 50 - 1 = 49; the cast drops any fraction
        // of the error threshold first.
        if (lifted > error || error - lifted < 1.0f) {
            const int updated = static_cast<int>(error) - 1;
            logger.warnStream() << "Invalid Setting: maskingLiftedPercent " << lifted
                                << " is not sufficiently less than the error threshold " << error
                                << ". Using updated value: " << updated;
            settings_.maskingLiftedPercent = static_cast<float>(updated);
        }
    } catch (const std::exception& e) {
        logger.error(std::string("Unable to load settings: ") + e.what());
    }
}

// Failures are logged and not reported to the caller. The section goes into the settings manager
// first, so it is there even if writing the file fails; with an empty file name nothing is written
// to disk. mutex_ is held throughout, so slot waits while the file is saved.
void MaskingDetector::saveSettings() {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        boost::property_tree::ptree section;
        section.put("enabled", settings_.enabled);
        section.put("maskingErrorPercent", settings_.maskingErrorPercent);
        section.put("maskingLiftedPercent", settings_.maskingLiftedPercent);
        settingsManager_.putChild(SECTION, section);
        if (!settingsFile_.empty() && !settingsManager_.saveXML(settingsFile_)) {
            throw std::runtime_error("Saving settings file failed");
        }
    } catch (const std::exception& e) {
        logger.error(std::string("Unable to save settings: ") + e.what());
    }
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
