#pragma once

// The RCP+ request URLs of the ZUDI driver, with the BICOM messages that address pan, tilt and zoom
// as octet payloads of the command "0x09A5", and the parsing of RCP+ replies.
//
// Threading: a formatter is made on the caller's stack for one command; the static and free
// functions are pure. Failure mode: the parsers report a missing or unusable value as an empty
// result and never throw; the address is inserted as given, so the caller hands in an address
// already checked for a URL (ControlHttp::urlAddress).

#include <string>
#include <vector>

#include <boost/optional.hpp>

#include <camera_ptz/camera/ControlInterface.h>

namespace ptz_camera {

class BicomFormatter {
public:
    explicit BicomFormatter(const std::string& ip) : ip_(ip) {}

    /// Position read: header 80 0006 01D 0 01.
    std::string cmdGetAbsPos();
    /// Zoom-extent read: header 81 0006 012 0 0B.
    std::string cmdGetZoomExtent();
    /// Position write: header 81 0006 01D 0 03 and the position data of target (pan, tilt in
    /// degrees, zoom in camera zoom units). A value outside its field's width widens the field.
    std::string cmdSetAbsPos(const PanTilt& target);
    /// "0x" and the twelve header digits.
    std::string payload() const;

    /// The text between "<str>" and "</str>" after "<result>" after "<rcp>".
    static boost::optional<std::string> parseOsrStrReply(const std::string& reply);
    /// The pieces between blanks that are exactly two hexadecimal digits.
    static std::vector<std::string> parseOctetStrNoThrow(const std::string& text);
    /// high * 256 + low, each read as hexadecimal; empty when either holds no number or overflows.
    static boost::optional<int> twoHexToIntNoThrow(const std::string& high, const std::string& low);
    /// Pan in (-180, 180] (raw pans beyond a turn wrapped until they are), tilt and zoom (camera units) of a BICOM position answer of twelve octets or more.
    static boost::optional<PanTilt> parseBicomPtzReply(const std::string& reply);

    /// The position data of a position write (five fields, twelve hex digits and two fill bytes).
    static std::string positionData(const PanTilt& target);

private:
    std::string bicomUrl() const;

    const std::string& ip_;
    std::string command_ = "0x09A5";
    int flags_ = 0;
    int server_id_ = 6;
    int object_id_ = 29;
    int object_sub_id_ = 0;
    int operation_ = 0;
};

/// The RCP+ string read of command at address.
std::string rcpReadStringUrl(const std::string& ip, const std::string& command);
/// The RCP+ octet read of command at address.
std::string rcpReadOctetUrl(const std::string& ip, const std::string& command);
/// "AABBCCDD..." as C.D.BA (a leading "0" of C dropped); shorter texts unchanged.
std::string formatFirmwareVersion(const std::string& text);
/// The octet text without blanks and without the leading "0" of each pair; a last lone character
/// is kept unless it is "0".
std::string compactOctetText(const std::string& text);

}  // namespace ptz_camera
