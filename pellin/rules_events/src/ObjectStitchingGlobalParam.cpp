/*
 * Moves the four object stitching settings between a property tree and their fields. Reading
 * converts the texts first, then compares the result with the current values and checks the
 * ranges; the return value tells the caller whether a change notice is due. `Rules::loadSettings`
 * calls `present` before it, as a saved section may lack the keys.
 */
#include <pellin/rules_events/ObjectStitchingGlobalParam.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include <pellin/rules_events/ParameterText.h>
#include <settings_manager/TreeRead.h>

namespace varnello {
namespace pellin {

namespace {

const char* const DISTANCE_KEY = "stitching_distance_threshold";
const char* const DEAD_TIME_KEY = "stitching_dead_time_threshold";
const char* const ADD_DEAD_KEY = "stitching_add_dead_objects_to_trackable";
const char* const CLASS_CHECK_KEY = "stitching_classification_type_check";

}  // namespace

bool ObjectStitchingGlobalParam::deserialize(const boost::property_tree::ptree& tree) {
    // Read into a local object, so that a missing key, a bad text or a range error throws with the
    // current values untouched.
    ObjectStitchingGlobalParam read;
    read.distanceThreshold = readNonNegativeFloat(DISTANCE_KEY, tree.get<std::string>(DISTANCE_KEY));
    read.deadTimeThreshold =
        static_cast<std::uint64_t>(readNonNegativeInt(DEAD_TIME_KEY, tree.get<std::string>(DEAD_TIME_KEY)));
    read.addDeadObjectsToTrackable = settings::readValue<bool>(tree, ADD_DEAD_KEY);
    read.classificationTypeCheck = readUnsigned(CLASS_CHECK_KEY, tree.get<std::string>(CLASS_CHECK_KEY));
    // Compared before the range checks: an equal set returns false at once, while a NaN equals
    // nothing, so it goes on to the checks and is refused there.
    if (read.distanceThreshold == distanceThreshold && read.deadTimeThreshold == deadTimeThreshold &&
        read.addDeadObjectsToTrackable == addDeadObjectsToTrackable &&
        read.classificationTypeCheck == classificationTypeCheck) {
        return false;
    }
    // The messages name the keys with "_tree", as clients know them. A NaN would pass both bounds.
    if (!std::isfinite(read.distanceThreshold) || read.distanceThreshold < 0.0f ||
        read.distanceThreshold > MAX_DISTANCE) {
        throw std::runtime_error(
            rangeMessage(std::string(DISTANCE_KEY) + "_tree", read.distanceThreshold, 0.0f, MAX_DISTANCE));
    }
    if (read.deadTimeThreshold > MAX_DEAD_TIME) {
        throw std::runtime_error(rangeMessage(std::string(DEAD_TIME_KEY) + "_tree", read.deadTimeThreshold,
                                              std::uint64_t{0}, MAX_DEAD_TIME));
    }
    *this = read;
    return true;
}

void ObjectStitchingGlobalParam::serialize(boost::property_tree::ptree& tree) const {
    tree.put(DISTANCE_KEY, distanceThreshold);
    tree.put(DEAD_TIME_KEY, deadTimeThreshold);
    tree.put(ADD_DEAD_KEY, addDeadObjectsToTrackable);
    tree.put(CLASS_CHECK_KEY, classificationTypeCheck);
}

bool ObjectStitchingGlobalParam::present(const boost::property_tree::ptree& tree) {
    // Looks for the keys alone; a key with an unusable value counts as present, and `deserialize`
    // then throws.
    for (const char* key : {DISTANCE_KEY, DEAD_TIME_KEY, ADD_DEAD_KEY, CLASS_CHECK_KEY}) {
        if (!tree.get_child_optional(key)) {
            return false;
        }
    }
    return true;
}

}  // namespace pellin
}  // namespace varnello
