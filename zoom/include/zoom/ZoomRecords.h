#pragma once

// The records of the zoom protocol. Each one saves itself into a property tree under the root key
// "Zoom" and loads itself from one; several records saved into one tree make one document.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

namespace varnello {
namespace zoom {

/// What a request asks for: "Zoom.Command".
struct ZoomCommand {
    static const char* const SET_COMMAND;    // "Set"
    static const char* const QUERY_COMMAND;  // "Query"

    std::string command;

    void load(const boost::property_tree::ptree& tree);
    void save(boost::property_tree::ptree& tree) const;
};

/// The zoom settings: "Zoom.Data.*". The units are those of the sensor that the server controls.
struct ZoomData {
    bool enabled = false;
    std::pair<float, float> areaOfInterest{0.0F, 0.0F};  // "min", "max" (read by position)
    std::uint8_t coarseStep = 3;
    std::uint8_t fineStep = 1;
    std::uint16_t frameRate = 10;

    void load(const boost::property_tree::ptree& tree);
    void save(boost::property_tree::ptree& tree) const;
    /// Ordinary float comparison: a NaN equals nothing, 0.0 equals -0.0.
    bool operator==(const ZoomData& other) const;
    bool operator!=(const ZoomData& other) const { return !(*this == other); }
};

/// The outcome of a request: "Zoom.Response.Status" and "Zoom.Response.Messages".
struct ZoomResponse {
    static const char* const SUCCESS_STRING;  // "Success"
    static const char* const FAILURE_STRING;  // "Failure"
    static const char* const ERROR_STRING;    // "Error"

    std::string status = SUCCESS_STRING;
    std::vector<std::string> messages{"The command was successful"};

    void load(const boost::property_tree::ptree& tree);
    void save(boost::property_tree::ptree& tree) const;
};

/// A fact about the sensor: "Zoom.SensorInfo.FieldOfView".
struct SensorInfo {
    float fieldOfView = 50.0F;

    void load(const boost::property_tree::ptree& tree);
    void save(boost::property_tree::ptree& tree) const;
};

// Loading throws the property tree's errors: ptree_bad_path "No such node (<path>)" for a missing
// key, ptree_bad_data "conversion of data to type \"<type>\" failed" for a text that does not
// convert (types "bool", "unsigned char", "unsigned short", "float"), and ptree_error
// "Zoom.Data.AreaOfInterest must have exacly two entries." Members read before a failure keep
// their new values.

}  // namespace zoom
}  // namespace varnello
