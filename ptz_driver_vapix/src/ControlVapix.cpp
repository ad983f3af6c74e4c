/*
 * Turns camera operations into VAPIX GET requests and their replies into driver state. Each
 * operation builds a URL, queues it with httpGet and returns; the matching handler runs later with
 * the status and body. An absolute move stores its own target once accepted, while a relative move
 * leaves the new position to be read back from the camera. Replies in key=value form go through
 * parseVapixReply, whose map the position and device handlers read by exact key. Callbacks and
 * reports run without state_mutex_, so they may call the driver again.
 */
#include <ptz_driver_vapix/ControlVapix.h>

#include <cmath>
#include <exception>
#include <sstream>

namespace ptz_camera {
namespace {

const char* const PTZ_CGI = "/axis-cgi/com/ptz.cgi";
const char* const PTZ_CONFIG_CGI = "/axis-cgi/com/ptzconfig.cgi";
// The spelling of these keys, with or without the leading "root.", matches the lookups in
// onDeviceInfo; change both together.
const char* const DEVICE_INFO_QUERY =
    "/axis-cgi/param.cgi?action=list&group=root.Brand.Brand,root.Brand.ProdNbr,root.Properties.Firmware.Version,"
    "Properties.System.SerialNumber,Properties.System.HardwareID";

bool isOk(int status) { return status == 200 || status == 204; }

const char* outcome(bool ok) { return ok ? "Success" : "Failed"; }

// A missing key and an empty value both give an empty string, which onPositionRead relies on to
// make the conversion fail.
std::string valueOf(const std::unordered_map<std::string, std::string>& values, const std::string& key) {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

// "?" or "&" then name=value for each step, in the stream's default format.
std::string moveQuery(const char* pan, const char* tilt, const char* zoom, const PanTilt& p) {
    // The default format writes six significant digits and no trailing zeros: -3.0 goes out as -3,
    // 123.4567 as 123.457, and a zoom of 0.0125 as 12.5.
    std::ostringstream query;
    query << PTZ_CGI << "?" << pan << "=" << p.pan << "&" << tilt << "=" << p.tilt << "&" << zoom << "="
          << ControlVapix::zoomLogicalToHardware(p.zoom);
    return query.str();
}

}  // namespace

ControlVapix::ControlVapix(const CameraConfig& cfg) : ControlHttp(cfg, "PTZ VAPIX", "AXIS") {}

ControlVapix::~ControlVapix() = default;

// text is appended to, not cleared, so the caller passes an empty string to get this reply alone.
// When a key comes twice the later line wins in the map, while text keeps both.
std::unordered_map<std::string, std::string> ControlVapix::parseVapixReply(const std::string& body, std::string& text) {
    std::unordered_map<std::string, std::string> values;
    std::istringstream lines(body);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> pieces;
        std::size_t start = 0;
        while (true) {
            // Each separator ends a piece, so neighbouring ones leave an empty piece between them.
            // "pan==3" gives "pan", "" and "3", hence an empty value; "zoom=1250\r" gives "zoom",
            // "1250" and "".
            const std::size_t end = line.find_first_of("= \r", start);
            pieces.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
        // A line without a separator has one piece and sets no key, but still reaches text.
        if (pieces.size() >= 2) {
            values[pieces[0]] = pieces[1];
        }
        for (const std::string& piece : pieces) {
            text += piece + " ";
        }
    }
    return values;
}

void ControlVapix::absoluteMove(const PanTilt* position, const PanTilt*, const Done& done, bool) {
    // A null target ends here without a request, and done is not called.
    if (position == nullptr) {
        return;
    }
    if (!isFinite(*position)) {
        logger.warnStream() << ip() << " ABSMOVE target is not finite, not sent";
        return;
    }
    // The answer comes after this method has returned, when the caller's object may be gone
    // (internalPointCamera passes a local), so the handler gets a copy.
    const PanTilt target = *position;
    httpGet(cameraUrl(moveQuery("pan", "tilt", "zoom", target)),
            [this, target, done](int status, const std::string& body) { onAbsoluteMove(status, body, target, done); });
}

void ControlVapix::onAbsoluteMove(int status, const std::string& body, const PanTilt& target, const Done& done) {
    const bool ok = isOk(status);
    // Runs before the state changes and outside the lock. A callback that asks for the position
    // still gets the one from before this move.
    if (done) {
        done(ok);
    }
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        setAxes(MOVING);
        if (ok) {
            ptz_position_ = target;  // a refused move leaves the last known position
        }
    }
    // Sent between the two locked steps: the axes are MOVING and an accepted target is already
    // stored. The change to UNKNOWN below sends no report of its own.
    signalLastPtzStatus();
    if (ok) {
        logger.debugStream() << ip() << " ABSMOVE [" << status << "] " << body;
        const std::lock_guard<std::mutex> lock(state_mutex_);
        setAxes(UNKNOWN);
    }
}

void ControlVapix::relativeMove(const PanTilt* delta, const PanTilt*, const Done& done) {
    if (delta == nullptr) {
        return;
    }
    if (!isFinite(*delta)) {
        logger.warnStream() << ip() << " RELMOVE step is not finite, not sent";
        return;
    }
    httpGet(cameraUrl(moveQuery("rpan", "rtilt", "rzoom", *delta)),
            [this, done](int status, const std::string& body) { onRelativeMove(status, body, done); });
}

void ControlVapix::onRelativeMove(int status, const std::string& body, const Done& done) {
    const bool ok = isOk(status);
    if (ok) {
        logger.debugStream() << ip() << " RELMOVE [" << status << "] " << body;
    }
    // Only the step is known here, not where the camera ends up, so no position is stored as in
    // onAbsoluteMove; the base has it read back after a success.
    relativeMoveAnswered(ok, done);
}

void ControlVapix::readPosition(const PositionDone& done) {
    httpGet(cameraUrl(std::string(PTZ_CGI) + "?query=position"),
            [this, done](int status, const std::string& body) { onPositionRead(status, body, done); });
}

void ControlVapix::onPositionRead(int status, const std::string& body, const PositionDone& done) {
    guardPositionReply(body, [&] {
        std::string text;
        const auto values = parseVapixReply(body, text);
        logger.debugStream() << ip() << " POSITION [" << status << "] " << text;
        // All three converted before any is stored: one reading, or none.
        const float pan = std::stof(valueOf(values, "pan"));
        // stof throws on an empty or non-numeric string, so a missing key leaves the lambda before
        // storeReadPosition. The guard logs the parse error, and neither the stored position nor
        // done is touched.
        const float tilt = std::stof(valueOf(values, "tilt"));
        // Back from camera steps to logical units: 1250 becomes 1.25.
        const float zoom = std::stof(valueOf(values, "zoom")) / 1000.0f;
        storeReadPosition(PanTilt{pan, tilt, zoom}, done);
    });
}

void ControlVapix::readDeviceInfo() {
    httpGet(cameraUrl(DEVICE_INFO_QUERY), [this](int status, const std::string& body) { onDeviceInfo(status, body); });
}

void ControlVapix::onDeviceInfo(int status, const std::string& body) {
    // Stricter than isOk: a 204 carries no body, and parsing it would blank the five fields below.
    if (status != 200) {
        return;
    }
    std::string text;
    const auto values = parseVapixReply(body, text);
    logger.debugStream() << ip() << " Dev.Info [" << status << "] " << text;
    // Starting from a copy keeps the fields not set here. The five that are set become empty when
    // the reply lacks their key.
    DeviceInfo info = deviceInfoCopy();
    info.manufacturer = valueOf(values, "root.Brand.Brand");
    info.model = valueOf(values, "root.Brand.ProdNbr");
    info.hw_id = valueOf(values, "Properties.System.HardwareID");
    info.ser_num = valueOf(values, "Properties.System.SerialNumber");
    info.firmware_ver = valueOf(values, "root.Properties.Firmware.Version");
    setDeviceInfo(info);
    // Must stay qualified: a plain call would reach this class's override, which sends the same
    // query again after every answer.
    ControlHttp::readDeviceInfo();
}

void ControlVapix::setHomePosition(const Done& done) {
    // The time-out request follows the preset's answer, so the two never cross on the camera.
    httpGet(cameraUrl(std::string(PTZ_CONFIG_CGI) + "?setserverpresetname=PellinPreset&home=yes"),
            [this, done](int status, const std::string&) {
                const bool presetOk = isOk(status);
                logger.debugStream() << ip() << " SetHomePosition [" << status << "] " << outcome(presetOk);
                // Sent even when the preset was refused. presetOk travels along by value, so done
                // reports both results together, once.
                httpGet(cameraUrl(std::string(PTZ_CONFIG_CGI) + "?home_timeout=-1"),
                        [this, done, presetOk](int second, const std::string&) {
                            const bool timeoutOk = isOk(second);
                            logger.debugStream()
                                << ip() << " HomeTimeout(-1) [" << second << "] " << outcome(timeoutOk);
                            if (done) {
                                done(presetOk && timeoutOk);
                            }
                        });
            });
}

void ControlVapix::gotoHomePosition(const Done& done) {
    httpGet(cameraUrl(std::string(PTZ_CGI) + "?gotoserverpresetname=PellinPreset&move=home"),
            [this, done](int status, const std::string&) {
                const bool ok = isOk(status);
                if (done) {
                    done(ok);
                }
                logger.debugStream() << ip() << " GotoHomePosition " << outcome(ok);
            });
}

// Speeds are dropped, as absoluteMove ignores them too. A non-finite pan, tilt or zoom is refused
// there.
void ControlVapix::internalPointCamera(double pan, double, double tilt, double, double zoom, double, const Done& done) {
    const PanTilt target{pan, tilt, zoom};
    absoluteMove(&target, nullptr, done, false);
}

}  // namespace ptz_camera
