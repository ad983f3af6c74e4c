#pragma once

// What the activation derives from a camera's answers, over plain values copied out of them: the
// media profile it uses, whether it makes the generic position space the default one, and the
// ranges and limits of the coordinate spaces. No gSOAP type here; the driver's sources copy each
// answer into these records (src/OnvifSpaces.h).
//
// Threading: none (pure functions; the logger is thread-safe). Failure mode: readSpaces returns
// false for an answer the activation cannot use, naming what it lacks.

#include <optional>
#include <string>
#include <vector>

#include <camera_ptz/onvif/ControlOnvif.h>

class Logger;

namespace ptz_camera {

/// One coordinate space of an answer as listed: absent for an empty entry, then its URI and the
/// ranges it has (a one-dimensional space only x).
struct SpaceAnswer {
    bool present = true;
    std::string uri;
    std::optional<ControlOnvif::Range<float>> x;
    std::optional<ControlOnvif::Range<float>> y;
};

/// The coordinate spaces of a PTZ configuration options answer, each list in the answer's order.
struct SpacesAnswer {
    std::vector<SpaceAnswer> abs_pan_tilt;
    std::vector<SpaceAnswer> abs_zoom;
    std::vector<SpaceAnswer> rel_pan_tilt;
    std::vector<SpaceAnswer> rel_zoom;
    std::vector<SpaceAnswer> pan_tilt_speed;
    std::vector<SpaceAnswer> zoom_speed;
};

/// The profile the driver uses: the one named wanted when the answer lists it, else the first.
struct ProfileChoice {
    std::string token;
    bool found = false;  // wanted was listed (false also when none was wanted)
};
/// tokens is not empty.
ProfileChoice chooseProfile(const std::vector<std::string>& tokens, const std::string& wanted);

/// The last absolute pan-tilt space whose URI holds "PositionGenericSpace"; empty when none.
std::string genericSpaceUri(const SpacesAnswer& spaces);

/// True when the configuration's default absolute pan-tilt space is to become the generic one: the
/// camera has one, and the default is not already it.
bool needsGenericDefault(const std::string& currentDefault, const std::string& genericUri);

/// The ranges of every space into ranges, and the mapped, physical and zoom limits into limits
/// (the first absolute pan-tilt space is the mapped one, the second the physical one; a limit the
/// answer lacks keeps its value). False ends the activation: with missing naming an element the
/// answer lacks, or with missing empty for a NaN physical limit the answer does not replace.
bool readSpaces(const Logger& log, const SpacesAnswer& spaces, ControlOnvif::Spaces& ranges,
                ControlInterfaceData& limits, std::string& missing);

}  // namespace ptz_camera
