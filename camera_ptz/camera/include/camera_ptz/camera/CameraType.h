#pragma once

// The driver type of a PTZ camera: "ONVIF" for the built-in ONVIF driver, otherwise the name of a
// PTZ driver plug-in. A plain value; any thread.

#include <string>

namespace ptz_camera {

class CameraType {
public:
    /// "ONVIF".
    CameraType();
    /// An empty text, or "ONVIF" in any letter case, is held as "ONVIF"; any other text unchanged.
    CameraType(const std::string& name);  // NOLINT(google-explicit-constructor): a type is its text

    const std::string& name() const { return name_; }
    /// Compared ignoring letter case, as every caller compares driver types.
    bool sameAs(const CameraType& other) const;
    bool isOnvif() const;

private:
    std::string name_;
};

/// The type built from the text (an empty text or any letter case of "ONVIF" gives "ONVIF").
CameraType cameraApiTypeFromString(const std::string& text);
/// The type's text, or "ONVIF" when that text is empty.
std::string cameraApiTypeToString(const CameraType& type);

}  // namespace ptz_camera
