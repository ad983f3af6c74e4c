#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <sensor_manager/InsManager.h>
#include <sensor_manager/LidarManager.h>
#include <ytl/ScopedConnection.h>

namespace varnello {

class SettingsManager;
namespace data_recorder {
class RawDataRecorder;
}

/// The one object through which the system reaches its sensors: checks the sensor names of the
/// "Sensors" settings, loads the LiDAR and INS managers, hands raw-data subscriptions to the
/// manager that knows the name, starts, stops and resets both, and switches the recording of the
/// caller's recorder. No lock and no thread of its own: driven from one thread; packets reach the
/// subscribed callbacks on the sensor clients' threads.
class SensorManager : public LoggedComponent {
public:
    SensorManager();
    ~SensorManager() override;
    SensorManager(const SensorManager&) = delete;
    SensorManager& operator=(const SensorManager&) = delete;

    void setLogger(const Logger& logger) override;
    /// A name problem is reported as "Error: <text>" on standard output (and logged), leaving the
    /// managers unloaded; the managers' own loading errors propagate.
    void loadSettings(const std::shared_ptr<SettingsManager>& settings);
    bool connect(const std::wstring& name, const std::function<void(const client::Packet&)>& callback);
    bool logRawData(std::shared_ptr<data_recorder::RawDataRecorder> recorder, bool stopFlag);
    bool startLogging();
    bool stopLogging();
    bool isLogging() const;
    bool isActiveLogging() const;
    bool isRecordingSetup() const { return recordingSetUp_; }
    bool start();
    void stop();
    void reset();
    std::string version() const;

    LidarManager& lidarManager() { return lidars_; }
    InsManager& insManager() { return ins_; }

private:
    void checkSensorNameUniqueness(SettingsManager& settings);

    LidarManager lidars_;
    InsManager ins_;
    bool settingsLoaded_ = false;
    std::atomic<bool> running_{false};
    std::atomic<bool> recordingSetUp_{false};
    bool stopFlag_ = false;
    std::shared_ptr<data_recorder::RawDataRecorder> recorder_;
    std::shared_ptr<SettingsManager> settings_;
    // After what their slots use.
    ytl::ScopedConnections connections_;
};

}  // namespace varnello
