// The second product's settings conversion on any INI text against a fixed template: either a
// property-tree or runtime error (the caller's refusal), or one "Lidar" per sensor section and one
// transform per sensor section plus the multi-LiDAR one.

#include <sstream>
#include <stdexcept>

#include <boost/property_tree/ini_parser.hpp>

#include <fuzz/FuzzSupport.h>
#include <pellin/settings_conversion/SettingsFileProcessor.h>

#include "ProcessorFuzzTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    namespace pt = boost::property_tree;
    static const pt::ptree templateTree = processor_fuzz::fixedTemplate();
    std::istringstream input(fuzz::text(data, size));
    pt::ptree ini;
    try {
        pt::read_ini(input, ini);
    } catch (const pt::ini_parser_error&) {
        return 0;
    }
    varnello::pellin::SettingsFileProcessor processor(templateTree, ini, boost::none, true, false);
    try {
        processor.convertTazmelSettings();
        processor.updateExclusionZonesLidars({"a"});
    } catch (const pt::ptree_error&) {
        return 0;
    }
    std::size_t sensorSections = 0;
    for (const auto& section : ini) {
        sensorSections += section.first.compare(0, 7, "sensor_") == 0 ? 1 : 0;
    }
    const pt::ptree& out = processor.getOutputSettings();
    fuzz::check(out.get_child("Settings.Sensors").size() == sensorSections, "one Lidar per sensor section");
    fuzz::check(out.get_child("Settings.Transforms").size() == sensorSections + 1, "one transform per sensor");
    return 0;
}
