/*
 * Drives the camera by turning moves into position-write URLs and handling the answers in
 * callbacks. Moves are bounded by boundedTarget, formatted by BicomFormatter and queued with
 * httpGet; the matching on... handler later updates the shared position and axis states under
 * state_mutex_. Stored positions use camera zoom units, while absolute targets and the software
 * home use units that zoom_correction_ multiplies, so a conversion belongs wherever the two meet.
 * Device information is read as a chain in which one answer triggers the next request.
 */
#include <ptz_driver_zudi/ControlZudi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

#include <ptz_driver_zudi/BicomFormatter.h>

namespace ptz_camera {
namespace {

constexpr double MAX_ZOOM_UNITS = 655.0;  // the zoom field's four hex digits hold 655 whole units
// Camera zoom units for a relative zoom delta of 1.
constexpr double RELATIVE_ZOOM_STEP = 40.0;

// One read of the device-information chain: the RCP+ command and where its value goes.
struct DeviceStep {
    // Texts are requested with P_STRING, or with P_OCTET when octet is set; store converts the
    // value and writes one field of info.
    const char* command;
    bool octet;
    void (*store)(ControlInterface::DeviceInfo& info, const std::string& value);
};

// Array order is request order, and the last entry is the one after which the information is
// published.
const std::array<DeviceStep, 4> DEVICE_STEPS{{
    {"0x0AEA", false, [](ControlInterface::DeviceInfo& info, const std::string& v) { info.model = v; }},
    {"0x002E", false, [](ControlInterface::DeviceInfo& info, const std::string& v) { info.hw_id = v; }},
    {"0x002F", false,
     [](ControlInterface::DeviceInfo& info, const std::string& v) { info.firmware_ver = formatFirmwareVersion(v); }},
    {"0x0AE7", true,
     [](ControlInterface::DeviceInfo& info, const std::string& v) { info.ser_num = compactOctetText(v); }},
}};

}  // namespace

ControlZudi::ControlZudi(const CameraConfig& cfg) : ControlHttp(cfg, "PTZ ZUDI", "BOSCH") {}

ControlZudi::~ControlZudi() = default;

PanTilt ControlZudi::boundedTarget(const PanTilt& target) {
    PanTilt bounded = target;
    // fmod keeps the sign and leaves less than one turn, so a single correction is enough: 370
    // gives 10, -190 gives 170, and -180 becomes 180. Callers must reject non-finite targets
    // first, because neither fmod nor clamp removes a NaN.
    bounded.pan = std::fmod(target.pan, 360.0);
    if (bounded.pan > 180.0) {
        bounded.pan -= 360.0;
    } else if (bounded.pan <= -180.0) {
        bounded.pan += 360.0;
    }
    bounded.tilt = std::clamp(target.tilt, -90.0, 90.0);
    // 655 units are raw 65500, FFDC; 656 would be 65600 and need a fifth digit.
    bounded.zoom = std::clamp(target.zoom, 0.0, MAX_ZOOM_UNITS);
    return bounded;
}

void ControlZudi::absoluteMove(const PanTilt* position, const PanTilt*, const Done& done, bool) {
    // Neither a null position nor a refused target calls done.
    if (position == nullptr) {
        return;
    }
    try {
        // Scaling comes before the finite check and the bounds, so both apply to the value that is
        // sent. With a correction of 20, a zoom of 1.5 becomes 30 camera units.
        const PanTilt requested{position->pan, position->tilt, zoom_correction_.load() * position->zoom};
        if (!isFinite(requested)) {
            logger.warnStream() << "ABS MOVE FAILED target is not finite";
            return;
        }
        const PanTilt target = boundedTarget(requested);
        // BicomFormatter keeps a reference to this string, so it must outlive the formatter.
        const std::string address = urlAddress();
        const std::string url = BicomFormatter(address).cmdSetAbsPos(target);
        logger.debugStream() << ip() << " ABS POSITION MOVE INPUT PTZ: pan == " << target.pan
                             << " tilt == " << target.tilt << " zoom == " << target.zoom;
        httpGet(url, [this, done](int status, const std::string& body) { onPositionWrite(status, body, done); });
    } catch (const std::exception& e) {
        logger.warnStream() << "ABS MOVE FAILED " << e.what();
    } catch (...) {
        logger.warnStream() << "ABS MOVE FAILED (unknown exception)";
    }
}

void ControlZudi::onPositionWrite(int status, const std::string& body, const Done& done) {
    const bool ok = status == 200;
    // Called before the lock is taken, since state_mutex_ is not recursive and a callback may use
    // the driver again. At this point ptz_position_ still holds the position from before this
    // answer.
    if (done) {
        done(ok);
    }
    boost::optional<PanTilt> position;
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        setAxes(MOVING);
        position = BicomFormatter::parseBicomPtzReply(body);
        if (!position) {
            logger.debugStream() << ip() << " ABS POSITION MOVE " << (ok ? "OK" : "FAILED") << " HAS NO PTZ REPLY";
            return;
        }
        logger.debugStream() << ip() << " ABS POSITION MOVE " << (ok ? "OK" : "FAILED")
                             << " CURRENT PTZ: " << position->pan << " tilt == " << position->tilt
                             << " zoom == " << position->zoom;
        ptz_position_ = *position;
    }
    // Sent after the lock is released and while the axes are still MOVING; a successful write sets
    // them to UNKNOWN afterwards, under a second lock.
    signalLastPtzStatus();
    if (ok) {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        setAxes(UNKNOWN);
    }
}

void ControlZudi::relativeMove(const PanTilt* delta, const PanTilt*, const Done& done) {
    if (delta == nullptr) {
        return;
    }
    PanTilt current;
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        // Copied under the lock and used without it. Moves requested before ptz_position_ is
        // updated start from the same position.
        current = ptz_position_;
    }
    // The stored zoom is already in camera units, so no zoom correction applies: 30 with a delta
    // of 0.5 gives 50. A pan of 170 plus 20 gives 190, which boundedTarget turns into -170.
    const PanTilt target{current.pan + delta->pan, current.tilt + delta->tilt,
                         current.zoom + RELATIVE_ZOOM_STEP * delta->zoom};
    if (!isFinite(target)) {
        logger.warnStream() << ip() << " RELATIVE MOVE target is not finite";
        return;
    }
    const std::string address = urlAddress();
    httpGet(BicomFormatter(address).cmdSetAbsPos(boundedTarget(target)),
            [this, done](int status, const std::string&) { onRelativeMove(status, done); });
}

void ControlZudi::onRelativeMove(int status, const Done& done) { relativeMoveAnswered(status == 200, done); }

void ControlZudi::readPosition(const PositionDone& done) {
    const std::string address = urlAddress();
    httpGet(BicomFormatter(address).cmdGetAbsPos(),
            [this, done](int, const std::string& body) { onPositionRead(body, done); });
}

void ControlZudi::onPositionRead(const std::string& body, const PositionDone& done) {
    guardPositionReply(body, [&] {
        const boost::optional<PanTilt> position = BicomFormatter::parseBicomPtzReply(body);
        if (!position) {
            {
                // The inner block releases the lock before the warning is logged. done is not
                // called on this path.
                const std::lock_guard<std::mutex> lock(state_mutex_);
                setAxes(UNKNOWN);
            }
            logger.warnStream() << ip() << " POSITION [no data]";
            return;
        }
        logger.debugStream() << ip() << " POSITION pan == " << position->pan << " tilt == " << position->tilt
                             << " zoom == " << position->zoom;
        storeReadPosition(*position, done);
    });
}

void ControlZudi::setHomePosition(const Done& done) {
    PanTilt current;
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        current = ptz_position_;
    }
    // Undoes the scaling absoluteMove will apply on the way back: 30 units at a correction of 20
    // are stored as 1.5. The divisor is never 0, because it starts at 100 and onZoomExtent rejects
    // an extent of 0.
    setSoftwareHome(current.pan, current.tilt, current.zoom / zoom_correction_.load());
    if (done) {
        done(true);
    }
}

void ControlZudi::gotoHomePosition(const Done& done) {
    // The local shared_ptr keeps the model data alive while softwareHome refers into it.
    const std::shared_ptr<const ModelData> model = modelData();
    if (!isStarted() || !model || !*model) {
        return;
    }
    const boost::optional<bool>& softwareHome = (*model)->software_home_position;
    // Three cases: an unset value and false are refused with different warnings, and true goes on.
    // No refusal calls done.
    if (!softwareHome) {
        logger.warnStream() << "UNAVAILABLE: USE SOFTWARE HOME POSITION";
        return;
    }
    if (!*softwareHome) {
        logger.warnStream() << "SET HOME POSITION FIRST";
        return;
    }
    const CameraConfig cfg = configCopy();
    const PanTilt home{cfg.control.home_pan, cfg.control.home_tilt, cfg.control.home_zoom};
    // Passing the address of a local is fine: absoluteMove copies the values before it queues the
    // request.
    absoluteMove(
        &home, nullptr,
        [this, done](bool ok) {
            if (ok) {
                logger.debugStream() << ip() << " GotoHomePosition [SW] SUCCESS";
            } else {
                logger.warnStream() << ip() << " GotoHomePosition [SW] FAILED";
            }
            if (done) {
                done(ok);
            }
        },
        false);
}

void ControlZudi::internalPointCamera(double pan, double, double tilt, double, double zoom, double, const Done& done) {
    const PanTilt target{pan, tilt, zoom};
    // The speeds are ignored, and zoom is scaled by the correction like any absolute target.
    absoluteMove(&target, nullptr, done, false);
}

void ControlZudi::readDeviceInfo() {
    const std::string address = urlAddress();
    httpGet(BicomFormatter(address).cmdGetZoomExtent(),
            [this](int status, const std::string& body) { onZoomExtent(status, body); });
    // The chain does not wait for the zoom extent, and a failed extent read does not stop it.
    sendDeviceStep(0);
}

void ControlZudi::onZoomExtent(int status, const std::string& body) {
    if (status != 200) {
        return;
    }
    const boost::optional<std::string> value = BicomFormatter::parseOsrStrReply(body);
    if (!value) {
        return;
    }
    const std::vector<std::string> octets = BicomFormatter::parseOctetStrNoThrow(*value);
    const boost::optional<int> extent =
        octets.size() < 8 ? boost::none : BicomFormatter::twoHexToIntNoThrow(octets[6], octets[7]);
    if (!extent || *extent == 0) {
        // Too short, unconvertible or 0: a correction of 0 would give no finite home zoom.
        logger.errorStream() << "Cannot use focal length value " << *value;
        return;
    }
    zoom_correction_.store(static_cast<float>(*extent) / 100.0f);
    logger.debugStream() << "zoom_correction_ = " << zoom_correction_.load();
}

void ControlZudi::sendDeviceStep(std::size_t step) {
    // Not range-checked here: step is 0 from readDeviceInfo, or the successor of a step that was
    // not the last.
    const DeviceStep& read = DEVICE_STEPS[step];
    const std::string address = urlAddress();
    const std::string url =
        read.octet ? rcpReadOctetUrl(address, read.command) : rcpReadStringUrl(address, read.command);
    httpGet(url, [this, step](int status, const std::string& body) { onDeviceStep(step, status, body); });
}

void ControlZudi::onDeviceStep(std::size_t step, int status, const std::string& body) {
    // The range test must precede the use of step as an index below. A failed status ends the
    // chain without publishing.
    if (status != 200 || step >= DEVICE_STEPS.size()) {
        return;
    }
    const boost::optional<std::string> value = BicomFormatter::parseOsrStrReply(body);
    const bool last = step + 1 == DEVICE_STEPS.size();
    if (value) {
        DeviceInfo info = deviceInfoCopy();
        DEVICE_STEPS[step].store(info, *value);
        setDeviceInfo(info);
    } else if (!last) {
        return;
    }
    if (last) {
        // The qualified call reaches the base version; an unqualified one would run this class's
        // override and start the chain again.
        ControlHttp::readDeviceInfo();
    } else {
        sendDeviceStep(step + 1);
    }
}

}  // namespace ptz_camera
