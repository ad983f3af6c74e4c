/*
 * Holds a camera type name, with empty text and any letter case of "ONVIF" stored in one spelling,
 * while other names keep theirs.
 */
#include <camera_ptz/camera/CameraType.h>

#include <boost/algorithm/string/predicate.hpp>

namespace ptz_camera {

namespace {
const std::string ONVIF_TYPE = "ONVIF";
}  // namespace

CameraType::CameraType() : name_(ONVIF_TYPE) {}

CameraType::CameraType(const std::string& name)
    : name_(name.empty() || boost::algorithm::iequals(name, ONVIF_TYPE) ? ONVIF_TYPE : name) {}

bool CameraType::sameAs(const CameraType& other) const { return boost::algorithm::iequals(name_, other.name_); }

// An exact comparison is enough because the constructors already turned "onvif" into "ONVIF".
bool CameraType::isOnvif() const { return name_ == ONVIF_TYPE; }

CameraType cameraApiTypeFromString(const std::string& text) { return CameraType(text); }

std::string cameraApiTypeToString(const CameraType& type) { return type.name().empty() ? ONVIF_TYPE : type.name(); }

}  // namespace ptz_camera
