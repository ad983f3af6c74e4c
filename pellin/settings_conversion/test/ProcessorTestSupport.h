#pragma once

// Trees for the settings file processor's tests: INI and XML texts, a product template, and the
// transforms of an output as "from>to" texts.

#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace varnello::pellin::test {

using Tree = boost::property_tree::ptree;
using Strings = std::vector<std::string>;

inline Tree iniTree(const std::string& text) {
    std::istringstream in(text);
    Tree tree;
    boost::property_tree::read_ini(in, tree);
    return tree;
}

inline Tree xmlTree(const std::string& text) {
    std::istringstream in(text);
    Tree tree;
    boost::property_tree::read_xml(in, tree, boost::property_tree::xml_parser::trim_whitespace);
    return tree;
}

// A product template: old sensors and transforms, a rule table, exclusion zones and the
// multi-LiDAR pipeline (named when multiName is not empty; absent when multiName is "-").
inline Tree productTemplate(const std::string& multiName = "fused", const std::string& extra = "") {
    std::string multi;
    if (multiName != "-") {
        multi = "<MultiLidarPipeline>" + (multiName.empty() ? "" : "<name>" + multiName + "</name>") +
                "<rate>10</rate></MultiLidarPipeline>";
    }
    return xmlTree("<Settings><Sensors><Lidar><name>old</name></Lidar></Sensors><Transforms><Transform>"
                   "<fromFrameName>old</fromFrameName><toFrameName>world</toFrameName></Transform></Transforms>"
                   "<Rules><Rule>r</Rule></Rules><StaticCloudPipeline><ExclusionZones><Zone3d>old</Zone3d>"
                   "</ExclusionZones></StaticCloudPipeline><TrackerPipeline><TrackableClassifier>"
                   "<useSubVehicleClassification>false</useSubVehicleClassification></TrackableClassifier>"
                   "</TrackerPipeline>" +
                   multi + extra + "</Settings>");
}

inline std::vector<std::string> transformNames(const Tree& output) {
    std::vector<std::string> names;
    for (const auto& [key, transform] : output.get_child("Settings.Transforms")) {
        names.push_back(key + ":" + transform.get<std::string>("fromFrameName") + ">" +
                        transform.get<std::string>("toFrameName"));
    }
    return names;
}

inline std::vector<std::string> childKeys(const Tree& node) {
    std::vector<std::string> keys;
    for (const auto& child : node) {
        keys.push_back(child.first);
    }
    return keys;
}

}  // namespace varnello::pellin::test
