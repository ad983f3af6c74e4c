/*
 * Reads the loop frequency from the "TrackerPipeline" section and always returns one from 1 to the
 * maximum, replacing a missing, unreadable or out-of-range value and choosing the warning text by
 * the caller's wording.
 */
#include <pellin/front_end/LoopSettings.h>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <boost/property_tree/exceptions.hpp>

namespace varnello::pellin::modules {

namespace {

// The frequency as written, or the default: a text that is no integer is warned about only in the
// tracking chain's wording.
int readFrequency(SettingsManager& settings, const Logger& logger, FrequencyWording wording) {
    // A missing key is normal and gives the default without a warning.
    if (!settings.exists("frequency")) {
        return DEFAULT_LOOP_FREQUENCY;
    }
    try {
        return settings.get<int>("frequency");
    } catch (const boost::property_tree::ptree_error&) {
        if (wording == FrequencyWording::trackerChain) {
            logger.warnStream() << "Invalid frequency value in settings. Using default frequency of "
                                << DEFAULT_LOOP_FREQUENCY << " Hz instead.";
        }
        return DEFAULT_LOOP_FREQUENCY;
    }
}

}  // namespace

LoopSettings readLoopSettings(SettingsManager& settings, const Logger& logger, FrequencyWording wording) {
    // Opened before the read, because "frequency" is looked up relative to this section.
    utils::SettingsPathManager section(settings, "TrackerPipeline");
    LoopSettings read;
    read.frequency = readFrequency(settings, logger, wording);
    // Too low falls back to the default, too high is cut to the maximum: 0 or -5 gives the
    // default, one above the maximum gives the maximum.
    if (read.frequency < 1) {
        logger.warnStream() << (wording == FrequencyWording::trackerChain ? "Invalid tracker pipeline frequency of "
                                                                          : "Invalid frequency of ")
                            << read.frequency << " Hz. Using default frequency of " << DEFAULT_LOOP_FREQUENCY
                            << " Hz instead";
        // Assigned after the warning, which prints the rejected value.
        read.frequency = DEFAULT_LOOP_FREQUENCY;
    } else if (read.frequency > MAX_LOOP_FREQUENCY) {
        logger.warnStream() << "Invalid frequency of " << read.frequency << " Hz. Using frequency of "
                            << MAX_LOOP_FREQUENCY << " Hz instead";
        read.frequency = MAX_LOOP_FREQUENCY;
    }
    return read;
}

}  // namespace varnello::pellin::modules
