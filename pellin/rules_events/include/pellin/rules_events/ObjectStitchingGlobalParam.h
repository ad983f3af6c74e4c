#pragma once

// The four global parameters of object stitching as the rules hold, exchange and store them: the
// distance threshold (0..1000), the dead time in seconds (0..864000), whether dead objects are added
// to the trackables, and the class set to check (0: none).

#include <cstdint>

#include <boost/property_tree/ptree_fwd.hpp>

namespace varnello {
namespace pellin {

struct ObjectStitchingGlobalParam {
    static constexpr float MAX_DISTANCE = 1000.0f;
    static constexpr std::uint64_t MAX_DEAD_TIME = 864000;  // ten days

    float distanceThreshold = 7.0f;
    std::uint64_t deadTimeThreshold = 300;
    bool addDeadObjectsToTrackable = false;
    std::uint64_t classificationTypeCheck = 0;

    // Reads the four keys (all required, as text); returns true when a value changed (a NaN
    // distance counts as a change, and fails the range check). A refused value throws and leaves
    // every value unchanged.
    bool deserialize(const boost::property_tree::ptree& tree);
    // The four keys side by side; the float with the digits to read back the same value ("7").
    void serialize(boost::property_tree::ptree& tree) const;
    // True when the tree holds all four keys.
    static bool present(const boost::property_tree::ptree& tree);
};

}  // namespace pellin
}  // namespace varnello
