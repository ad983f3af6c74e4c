#include <pellin_application/orchestration/SensorHealthSettings.h>

#include <boost/property_tree/ptree.hpp>

#include <pellin_application/orchestration/SNMPAnswerParsing.h>
#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {
namespace modules {

SensorHealthSettings readSensorHealthSettings(const SettingsManager& settings, const Logger& logger) {
    SensorHealthSettings read;
    const auto node = settings.getChildOptional("SNMP.community");
    if (node) {
        read.community = node->get_value<std::string>();
    }
    if (read.community.empty()) {
        read.community = DEFAULT_SNMP_COMMUNITY;
    }
    if (read.community == DEFAULT_SNMP_COMMUNITY) {
        logger.warnStream() << "SNMP health is polled with the built-in community; set SNMP.community in the "
                               "settings to the sensors' own";
    }
    return read;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
