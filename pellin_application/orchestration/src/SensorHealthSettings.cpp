/*
 * Reads the SNMP community from the settings and falls back to the default when the node is absent
 * or its text is empty.
 */
#include <pellin_application/orchestration/SensorHealthSettings.h>

#include <boost/property_tree/ptree.hpp>

#include <pellin_application/orchestration/SNMPAnswerParsing.h>
#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {
namespace modules {

SensorHealthSettings readSensorHealthSettings(const SettingsManager& settings) {
    SensorHealthSettings read;
    const auto node = settings.getChildOptional("SNMP.community");
    if (node) {
        read.community = node->get_value<std::string>();
    }
    if (read.community.empty()) {
        read.community = DEFAULT_SNMP_COMMUNITY;
    }
    // Compared by text, so a setting that spells out the default value also counts as built in.
    read.builtInDefault = read.community == DEFAULT_SNMP_COMMUNITY;
    return read;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
