#pragma once

// The sensor parser: the raw packets of every configured LiDAR in, K7, J9 and XYZI clouds out,
// per sensor name.
//
// Built once from the "Sensors" section (the settings cursor stands at the level that holds it and
// is there again when the constructor returns or throws). Per "Lidar" entry it makes the name's
// three cloud signals and one sensor pipeline, configures the pipeline's K7 stage from the entry,
// and wires the pipeline's outputs to the signals: an entry without "driver" forwards the K7, J9
// and XYZI outputs (three connections); an entry with a driver loads the driver's plug-in, keeps
// the packet parser it makes (which publishes the converter the pipeline takes) and forwards the
// pipeline's converted K7 clouds (one connection). A driver whose plug-in or parser cannot be had
// is warned about; the sensor keeps its signals and pipeline but nothing is wired.
//
// With "synchronizeTimestamps" (default true) every cloud is re-stamped onto the clock on its way
// through: a per-sensor smoothed offset (TimestampListener, weight 0.1) moves the sensor's stamp t
// to its time since the clock's reference time, plus the time offset given at construction (the
// absolute time of the reference time). Without it, clouds keep their stamps.
//
// Threading: the parser starts no thread. A packet fed into getSlot(name) is decoded, re-stamped
// and emitted on the calling thread before the call returns; one sensor is fed from one thread at
// a time, different sensors from different threads. The maps do not change after construction.
// Subscribers' exceptions leave through the slot. Destruction must not overlap a slot call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <localization/CANData.h>
#include <localization/CANSource.h>
#include <localization/INSData.h>
#include <localization/INSSource.h>
#include <logging_manager/LoggedComponent.h>
#include <varnello_client/IO_Client.h>
#include <varnello_client/SensorClouds.h>
#include <varnello_client/SensorPipeline.h>
#include <ytl/Connection.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

namespace varnello {

class Clock;
class SettingsManager;
class TimestampListener;

namespace client {
class Parser;
}  // namespace client

namespace modules {

class SensorParser : public LoggedComponent {
public:
    using K7Cloud = XYZK7ICloud;
    using J9Cloud = XYZJ9ICloud;
    using LidarCloud = XYZICloud;
    using INSData = localization::redesign::INSData;
    using CANData = localization::redesign::CANData;
    using Slot = std::function<void(const client::Packet&)>;

    /// Masks of getSensorNames. All: every kind the parser may know, LiDARs, INS and CAN sources
    /// (and the bit 0x400, which selects none).
    enum class SensorType : std::uint32_t { Lidar = 0x1, INS = 0x100, CAN = 0x200, All = 0x701 };

    /// The packet parsers that the driver plug-ins made, by sensor name; kept alive with the parser
    /// (a pipeline's converter ends with its packet parser).
    struct DriverSensorCollection {
        std::map<std::string, std::shared_ptr<client::Parser>> parsers;
    };

    SensorParser(const std::shared_ptr<Clock>& clock, SettingsManager& settings, std::chrono::nanoseconds timeOffset);
    ~SensorParser() override;
    SensorParser(const SensorParser&) = delete;
    SensorParser& operator=(const SensorParser&) = delete;

    /// Unknown names log and throw std::runtime_error.
    ytl::Connection connectK7(const std::string& name, const std::function<void(K7Cloud)>& callback);
    ytl::Connection connectJ9(const std::string& name, const std::function<void(J9Cloud)>& callback);
    ytl::Connection connectLidar(const std::string& name, const std::function<void(LidarCloud)>& callback);
    ytl::Connection connectINS(const std::string& name, const std::function<void(INSData)>& callback);
    ytl::Connection connectCAN(const std::string& name, const std::function<void(CANData)>& callback);

    /// The input of a sensor; valid while the parser lives. Unknown names log and throw.
    Slot getSlot(const std::string& name);

    /// The LiDAR names (mask Lidar), then INS and CAN names, each in ascending order.
    const std::vector<std::string> getSensorNames(SensorType mask) const;

    /// Whether clouds are re-stamped onto the clock (their stamps are then the time since the
    /// clock's reference time plus the time offset).
    bool synchronizesTimestamps() const { return synchronizeTimestamps_; }

private:
    void setupLidars(SettingsManager& settings);
    /// False when the entry's driver plug-in or its parser cannot be had (warned).
    bool setupDriver(SettingsManager& settings, const std::string& name, const std::string& driver);
    void wire(const std::string& name, bool driver);
    template <class Cloud>
    std::function<void(Cloud)> forwardTo(ytl::Signal<Cloud>& signal, const std::string& name,
                                         bool feedsListener = true);
    std::uint64_t synchronizeTimestamp(const std::string& name, std::uint64_t stamp, bool feedsListener);

    std::shared_ptr<Clock> clock_;
    std::map<std::string, ytl::Signal<K7Cloud>> k7Signals_;
    std::map<std::string, ytl::Signal<J9Cloud>> j9Signals_;
    std::map<std::string, ytl::Signal<LidarCloud>> lidarSignals_;
    std::map<std::string, ytl::Signal<INSData>> insSignals_;
    std::map<std::string, ytl::Signal<CANData>> canSignals_;
    std::map<std::string, SensorPipeline> pipelines_;
    std::map<std::string, localization::redesign::INSSource> insSources_;
    std::map<std::string, localization::redesign::CANSource> canSources_;
    std::unique_ptr<DriverSensorCollection> driverSensors_;
    std::unique_ptr<TimestampListener> timestampListener_;
    bool synchronizeTimestamps_ = true;
    std::chrono::nanoseconds timeOffset_;
    ytl::ScopedConnections connections_;  // last: undone before what the forwarding reaches
};

constexpr SensorParser::SensorType operator&(SensorParser::SensorType a, SensorParser::SensorType b) {
    return static_cast<SensorParser::SensorType>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}

}  // namespace modules
}  // namespace varnello
