/*
 * Turns gSOAP's space descriptions into plain SpaceAnswer records. The two functions that look for
 * a URI or read ranges convert through spacesAnswer first and then call the overload that works on
 * those records, so no selection logic depends on the generated types here.
 */
#include "OnvifSpaces.h"

#include <vector>

namespace ptz_camera {

namespace {

// Keeps a missing range distinguishable from a range of 0 to 0.
std::optional<ControlOnvif::Range<float>> rangeOf(const tt__FloatRange* range) {
    if (range == nullptr) {
        return std::nullopt;
    }
    return ControlOnvif::Range<float>{range->Min, range->Max};
}

// A null entry becomes a record flagged false instead of being dropped, so the list keeps its
// length and order.
SpaceAnswer answerOf(const tt__Space2DDescription* space) {
    if (space == nullptr) {
        return SpaceAnswer{false, {}, {}, {}};
    }
    return SpaceAnswer{true, space->URI, rangeOf(space->XRange), rangeOf(space->YRange)};
}

SpaceAnswer answerOf(const tt__Space1DDescription* space) {
    if (space == nullptr) {
        return SpaceAnswer{false, {}, {}, {}};
    }
    return SpaceAnswer{true, space->URI, rangeOf(space->XRange), std::nullopt};
}

// The element type picks the answerOf overload: two-dimensional spaces may carry a Y range,
// one-dimensional ones never do.
template <class Space>
std::vector<SpaceAnswer> answersOf(const std::vector<Space*>& spaces) {
    std::vector<SpaceAnswer> answers;
    answers.reserve(spaces.size());
    for (const Space* space : spaces) {
        answers.push_back(answerOf(space));
    }
    return answers;
}

}  // namespace

SpacesAnswer spacesAnswer(const tt__PTZSpaces& spaces) {
    SpacesAnswer answer;
    answer.abs_pan_tilt = answersOf(spaces.AbsolutePanTiltPositionSpace);
    answer.abs_zoom = answersOf(spaces.AbsoluteZoomPositionSpace);
    answer.rel_pan_tilt = answersOf(spaces.RelativePanTiltTranslationSpace);
    answer.rel_zoom = answersOf(spaces.RelativeZoomTranslationSpace);
    answer.pan_tilt_speed = answersOf(spaces.PanTiltSpeedSpace);
    answer.zoom_speed = answersOf(spaces.ZoomSpeedSpace);
    return answer;
}

std::string genericSpaceUri(const tt__PTZConfigurationOptions* options) {
    // Both pointers can be null, so they are checked in this order before the dereference below.
    if (options == nullptr || options->Spaces == nullptr) {
        return {};
    }
    return genericSpaceUri(spacesAnswer(*options->Spaces));
}

bool readSpaces(const Logger& log, const tt__PTZSpaces& spaces, ControlOnvif::Spaces& ranges,
                ControlInterfaceData& limits, std::string& missing) {
    return readSpaces(log, spacesAnswer(spaces), ranges, limits, missing);
}

}  // namespace ptz_camera
