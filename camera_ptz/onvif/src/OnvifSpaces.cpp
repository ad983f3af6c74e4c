#include "OnvifSpaces.h"

#include <cmath>
#include <sstream>
#include <vector>

#include <logging_manager/Logger.h>

namespace ptz_camera {

namespace {

using FloatRange = ControlOnvif::Range<float>;

template <class Space>
bool setRange(const Logger& log, const std::string& name, const std::vector<Space*>& spaces, std::size_t index,
              tt__FloatRange* Space::*axis, const char* title, FloatRange& range, std::string& missing) {
    if (index >= spaces.size() || spaces[index] == nullptr) {
        std::ostringstream text;
        text << name << "[" << index << "] " << title << " range not available";
        log.warn(text.str());
        return true;
    }
    const tt__FloatRange* read = spaces[index]->*axis;
    if (read == nullptr) {
        missing = name + (title[0] == 'P' ? " XRange" : " YRange");
        return false;
    }
    range = {read->Min, read->Max};
    std::ostringstream text;
    text << title << " range " << name << " = [" << range.min << ", " << range.max << "]";
    log.debug(text.str());
    return true;
}

template <class Space>
bool setXRange(const Logger& log, const std::string& name, const std::vector<Space*>& spaces, std::size_t index,
               FloatRange& range, std::string& missing) {
    return setRange(log, name, spaces, index, &Space::XRange, "Pan", range, missing);
}

bool setYRange(const Logger& log, const std::string& name, const std::vector<tt__Space2DDescription*>& spaces,
               std::size_t index, FloatRange& range, std::string& missing) {
    return setRange(log, name, spaces, index, &tt__Space2DDescription::YRange, "Tilt", range, missing);
}

std::string pair(double a, double b) {
    std::ostringstream text;
    text << a << "," << b;
    return text.str();
}

// An entry used for limits needs both ranges (a one-dimensional one its XRange).
bool complete(const tt__Space2DDescription* space) {
    return space != nullptr && space->XRange != nullptr && space->YRange != nullptr;
}

// A complete entry's two ranges as limits (floats widened).
void copyLimits(const tt__Space2DDescription& space, double& xMin, double& xMax, double& yMin, double& yMax) {
    xMin = space.XRange->Min;
    xMax = space.XRange->Max;
    yMin = space.YRange->Min;
    yMax = space.YRange->Max;
}

}  // namespace

std::string genericSpaceUri(const tt__PTZConfigurationOptions* options) {
    std::string uri;
    if (options == nullptr || options->Spaces == nullptr) {
        return uri;
    }
    for (const tt__Space2DDescription* space : options->Spaces->AbsolutePanTiltPositionSpace) {
        if (space != nullptr && space->URI.find("PositionGenericSpace") != std::string::npos) {
            uri = space->URI;
        }
    }
    return uri;
}

bool readSpaces(const Logger& log, const tt__PTZSpaces& spaces, ControlOnvif::Spaces& ranges,
                ControlInterfaceData& limits, std::string& missing) {
    const auto& absPanTilt = spaces.AbsolutePanTiltPositionSpace;
    const auto& absZoom = spaces.AbsoluteZoomPositionSpace;
    const auto& relPanTilt = spaces.RelativePanTiltTranslationSpace;
    const bool read =
        setXRange(log, "spaces->AbsolutePanTiltPositionSpace", absPanTilt, 0, ranges.abs_pan, missing) &&
        setYRange(log, "spaces->AbsolutePanTiltPositionSpace", absPanTilt, 0, ranges.abs_tilt, missing) &&
        setXRange(log, "spaces->AbsoluteZoomPositionSpace", absZoom, 0, ranges.abs_zoom, missing) &&
        setXRange(log, "spaces->RelativePanTiltTranslationSpace", relPanTilt, 0, ranges.rel_pan, missing) &&
        setYRange(log, "spaces->RelativePanTiltTranslationSpace", relPanTilt, 0, ranges.rel_tilt, missing) &&
        setXRange(log, "spaces->RelativeZoomTranslationSpace", spaces.RelativeZoomTranslationSpace, 0, ranges.rel_zoom,
                  missing) &&
        setXRange(log, "spaces->PanTiltSpeedSpace", spaces.PanTiltSpeedSpace, 0, ranges.pan_speed, missing) &&
        setXRange(log, "spaces->PanTiltSpeedSpace", spaces.PanTiltSpeedSpace, 0, ranges.tilt_speed, missing) &&
        setXRange(log, "spaces->ZoomSpeedSpace", spaces.ZoomSpeedSpace, 0, ranges.zoom_speed, missing);
    if (!read) {
        return false;
    }
    for (std::size_t i = 0; i < absPanTilt.size() && i < 2; ++i) {
        if (!complete(absPanTilt[i])) {
            missing = "spaces->AbsolutePanTiltPositionSpace XRange or YRange";
            return false;
        }
    }
    if (!absPanTilt.empty()) {
        copyLimits(*absPanTilt[0], limits.pan_min_mapped, limits.pan_max_mapped, limits.tilt_min_mapped,
                   limits.tilt_max_mapped);
    } else {
        log.warn("Mapper Min Max angle not provided through OnVIF interface.  Using default values");
        log.warn("Using mapped Min,Max pan angles of " + pair(limits.pan_min_mapped, limits.pan_max_mapped));
        log.warn("Using mapped Min,Max tilt angles of " + pair(limits.tilt_min_mapped, limits.tilt_max_mapped));
    }
    if (absPanTilt.size() >= 2) {
        copyLimits(*absPanTilt[1], limits.pan_min, limits.pan_max, limits.tilt_min, limits.tilt_max);
    } else {
        log.warn("Physical Min Max angle not provided through Onvif interface.  Using value from default");
        log.warn("Using physical Min,Max pan angles of " + pair(limits.pan_min, limits.pan_max));
        log.warn("Using physical Min,Max tilt angles of " + pair(limits.tilt_min, limits.tilt_max));
        if (std::isnan(limits.pan_min) || std::isnan(limits.pan_max) || std::isnan(limits.tilt_min) ||
            std::isnan(limits.tilt_max)) {
            log.error(
                "Valid pan or tilt angles not available from either configuration file or Onvif interface. Please "
                "specify valid angle in configuration for this cameraIn camera section of config file can specify in "
                "degrees.lower_physical_tilt_limit=XX  upper_physical_tilt_limit=XX lower_physical_pan_limit=XX "
                "upper_physical_pan_limit=XX");
            missing.clear();
            return false;
        }
    }
    if (!absZoom.empty()) {
        limits.zoom_min = absZoom[0]->XRange->Min;
        limits.zoom_max = absZoom[0]->XRange->Max;
    } else {
        log.warn("Zoom min max not provided through Onvif interface");
        log.warn("Using Zoom min max mapped of " + pair(limits.zoom_min, limits.zoom_max));
    }
    log.trace("Using mapped Min,Max pan angles of " + pair(limits.pan_min_mapped, limits.pan_max_mapped));
    log.trace("Using mapped Min,Max tilt angles of " + pair(limits.tilt_min_mapped, limits.tilt_max_mapped));
    log.trace("Using Physical Min,Max pan angles of " + pair(limits.pan_min, limits.pan_max));
    log.trace("Using Physical Min,Max tilt angles of " + pair(limits.tilt_min, limits.tilt_max));
    log.trace("Using Mapped Min Max zoom of " + pair(limits.zoom_min, limits.zoom_max));
    return true;
}

}  // namespace ptz_camera
