/*
 * Turns a camera's already parsed ONVIF answers into values the driver stores, without making a
 * request. readSpaces first fills the axis ranges from the first entry of each space list, then
 * the mapped and physical pan-tilt limits, then the zoom limits, and stops at the first part that
 * fails. Limits the camera does not offer keep what the caller put in them, so they have to hold
 * the configured values on entry. chooseProfile, genericSpaceUri and needsGenericDefault are
 * independent decisions for single activation steps.
 */
#include <camera_ptz/onvif/ActivationAnswers.h>

#include <cmath>
#include <sstream>

#include <logging_manager/Logger.h>

namespace ptz_camera {

namespace {

using FloatRange = ControlOnvif::Range<float>;

// A pan-tilt space carries pan in x and tilt in y; a zoom space has its one range in x, so it is
// read with PAN.
enum class Axis { PAN, TILT };

// The range of one axis of a list's first entry: an empty list or entry keeps the range (warned), an
// entry without the axis fails, naming it.
bool setRange(const Logger& log, const std::string& name, const std::vector<SpaceAnswer>& list, Axis axis,
              FloatRange& range, std::string& missing) {
    const char* title = axis == Axis::PAN ? "Pan" : "Tilt";
    // Absent data is not a failure: true lets the chain in readSpaceRanges go on to the next list.
    if (list.empty() || !list.front().present) {
        log.warn(name + "[0] " + title + " range not available");
        return true;
    }
    const std::optional<FloatRange>& read = axis == Axis::PAN ? list.front().x : list.front().y;
    // The caller gets the reason in missing, for example "spaces->RelativePanTiltTranslationSpace
    // YRange".
    if (!read) {
        missing = name + (axis == Axis::PAN ? " XRange" : " YRange");
        return false;
    }
    range = *read;
    std::ostringstream text;
    text << title << " range " << name << " = [" << range.min << ", " << range.max << "]";
    log.debug(text.str());
    return true;
}

std::string pair(double a, double b) {
    std::ostringstream text;
    text << a << "," << b;
    return text.str();
}

// An entry used for limits needs both ranges.
bool complete(const SpaceAnswer& space) { return space.present && space.x && space.y; }

// A complete entry's two ranges as limits (floats widened).
void copyLimits(const SpaceAnswer& space, double& xMin, double& xMax, double& yMin, double& yMax) {
    // No check here: dereferencing an empty optional is undefined, so callers run complete() on
    // the entry first.
    xMin = space.x->min;
    xMax = space.x->max;
    yMin = space.y->min;
    yMax = space.y->max;
}

bool readSpaceRanges(const Logger& log, const SpacesAnswer& spaces, ControlOnvif::Spaces& ranges,
                     std::string& missing) {
    const std::string absPanTilt = "spaces->AbsolutePanTiltPositionSpace";
    const std::string relPanTilt = "spaces->RelativePanTiltTranslationSpace";
    const std::string panTiltSpeed = "spaces->PanTiltSpeedSpace";
    // The && chain runs left to right and stops at the first false, so missing names the first
    // axis that failed, while the ranges read before it are already written.
    return setRange(log, absPanTilt, spaces.abs_pan_tilt, Axis::PAN, ranges.abs_pan, missing) &&
           setRange(log, absPanTilt, spaces.abs_pan_tilt, Axis::TILT, ranges.abs_tilt, missing) &&
           setRange(log, "spaces->AbsoluteZoomPositionSpace", spaces.abs_zoom, Axis::PAN, ranges.abs_zoom, missing) &&
           setRange(log, relPanTilt, spaces.rel_pan_tilt, Axis::PAN, ranges.rel_pan, missing) &&
           setRange(log, relPanTilt, spaces.rel_pan_tilt, Axis::TILT, ranges.rel_tilt, missing) &&
           setRange(log, "spaces->RelativeZoomTranslationSpace", spaces.rel_zoom, Axis::PAN, ranges.rel_zoom,
                    missing) &&
           setRange(log, panTiltSpeed, spaces.pan_tilt_speed, Axis::PAN, ranges.pan_speed, missing) &&
           setRange(log, panTiltSpeed, spaces.pan_tilt_speed, Axis::PAN, ranges.tilt_speed, missing) &&
           setRange(log, "spaces->ZoomSpeedSpace", spaces.zoom_speed, Axis::PAN, ranges.zoom_speed, missing);
}

bool physicalLimitsValid(const ControlInterfaceData& limits) {
    // NaN marks a limit as not given; the mapped and zoom limits are not part of this test.
    return !std::isnan(limits.pan_min) && !std::isnan(limits.pan_max) && !std::isnan(limits.tilt_min) &&
           !std::isnan(limits.tilt_max);
}

// The mapped (first entry) and physical (second entry) pan-tilt limits; false as readSpaces.
bool readPanTiltLimits(const Logger& log, const std::vector<SpaceAnswer>& absPanTilt, ControlInterfaceData& limits,
                       std::string& missing) {
    // Both entries are checked before anything is copied, so an incomplete one leaves limits
    // untouched. Stricter than setRange: an absent first entry, which only warned there, fails
    // here. Entries from the third on are ignored.
    for (std::size_t i = 0; i < absPanTilt.size() && i < 2; ++i) {
        if (!complete(absPanTilt[i])) {
            missing = "spaces->AbsolutePanTiltPositionSpace XRange or YRange";
            return false;
        }
    }
    if (!absPanTilt.empty()) {
        copyLimits(absPanTilt[0], limits.pan_min_mapped, limits.pan_max_mapped, limits.tilt_min_mapped,
                   limits.tilt_max_mapped);
    } else {
        log.warn("Mapper Min Max angle not provided through OnVIF interface.  Using default values");
        log.warn("Using mapped Min,Max pan angles of " + pair(limits.pan_min_mapped, limits.pan_max_mapped));
        log.warn("Using mapped Min,Max tilt angles of " + pair(limits.tilt_min_mapped, limits.tilt_max_mapped));
    }
    // With one entry, say -1..1, the mapped limits come from the camera and the physical ones stay
    // as configured; with two, entry 1, say -180..180, supplies the physical ones.
    if (absPanTilt.size() >= 2) {
        copyLimits(absPanTilt[1], limits.pan_min, limits.pan_max, limits.tilt_min, limits.tilt_max);
        return true;
    }
    log.warn("Physical Min Max angle not provided through Onvif interface.  Using value from default");
    log.warn("Using physical Min,Max pan angles of " + pair(limits.pan_min, limits.pan_max));
    log.warn("Using physical Min,Max tilt angles of " + pair(limits.tilt_min, limits.tilt_max));
    if (!physicalLimitsValid(limits)) {
        log.error("Valid pan or tilt angles not available from either configuration file or Onvif interface. Please "
                  "specify valid angle in configuration for this cameraIn camera section of config file can specify in "
                  "degrees.lower_physical_tilt_limit=XX  upper_physical_tilt_limit=XX lower_physical_pan_limit=XX "
                  "upper_physical_pan_limit=XX");
        // An empty missing with a false result tells readRanges that the reason is already logged
        // and no answer error is to be recorded.
        missing.clear();
        return false;
    }
    return true;
}

void readZoomLimits(const Logger& log, const std::vector<SpaceAnswer>& absZoom, ControlInterfaceData& limits) {
    if (!absZoom.empty() && absZoom.front().present && absZoom.front().x) {
        limits.zoom_min = absZoom.front().x->min;
        limits.zoom_max = absZoom.front().x->max;
        return;
    }
    log.warn("Zoom min max not provided through Onvif interface");
    log.warn("Using Zoom min max mapped of " + pair(limits.zoom_min, limits.zoom_max));
}

}  // namespace

ProfileChoice chooseProfile(const std::vector<std::string>& tokens, const std::string& wanted) {
    // Example with tokens a, b: wanted b gives {b, true}, wanted c gives {a, false}, and an empty
    // wanted gives {a, false} too, so callers tell the last two apart by wanted. No tokens give an
    // empty token.
    ProfileChoice choice{tokens.empty() ? std::string() : tokens.front(), false};
    if (wanted.empty()) {
        return choice;
    }
    for (const std::string& token : tokens) {
        if (token == wanted) {
            return {token, true};
        }
    }
    return choice;
}

std::string genericSpaceUri(const SpacesAnswer& spaces) {
    std::string uri;
    for (const SpaceAnswer& space : spaces.abs_pan_tilt) {
        if (space.present && space.uri.find("PositionGenericSpace") != std::string::npos) {
            // No early exit, so the last matching entry wins; without a match the uri stays empty.
            uri = space.uri;
        }
    }
    return uri;
}

bool needsGenericDefault(const std::string& currentDefault, const std::string& genericUri) {
    return !genericUri.empty() && currentDefault.find("PositionGenericSpace") == std::string::npos;
}

bool readSpaces(const Logger& log, const SpacesAnswer& spaces, ControlOnvif::Spaces& ranges,
                ControlInterfaceData& limits, std::string& missing) {
    // On false, ranges and limits may be partly filled; readRanges then stores neither.
    if (!readSpaceRanges(log, spaces, ranges, missing) ||
        !readPanTiltLimits(log, spaces.abs_pan_tilt, limits, missing)) {
        return false;
    }
    readZoomLimits(log, spaces.abs_zoom, limits);
    log.trace("Using mapped Min,Max pan angles of " + pair(limits.pan_min_mapped, limits.pan_max_mapped));
    log.trace("Using mapped Min,Max tilt angles of " + pair(limits.tilt_min_mapped, limits.tilt_max_mapped));
    log.trace("Using Physical Min,Max pan angles of " + pair(limits.pan_min, limits.pan_max));
    log.trace("Using Physical Min,Max tilt angles of " + pair(limits.tilt_min, limits.tilt_max));
    log.trace("Using Mapped Min Max zoom of " + pair(limits.zoom_min, limits.zoom_max));
    return true;
}

}  // namespace ptz_camera
