#pragma once

// The abstract driver of one pan-tilt-zoom camera: a copy of the camera's configuration, its last
// known position and move states, its device information, the data of its camera model, the last
// state report with the camera-state signal, the followed trackable, the logical-block flag, the
// request time and count, and the slew-to-cue computation (pointCamera) that ends in one of the
// driver's moves.
//
// Threading. state_mutex_ guards started_, active_, the position and the move states; error_mutex_
// guards last_error_ and last_state_text_ and is held by signalLastPtzStatus while it builds and
// emits its report, so the reports of one camera never interleave (lock order: error_mutex_, then
// state_mutex_; a camera-state slot must not call lastError, setLastError or signalLastPtzStatus of
// the emitting camera). config_mutex_ guards config_ and device_info_ and is never held while
// anything else runs: every thread but the PTZ processor's takes copies (configCopy,
// deviceInfoCopy); config() stays for the processor, which serialises the writers with its own
// lock. The process-wide model table and each driver's model record are immutable snapshots
// swapped atomically, so a model record rebuilt while another thread points the camera is never
// read half-written. pointCamera calls of one driver must not overlap (the processor runs them one
// after another).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <camera_ptz/camera/CameraConfig.h>
#include <camera_ptz/camera/PointCameraTask.h>
#include <pellin_types/TrackableID.h>
#include <ytl/Connection.h>
#include <ytl/Signal.h>

namespace ptz_camera {

enum MoveStatus : int { IDLE = 0, MOVING = 1, UNKNOWN = 2 };

/// "IDLE", "MOVING", or "UNKNOWN" for every other value.
std::string moveStatusName(MoveStatus status);

/// Pan and tilt in degrees and zoom; a position, a speed or a step, depending on the operation.
struct PanTilt {
    double pan = 0.0;
    double tilt = 0.0;
    double zoom = 0.0;
};

/// One state report: code -1 before any, 0 OK, otherwise the driver's error code.
class PtzCameraState {
public:
    int code = -1;
    std::string message;
    std::string details;  // the JSON text of the last state report
};

class Processor;
class LogicalBlock;

class ControlInterface {
public:
    struct DeviceInfo {
        std::string manufacturer;
        std::string model;
        std::string firmware_ver;
        std::string hw_id;
        std::string ser_num;
        std::vector<std::string> video_stream_urls;

        /// One compact JSON line: "ip", "device_info" and, with URLs, the array "video_stream_url".
        std::string serializeToJson(const std::string& ip) const;
    };

    /// The optional settings of one camera model (the camera-models file and the camera's custom text).
    struct CameraModelData {
        boost::optional<std::string> activation_url;
        boost::optional<std::pair<double, double>> reported_pan_range;
        boost::optional<std::pair<double, double>> reported_tilt_range;
        boost::optional<double> pan_gain;
        boost::optional<double> tilt_gain;
        boost::optional<double> zoom_gain;
        boost::optional<double> counter_clockwise;  // 1.0 or 0.0
        boost::optional<bool> software_home_position;
        boost::optional<bool> idle_home_pos_enabled;
        boost::optional<std::uint64_t> request_interval;  // milliseconds, at most 60000
        boost::optional<bool> ignore_idle_state;
        boost::optional<bool> continuous_move;
        boost::optional<bool> reverse_rel_pan;
        boost::optional<bool> reverse_rel_tilt;
        boost::optional<bool> no_speed_vector;
        boost::optional<std::string> profile;
    };
    using ModelData = boost::optional<CameraModelData>;
    using ModelTable = std::map<std::string, CameraModelData>;
    using StateReport = std::tuple<ControlInterface*, PtzCameraState>;
    using StateSignal = varnello::ytl::Signal<StateReport>;
    using Done = std::function<void(bool)>;
    using PositionDone = std::function<void(MoveStatus& panTiltStatus, MoveStatus& zoomStatus, const PanTilt& position,
                                            const PanTilt& speed)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    ControlInterface();
    explicit ControlInterface(const CameraConfig& cfg);
    ControlInterface(const ControlInterface&) = delete;
    ControlInterface& operator=(const ControlInterface&) = delete;

    // ---- virtual operations, in slot order ----------------------------------------------------
    virtual ~ControlInterface();
    virtual void setConfig(const CameraConfig& cfg);
    /// Manufacturer, model and firmware of the device information, one blank between each.
    virtual std::string cameraModelName();
    /// A copy taken under the error mutex.
    virtual PtzCameraState lastError();
    virtual bool isStarted();
    virtual bool isActive();
    virtual void setActive(bool active);
    /// The driver's activation up to attempts times, stopping at the first success.
    virtual bool activatePtzCamera(std::size_t attempts, const CameraConfig& cfg);
    virtual bool activatePtzCamera(const CameraConfig& cfg) = 0;
    virtual void ptzInfo(MoveStatus& panTiltStatus, MoveStatus& zoomStatus, PanTilt& position);
    virtual void ptzInfoInvalidate();
    virtual std::size_t requestCount();

protected:
    virtual void internalPointCamera(double pan, double panSpeed, double tilt, double tiltSpeed, double zoom,
                                     double zoomSpeed, const Done& done) = 0;

public:
    virtual void absoluteMove(const PanTilt* position, const PanTilt* speed, const Done& done, bool flag) = 0;
    virtual void relativeMove(const PanTilt* translation, const PanTilt* speed, const Done& done) = 0;
    virtual void geoMove(const PanTilt* target, const PanTilt* speed, const float* areaHeight, const float* areaWidth,
                         const Done& done) = 0;
    virtual void continuousMove(const PanTilt& velocity, const Done& done, boost::optional<int> timeout) = 0;
    virtual void readPosition(const PositionDone& done) = 0;
    virtual void setHomePosition(const Done& done) = 0;
    virtual void gotoHomePosition(const Done& done) = 0;
    virtual void shutDown(bool flag) = 0;

protected:
    /// Store a state report under error_mutex_, then emit a copy outside it when the driver's rule says so.
    virtual void setLastError(int code, const std::string& message, const std::string& details) = 0;
    /// Emits the position report {"ip", "ptz_state": pan, tilt, zoom, both states} with code 0.
    virtual void signalLastPtzStatus();
    /// Stores a state report under error_mutex_ (a non-empty details text replaces the last one) and
    /// returns a copy for the caller to emit outside the lock.
    PtzCameraState storeLastError(int code, const std::string& message, const std::string& details);

public:
    // ---- non-virtual operations ---------------------------------------------------------------
    varnello::ytl::Connection connectToCameraStateUpdate(const std::function<void(StateReport)>& slot);
    std::chrono::system_clock::time_point lastRequestTime() const;
    const std::atomic<bool>& logicalBlock() const { return logical_block_; }
    void setTrackableId(const varnello::pellin::TrackableID& id) { trackable_id_ = id; }
    varnello::pellin::TrackableID trackableId() const { return trackable_id_; }
    void unsetTrackableId() { trackable_id_ = varnello::pellin::TrackableID(0); }
    /// Copies only the pose of cfg.
    void updatePose(const CameraConfig& cfg);
    /// For the PTZ processor, under its own lock, to read: its writes go through setConfig and
    /// updatePose, which take the driver lock that the other threads' copies take.
    CameraConfig& config() { return config_; }
    const CameraConfig& config() const { return config_; }
    /// For every other thread: copies taken under the driver lock.
    CameraConfig configCopy() const;
    DeviceInfo deviceInfoCopy() const;

    // ---- camera-model data --------------------------------------------------------------------
    double panGain() const;
    double tiltGain() const;
    double zoomGain() const;
    bool counterClockWise() const;
    bool ignoreIdleState() const;
    bool isIdleHomePositionEnabled() const;
    std::uint64_t requestIntervalMs() const;
    std::string cameraProfileName() const;
    /// The driver's model record as one immutable snapshot (empty record: no data).
    std::shared_ptr<const ModelData> modelData() const;

    // ---- slew-to-cue --------------------------------------------------------------------------
    /// Turns the target into one move (internalPointCamera or continuousMove, which get done); a
    /// dropped request never calls done. force skips the request interval, the lead and the
    /// redundancy filter.
    void pointCamera(const PellinPointCameraTaskData& target, const Done& done, bool force);
    /// The target's world position in the camera's frame (single precision, widened).
    void transformCoordinates(double x, double y, double z, double& xc, double& yc, double& zc) const;

protected:
    /// With a clock of the test's own: last_point_time_ starts at its reading.
    ControlInterface(const CameraConfig& cfg, Clock clock);

    void setLogicalBlock(bool block) { logical_block_.exchange(block); }
    /// Drivers store what they read of the device here.
    void setDeviceInfo(const DeviceInfo& info);
    void setLastRequestTime(std::chrono::system_clock::time_point time);
    /// Stores a software home position in the configuration, under the driver lock.
    void setSoftwareHome(double pan, double tilt, double zoom);

    /// Adds every model of the parsed camera-models file to the process-wide table; logs failures.
    static void parseCameraModelData(const boost::property_tree::ptree& models);
    /// Rebuilds this driver's model record from its configuration and the table.
    void setCameraModelData();
    static std::shared_ptr<const ModelTable> modelTable();

    friend class Processor;
    // The processor's go-home task holds the block from its request to the camera's answer.
    friend class LogicalBlock;

    CameraConfig config_;
    varnello::pellin::TrackableID trackable_id_{0};
    PtzCameraState last_error_;
    bool started_ = false;
    bool active_ = true;
    StateSignal camera_state_signal_;
    PanTilt ptz_position_{0.0, 0.0, 1.0};
    MoveStatus pan_tilt_status_ = IDLE;
    MoveStatus zoom_status_ = IDLE;
    std::mutex state_mutex_;
    std::condition_variable state_cv_;
    std::mutex error_mutex_;
    std::string last_state_text_;
    std::atomic<std::size_t> request_count_{0};
    std::atomic<bool> logical_block_{false};

private:
    /// The slew-to-cue memory's value before the first accepted request.
    static constexpr double NOTHING_ACCEPTED = std::numeric_limits<double>::max();
    struct PointAngles;
    bool acceptedByInterval(std::chrono::system_clock::time_point now, const ModelData& model) const;
    void applyLead(PointAngles& angles, double panSpeed, double tiltSpeed);

    Clock clock_;
    std::shared_ptr<const ModelData> model_data_;
    DeviceInfo device_info_;
    mutable std::mutex config_mutex_;
    std::atomic<std::chrono::system_clock::rep> last_request_ticks_{0};
    std::chrono::system_clock::time_point last_point_time_;
    double pan_last_;
    double tilt_last_;
    double zoom_last_;
    double target_x_last_;
    double target_y_last_;
    int pan_step_last_ = -1;
};

/// The parsed camera-models file and its text, nesting bounded; throws the JSON reader's error for
/// a file that cannot be read, is above 1 MiB or is no JSON.
struct CameraModelsFile {
    boost::property_tree::ptree tree;
    std::string text;
};
CameraModelsFile readCameraModelsFile(const std::string& path);

}  // namespace ptz_camera
