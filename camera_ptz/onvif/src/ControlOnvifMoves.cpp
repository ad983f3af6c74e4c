// The ONVIF driver's moves, status read and home-position operations: each converts the system's
// degrees and speeds into the camera's spaces, builds one asynchronous request under the state
// mutex, and hands it to the dispatcher after releasing it. Outcomes arrive on the worker.

#include <camera_ptz/onvif/ControlOnvif.h>

#include <algorithm>
#include <limits>
#include <sstream>

#include <camera_ptz/onvif/Dispatcher.h>
#include <camera_ptz/onvif/OnvifMath.h>

#include "PtzRequests.h"
#include "SoapSupport.h"

namespace ptz_camera {

namespace {

// Divisor that turns a pan or tilt speed into a share of the camera's speed range in relativeMove:
// 6.28 gives the whole width, 3.14 half of it.
constexpr float TWO_PI = 6.2831855F;

float clampTo(float value, const ControlOnvif::Range<float>& range) {
    return std::min(std::max(value, range.min), range.max);
}

float width(const ControlOnvif::Range<float>& range) { return range.max - range.min; }

// A turn in degrees into the camera's relative space (span degrees across the range).
float toRelative(double degrees, double span, const ControlOnvif::Range<float>& range) {
    // The inner division gives degrees per camera unit. With a range of -1 to 1 and a span of 360
    // that is 180, so a turn of 90 becomes 0.5. With 0 to 1 it is 360, so 90 becomes 0.25 and the
    // middle lifts it to 0.75. A range of zero width divides to infinity, which makes the quotient
    // 0 and returns the middle.
    const double quotient = normalizeTo180Degrees(degrees) / (span / (range.max - range.min));
    const float middle = (range.min + range.max) * 0.5F;
    return static_cast<float>(quotient + middle);
}

}  // namespace

// Common path of the operations here. build runs at once on the calling thread, so it may capture
// the caller's arguments by reference; handler runs later and must own what it captures. If the
// plugins are not ready or build returns null, nothing is sent and handler is not called.
template <class Build, class Handler>
void ControlOnvif::startOperation(Build build, Handler handler) {
    if (!ensurePlugins()) {
        return;
    }
    std::shared_ptr<SoapRequestResponse> request;
    {
        // build reads the proxy, the spaces and the profile token under this lock. The mutex is
        // not recursive, so whatever build calls, configCopy() included, must not take
        // state_mutex_ itself.
        const std::lock_guard<std::mutex> lock(state_mutex_);
        request = build();
    }
    if (!request) {
        return;
    }
    // The token is renewed right before each send.
    request->on_request_ = [this](soap* context) { updateSecurityToken(context); };
    // Both callbacks are in place before the start, because the answer may come before pinAndStart
    // returns. The dispatcher reports a failed send through response() on the calling thread,
    // which is one more reason to have released state_mutex_ by now.
    request->on_response_ = guarded(std::move(handler));
    pinAndStart(request);
}

// Wraps a handler so that it runs only while the driver is alive. The handlers capture a bare
// this, so the flag has to be tested before they are entered. The wrapper holds its own reference
// to the liveness record, which stays usable even when the driver is gone.
template <class Handler>
auto ControlOnvif::guarded(Handler handler) {
    return [life = liveness_, handler](bool ok, SoapRequestResponse& request) {
        // Held for the whole handler, so alive cannot be changed by another thread that takes this
        // mutex. It is recursive because a callback may re-enter code that locks it on the same
        // thread.
        const std::lock_guard<std::recursive_mutex> lock(life->mutex);
        if (life->alive) {
            handler(ok, request, *life);
        }
    };
}

// Shared ending of the moves and home commands: a success clears the last error, so an earlier
// failure does not linger, and a failure stores the request's state and text.
void ControlOnvif::recordOutcome(bool ok, const SoapRequestResponse& request, const std::string& success,
                                 const std::string& failure) {
    if (ok) {
        getLogger().debug(success);
        setLastError(0, "", "");
    } else {
        getLogger().warn(failure);
        setLastErrorAsync(request.state(), request.errorText(), "");
    }
}

// Gives the request an owner while it waits for its answer. The dispatcher watches it through a
// weak pointer, so without the entry in pinned_requests_ it would be destroyed once startOperation
// returns.
void ControlOnvif::pinAndStart(const std::shared_ptr<AsyncRequest>& request) {
    std::shared_ptr<AsyncRequest> oldest;
    {
        const std::lock_guard<std::mutex> lock(pinned_mutex_);
        pinned_requests_.push_back(request);
        // The newest request is added first, so the list reaches MAX_REQUESTS + 1 for a moment and
        // then loses its front. A request dropped here while still waiting, with no other owner,
        // gets no response: the dispatcher finds its weak pointer expired and returns.
        if (pinned_requests_.size() > MAX_REQUESTS) {
            oldest = std::move(pinned_requests_.front());
            pinned_requests_.pop_front();
        }
    }
    oldest.reset();  // outside the lock: its destructor may close its connection
    std::shared_ptr<Dispatcher> dispatcher;
    {
        // Copies the pointer under the lock and uses it outside. startRequest sends on this thread
        // and can block on a slow camera, which must not hold up others that need the state. The
        // copy also keeps the dispatcher alive during the call.
        const std::lock_guard<std::mutex> lock(state_mutex_);
        dispatcher = dispatcher_;
    }
    if (dispatcher) {
        dispatcher->startRequest(request);
    }
}

// With moving set, both axes are marked MOVING; without it the statuses stay as they were. Callers
// must not hold state_mutex_, which is taken here and again while signalling.
void ControlOnvif::storePosition(const PanTilt& position, bool moving) {
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        ptz_position_ = position;
        if (moving) {
            pan_tilt_status_ = MOVING;
            zoom_status_ = MOVING;
        }
    }
    signalLastPtzStatus();
}

// With scale set, pan and tilt are degrees and are converted through the configured limits;
// without it they are already in camera units, as internalPointCamera passes them. Zoom is sent
// unchanged either way. A null position returns without calling done.
void ControlOnvif::absoluteMove(const PanTilt* position, const PanTilt* speed, const Done& done, bool scale) {
    if (position == nullptr) {
        return;
    }
    startOperation(
        [&]() -> std::shared_ptr<SoapRequestResponse> {
            if (!ptz_proxy_) {
                return nullptr;
            }
            double x = position->pan;
            double y = position->tilt;
            if (scale) {
                // Qualified to pick the namespace function that takes the limits as an argument,
                // whatever the class itself declares under this name.
                ptz_camera::scalePanTilt(configCopy().control, position->pan, position->tilt, x, y);
            }
            SpeedRecord sent;
            // The largest double in speed->pan means "no speed given", the same as a null pointer;
            // the request then gets no speed record.
            const bool withSpeed = speed != nullptr && speed->pan != std::numeric_limits<double>::max();
            if (withSpeed) {
                sent.set(spaces_.abs_pan.max, spaces_.abs_tilt.max, boost::none);
            }
            return std::make_shared<AbsoluteMoveRequest>(ptz_proxy_, getLogger(), profile_token_, static_cast<float>(x),
                                                         static_cast<float>(y), static_cast<float>(position->zoom),
                                                         withSpeed ? &sent : nullptr);
        },
        [this, done](bool ok, SoapRequestResponse& r, Liveness&) {
            recordOutcome(ok, r, " AbsoluteMoveRequest SUCCESS", " AbsoluteMoveRequest FAILED");
            if (done) {
                done(ok);
            }
        });
}

void ControlOnvif::relativeMove(const PanTilt* translation, const PanTilt* speed, const Done& done) {
    if (translation == nullptr) {
        return;
    }
    startOperation(
        [&]() -> std::shared_ptr<SoapRequestResponse> {
            if (!ptz_proxy_) {
                return nullptr;
            }
            const ControlInterfaceData limits = configCopy().control;
            auto x = static_cast<float>(panGain() * toRelative(translation->pan, 360.0, spaces_.rel_pan));
            auto y = static_cast<float>(tiltGain() * toRelative(translation->tilt, 180.0, spaces_.rel_tilt));
            // Limits configured in reverse order mean that the axis runs the other way. With
            // pan_min 180 and pan_max -180, a computed 0.5 is sent as -0.5.
            if (limits.pan_min > limits.pan_max) {
                x = -x;
            }
            if (limits.tilt_min > limits.tilt_max) {
                y = -y;
            }
            const auto z = static_cast<float>(zoomGain() * translation->zoom);
            // Without a speed from the caller the move uses the top of each speed range.
            float sx = spaces_.pan_speed.max;
            float sy = spaces_.tilt_speed.max;
            float sz = spaces_.zoom_speed.max;
            if (speed != nullptr) {
                // The speed counts as a share of a full turn in radians. With a range of 0 to 1, a
                // pan speed of 1.57 gives 1.57 / 6.28 = 0.25, and anything above 6.28 is held at
                // 1.
                sx = clampTo(spaces_.pan_speed.min + static_cast<float>(speed->pan) / TWO_PI * width(spaces_.pan_speed),
                             spaces_.pan_speed);
                sy = clampTo(spaces_.tilt_speed.min +
                                 width(spaces_.tilt_speed) * static_cast<float>(speed->tilt) / TWO_PI,
                             spaces_.tilt_speed);
                // Zoom speed is already a share from 0 to 1, so it is not divided by TWO_PI: 0.5
                // in a range of 0 to 1 stays 0.5.
                sz = clampTo(spaces_.zoom_speed.min + width(spaces_.zoom_speed) * static_cast<float>(speed->zoom),
                             spaces_.zoom_speed);
            }
            std::ostringstream line;
            line << logTimePrefix() << "RelativeMove: translation[" << translation->pan << " : " << translation->tilt
                 << "] Pan rng: " << spaces_.rel_pan.min << " : " << spaces_.rel_pan.max << " val: " << x
                 << " Tilt rng: " << spaces_.rel_tilt.min << " : " << spaces_.rel_tilt.max << " val: " << y
                 << " Zoom rng: " << spaces_.rel_zoom.min << " : " << spaces_.rel_zoom.max << " val: x=" << z;
            getLogger().debug(line.str());
            return std::make_shared<RelativeMoveRequest>(ptz_proxy_, getLogger(), profile_token_, x, y, z, sx, sy, sz);
        },
        [this, done](bool ok, SoapRequestResponse& r, Liveness& life) {
            if (done) {
                done(ok);
            }
            // done is caller code and may have ended the driver, so liveness is tested again
            // before this is used. The guard's own test was made before done ran.
            if (life.alive) {
                recordOutcome(ok, r, " RelativeMoveRequest SUCCESS", " RelativeMoveRequest FAILED");
            }
        });
}

void ControlOnvif::geoMove(const PanTilt* target, const PanTilt* speed, const float* areaHeight, const float* areaWidth,
                           const Done& done) {
    if (target == nullptr) {
        return;
    }
    startOperation(
        [&]() -> std::shared_ptr<SoapRequestResponse> {
            if (!ptz_proxy_) {
                return nullptr;
            }
            SpeedRecord sent;
            if (speed != nullptr) {
                const auto& pt = spaces_.pan_speed;
                const auto& zs = spaces_.zoom_speed;
                // Here the speeds are plain shares of the range, not radians as in relativeMove:
                // 0.5 in a range of 0 to 1 gives 0.5.
                sent.set(clampTo(pt.min + width(pt) * static_cast<float>(speed->pan), pt),
                         clampTo(pt.min + width(pt) * static_cast<float>(speed->tilt), pt),
                         clampTo(zs.min + width(zs) * static_cast<float>(speed->zoom), zs));
            }
            // The target's pan and tilt go out as given, in double precision, without the scaling
            // that the other moves apply.
            return std::make_shared<GeoMoveRequest>(ptz_proxy_, getLogger(), profile_token_, target->pan, target->tilt,
                                                    speed != nullptr ? &sent : nullptr, areaHeight, areaWidth);
        },
        [this, done](bool ok, SoapRequestResponse& r, Liveness& life) {
            if (done) {
                done(ok);
            }
            if (life.alive) {
                recordOutcome(ok, r, " GeoMoveRequest SUCCESS", " GeoMoveRequest FAILED");
            }
        });
}

void ControlOnvif::continuousMove(const PanTilt& velocity, const Done& done, boost::optional<int> timeoutMs) {
    startOperation(
        [&]() -> std::shared_ptr<SoapRequestResponse> {
            if (!ptz_proxy_) {
                return nullptr;
            }
            const float x = toRelative(velocity.pan, 360.0, spaces_.rel_pan);
            const float y = toRelative(velocity.tilt, 180.0, spaces_.rel_tilt);
            std::ostringstream line;
            line << logTimePrefix() << "ContinuousMove: velocity[" << velocity.pan << " : " << velocity.tilt
                 << "] zoom:" << velocity.zoom;
            getLogger().debug(line.str());
            return std::make_shared<ContinuousMoveRequest>(ptz_proxy_, getLogger(), profile_token_, x, y,
                                                           static_cast<float>(velocity.zoom), timeoutMs);
        },
        [this, done](bool ok, SoapRequestResponse& r, Liveness& life) {
            if (done) {
                done(ok);
            }
            if (!life.alive) {
                return;
            }
            recordOutcome(ok, r, " ContinuousMoveRequest SUCCESS", " ContinuousMoveRequest FAILED");
            if (ok) {
                // The camera turns: both axes move; where it is stays what was last read.
                PanTilt position;
                {
                    // Copied in a scope of its own, because storePosition locks the same mutex and
                    // would otherwise deadlock.
                    const std::lock_guard<std::mutex> lock(state_mutex_);
                    position = ptz_position_;
                }
                storePosition(position, true);
            }
        });
}

// Refreshes the stored position and move statuses from the camera. done is called only after an
// answer that holds a pan-tilt position; the two failure paths log and return.
void ControlOnvif::readPosition(const PositionDone& done) {
    startOperation(
        [&]() -> std::shared_ptr<SoapRequestResponse> {
            if (!ptz_proxy_) {
                return nullptr;
            }
            return std::make_shared<GetPtzStatusRequest>(ptz_proxy_, getLogger(), profile_token_);
        },
        [this, done](bool ok, SoapRequestResponse& r, Liveness&) {
            const std::string ip = configCopy().ip;
            if (!ok) {
                getLogger().warn(logTimePrefix() + " GetPtzStatusRequest [" + ip + "] FAILED");
                setLastErrorAsync(r.state(), r.errorText(), "");
                return;
            }
            // The cast relies on the build step above creating a GetPtzStatusRequest; change the
            // two together.
            const StatusAnswer& answer = static_cast<GetPtzStatusRequest&>(r).answer();
            if (!answer.has_pan_tilt) {
                getLogger().error(logTimePrefix() + ip + " GetPtzStatusRequest FAILED due to Position == NULL");
                return;
            }
            PanTilt position;
            MoveStatus panTilt = UNKNOWN;
            MoveStatus zoom = UNKNOWN;
            {
                // One lock covers reading the old zoom and writing position and both statuses, so
                // readers under the mutex see values from a single answer.
                const std::lock_guard<std::mutex> lock(state_mutex_);
                unscalePanTilt(configCopy().control, answer.x, answer.y, position.pan, position.tilt);
                // A PanTilt without Zoom keeps the last zoom.
                position.zoom = answer.zoom ? static_cast<double>(*answer.zoom) : ptz_position_.zoom;
                // A direct cast, so the numbering in the answer has to match MoveStatus. An absent
                // status becomes UNKNOWN.
                panTilt = answer.pan_tilt_move ? static_cast<MoveStatus>(*answer.pan_tilt_move) : UNKNOWN;
                zoom = answer.zoom_move ? static_cast<MoveStatus>(*answer.zoom_move) : UNKNOWN;
                ptz_position_ = position;
                pan_tilt_status_ = panTilt;
                zoom_status_ = zoom;
            }
            // Signalled and called back with copies, outside the state mutex (signalLastPtzStatus takes
            // the error mutex first, then the state mutex).
            signalLastPtzStatus();
            std::ostringstream line;
            line << logTimePrefix() << " GetPtzStatusRequest SUCCESS  PanTilt status " << moveStatusName(panTilt)
                 << " Zoom status " << moveStatusName(zoom) << " Pan:" << position.pan << " deg "
                 << " Tilt:" << position.tilt << " deg "
                 << " Zoom:" << position.zoom;
            getLogger().debug(line.str());
            if (done) {
                done(panTilt, zoom, position, PanTilt{});
            }
        });
}

void ControlOnvif::setHomePosition(const Done& done) {
    startOperation(
        [&]() -> std::shared_ptr<SoapRequestResponse> {
            if (!media_proxy_) {
                return nullptr;
            }
            return std::make_shared<SetHomePositionRequest>(media_proxy_, getLogger(), profile_token_);
        },
        [this, done](bool ok, SoapRequestResponse& r, Liveness&) {
            CameraConfig cfg = configCopy();
            recordOutcome(ok, r, "[" + cfg.ip + "] SetHomePosition SUCCESS", "[" + cfg.ip + "] SetHomePosition FAILED");
            PanTilt position;
            {
                // The home position is the last one stored by a read or a completed move; the
                // camera is not asked again here.
                const std::lock_guard<std::mutex> lock(state_mutex_);
                position = ptz_position_;
            }
            // Read afresh just before the change, so that setConfig writes back the current
            // settings with the three home values replaced, not the copy taken at the top.
            cfg = configCopy();
            cfg.control.home_pan = position.pan;
            cfg.control.home_tilt = position.tilt;
            cfg.control.home_zoom = position.zoom;
            setConfig(cfg);
            if (done) {
                std::ostringstream line;
                line << "[" << cfg.ip << "] Storing home pos Pan: " << position.pan << " Tilt: " << position.tilt
                     << " Zoom:" << position.zoom;
                getLogger().debug(line.str());
                done(ok);
            }
        });
}

void ControlOnvif::gotoHomePosition(const Done& done) {
    if (!isStarted()) {
        if (done) {
            done(false);  // a stopped driver answers, so its caller does not wait for nothing
        }
        return;
    }
    const auto model = modelData();
    // The software path needs model data that is present and has the flag set; a missing flag
    // counts as false.
    const bool software = model && *model && (*model)->software_home_position.value_or(false);
    if (software) {
        const CameraConfig cfg = configCopy();
        // this-> is required: the local variable is already in scope in its own initialiser and
        // hides the method.
        const Spaces spaces = this->spaces();
        // Captured by value, so that the callback can log without touching the driver.
        const Logger log = getLogger();
        internalPointCamera(cfg.control.home_pan, width(spaces.pan_speed) / 2.0F, cfg.control.home_tilt,
                            width(spaces.tilt_speed) / 2.0F, cfg.control.home_zoom, width(spaces.zoom_speed) / 2.0F,
                            [log, done](bool ok) {
                                if (ok) {
                                    log.debug(logTimePrefix() + " GotoHomePosition [SW] SUCCESS");
                                } else {
                                    log.warn(logTimePrefix() + " GotoHomePosition [SW] FAILED");
                                }
                                if (done) {
                                    done(ok);
                                }
                            });
        return;
    }
    // Without model data too: the camera's own home command.
    startOperation(
        [&]() -> std::shared_ptr<SoapRequestResponse> {
            if (!media_proxy_) {
                return nullptr;
            }
            return std::make_shared<GotoHomePositionRequest>(media_proxy_, getLogger(), profile_token_);
        },
        [this, done](bool ok, SoapRequestResponse& r, Liveness&) {
            recordOutcome(ok, r, logTimePrefix() + " GotoHomePosition SUCCESS",
                          logTimePrefix() + " GotoHomePosition FAILED");
            if (done) {
                done(ok);
            }
        });
}

// Converts degrees and a zoom share into camera units itself, then calls absoluteMove with scaling
// off so that they are not converted twice.
void ControlOnvif::internalPointCamera(double pan, double panSpeed, double tilt, double tiltSpeed, double zoom,
                                       double zoomSpeed, const Done& done) {
    const Spaces spaces = this->spaces();
    const float panLow = width(spaces.pan_speed) / 2.0F;
    const float tiltLow = width(spaces.tilt_speed) / 2.0F;
    // Keeps the pan speed between half the width of the range and its maximum. For 0 to 1, a speed
    // of 0.2 is raised to 0.5 and 2 is cut to 1.
    const double clampedPan = std::min<double>(std::max<double>(panSpeed, panLow), spaces.pan_speed.max);
    const double clampedTilt = std::min<double>(std::max<double>(tiltSpeed, tiltLow), spaces.tilt_speed.max);
    double scaledPan = 0.0;
    double scaledTilt = 0.0;
    scalePanTilt(pan, tilt, scaledPan, scaledTilt);
    // zoom is a share of the absolute range: 0.25 in a range of 0 to 1 gives 0.25, and values
    // beyond the ends are held there.
    const float scaledZoom =
        clampTo(spaces.abs_zoom.min + width(spaces.abs_zoom) * static_cast<float>(zoom), spaces.abs_zoom);
    std::ostringstream line;
    line << "internalPointCamera PAN:" << pan << " TILT:" << tilt << " ZOOM:" << zoom << " PAN Scaled:" << scaledPan
         << " TILT Scaled:" << scaledTilt << " ZOOM Scaled:" << scaledZoom;
    getLogger().debug(line.str());
    const auto model = modelData();
    const bool noSpeed = model && *model && (*model)->no_speed_vector.value_or(false);
    const PanTilt target{scaledPan, scaledTilt, scaledZoom};
    const PanTilt speed{clampedPan, clampedTilt, zoomSpeed};
    // Keeps the unscaled values for storePosition, since the stored pan and tilt are in degrees,
    // as readPosition also writes them.
    const PanTilt commanded{pan, tilt, zoom};
    // Passing addresses of locals works because absoluteMove reads them while building the
    // request, before it returns.
    absoluteMove(
        &target, noSpeed ? nullptr : &speed,
        [this, done, commanded](bool ok) {
            // Only a target the camera took becomes the position.
            if (ok) {
                storePosition(commanded, false);
            }
            if (done) {
                done(ok);
            }
        },
        false);
}

}  // namespace ptz_camera
