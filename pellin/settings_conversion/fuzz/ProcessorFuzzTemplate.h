/*
 * Parses one small settings document for the conversion fuzz targets, which keep the tree in a
 * static and so build it once per process.
 */
#pragma once

// The fixed template of the processor's fuzz targets.

#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace processor_fuzz {

// The targets' checks rely on these names: "fused" and "Cam1" are the frames looked for among the
// output transforms, and "a" is the exclusion zone's lidar.
inline boost::property_tree::ptree fixedTemplate() {
    std::istringstream in(
        "<Settings><Sensors><Lidar><name>old</name></Lidar><PTZCamera><name>Cam 1</name></PTZCamera></Sensors>"
        "<Transforms><Transform><fromFrameName>world</fromFrameName><toFrameName>Cam1</toFrameName>"
        "</Transform></Transforms><Rules><Rule>r</Rule></Rules><StaticCloudPipeline><ExclusionZones><Zone3d>"
        "<Sensors><lidar>a</lidar></Sensors></Zone3d></ExclusionZones></StaticCloudPipeline>"
        "<MultiLidarPipeline><name>fused</name></MultiLidarPipeline></Settings>");
    boost::property_tree::ptree tree;
    boost::property_tree::read_xml(in, tree, boost::property_tree::xml_parser::trim_whitespace);
    return tree;
}

}  // namespace processor_fuzz
