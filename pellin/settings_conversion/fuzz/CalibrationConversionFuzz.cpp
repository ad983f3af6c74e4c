// The calibration tool's conversion on any XML text against a fixed template. The first line is
// the LiDAR list (names separated by ','), then an optional world LiDAR after a '|', the rest is
// the file. Either a property-tree or runtime error, or Sensors that hold only listed LiDARs and
// the kept camera, and transforms that end with the multi-LiDAR one before the camera's.

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/property_tree/xml_parser.hpp>

#include <fuzz/FuzzSupport.h>
#include <pellin/settings_conversion/SettingsFileProcessor.h>
#include <settings_manager/DocumentReader.h>

#include "ProcessorFuzzTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    namespace pt = boost::property_tree;
    static const pt::ptree templateTree = processor_fuzz::fixedTemplate();
    const std::string text = fuzz::text(data, size);
    const std::size_t lineEnd = std::min(text.find('\n'), text.size());
    std::string header = text.substr(0, lineEnd);
    std::string world;
    if (const std::size_t bar = header.find('|'); bar != std::string::npos) {
        world = header.substr(bar + 1);
        header.erase(bar);
    }
    std::vector<std::string> lidars;
    std::istringstream names(header);
    for (std::string name; std::getline(names, name, ',');) {
        lidars.push_back(name);
    }
    std::istringstream input(text.substr(std::min(lineEnd + 1, text.size())));
    pt::ptree calibration;
    try {
        settings_manager::readXml(input, calibration, pt::xml_parser::trim_whitespace);
    } catch (const pt::xml_parser_error&) {
        return 0;
    }
    varnello::pellin::SettingsFileProcessor processor(templateTree, boost::none, calibration, true, false);
    processor.setLidarsContainer(lidars);
    processor.setWorldLidar(world);
    try {
        processor.convertVistrelCalibrationSettings();
    } catch (const pt::ptree_error&) {
        return 0;
    } catch (const std::runtime_error&) {
        return 0;
    }
    const pt::ptree& out = processor.getOutputSettings();
    for (const auto& [key, sensor] : out.get_child("Settings.Sensors")) {
        fuzz::check(key == "PTZCamera" || key == "Lidar", "only LiDARs and cameras");
    }
    const pt::ptree& transforms = out.get_child("Settings.Transforms");
    fuzz::check(!transforms.empty(), "at least the multi-LiDAR transform");
    auto last = transforms.end();
    --last;
    if (last->second.get<std::string>("toFrameName") == "Cam1") {
        fuzz::check(last != transforms.begin(), "the multi-LiDAR transform precedes the camera's");
        --last;
    }
    fuzz::check(last->second.get<std::string>("toFrameName") == "fused", "the multi-LiDAR transform is last");
    return 0;
}
