/*
 * Linear conversion of pan and tilt between a range in the limits and its mapped counterpart, with
 * angle folding and two text helpers, all free of shared state. The way back folds its results
 * into (-180, 180], so an angle can return as its equivalent a full turn away.
 */
#include <camera_ptz/onvif/OnvifMath.h>

#include <cmath>
#include <cstdio>

namespace ptz_camera {

// Folds into (-180, 180]: 190 becomes -170 and -180 becomes 180, so each direction has one value.
// NaN and infinity come back unchanged.
double normalizeTo180Degrees(double angle) {
    if (!std::isfinite(angle)) {
        return angle;
    }
    double remainder = std::fmod(angle, 360.0);  // (-360, 360), the sign of angle
    if (remainder > 180.0) {
        remainder -= 360.0;
    } else if (remainder <= -180.0) {
        remainder += 360.0;
    }
    return remainder;
}

void scalePanTilt(const ControlInterfaceData& limits, double pan, double tilt, double& mappedPan, double& mappedTilt) {
    const double panSpan = limits.pan_max_mapped - limits.pan_min_mapped;
    // The widths of the unmapped ranges are divisors, so minimum and maximum must differ.
    mappedPan = (pan - limits.pan_min) / (limits.pan_max - limits.pan_min) * panSpan + limits.pan_min_mapped;
    mappedTilt = (tilt - limits.tilt_min) / (limits.tilt_max - limits.tilt_min) *
                     (limits.tilt_max_mapped - limits.tilt_min_mapped) +
                 limits.tilt_min_mapped;
    // Pan wraps by one mapped span, while tilt is clamped. With 0..360 mapped to -1..1, pan 450
    // gives 1.5 and wraps to -0.5, the value of pan 90. Only one span is moved, so pan must lie
    // within one range width of the limits.
    if (mappedPan < limits.pan_min_mapped) {
        mappedPan += panSpan;
    } else if (mappedPan > limits.pan_max_mapped) {
        mappedPan -= panSpan;
    }
    if (mappedTilt < limits.tilt_min_mapped) {
        mappedTilt = limits.tilt_min_mapped;
    } else if (mappedTilt > limits.tilt_max_mapped) {
        mappedTilt = limits.tilt_max_mapped;
    }
}

void unscalePanTilt(const ControlInterfaceData& limits, float mappedPan, float mappedTilt, double& pan, double& tilt) {
    pan = normalizeTo180Degrees((mappedPan - limits.pan_min_mapped) / (limits.pan_max_mapped - limits.pan_min_mapped) *
                                    (limits.pan_max - limits.pan_min) +
                                limits.pan_min);
    tilt = normalizeTo180Degrees((mappedTilt - limits.tilt_min_mapped) /
                                     (limits.tilt_max_mapped - limits.tilt_min_mapped) *
                                     (limits.tilt_max - limits.tilt_min) +
                                 limits.tilt_min);
}

std::string percentEncode(const std::string& text) {
    std::string encoded;
    for (const char c : text) {
        // Unsigned, so that byte 0xC3 prints as %C3; a negative char would widen to an int with
        // more hex digits.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof(escape), "%%%02X", byte);
            encoded += escape;
        }
    }
    return encoded;
}

// Text without the placeholder comes back unchanged. The inserted value is not searched again.
std::string replaceFirst(const std::string& text, const std::string& placeholder, const std::string& value) {
    const auto at = text.find(placeholder);
    if (at == std::string::npos) {
        return text;
    }
    std::string result = text;
    result.replace(at, placeholder.size(), value);
    return result;
}

}  // namespace ptz_camera
