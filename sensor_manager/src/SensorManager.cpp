/*
 * Joins the LiDAR and INS managers behind one interface and ties them to a shared raw data
 * recorder. loadSettings must succeed before start does anything, and logRawData must succeed
 * before startLogging or stopLogging reach the recorder. Three flags carry this state: settings
 * loaded, recording set up and running. reset clears them, so settings and recorder have to be
 * given again afterwards.
 */
#include <sensor_manager/SensorManager.h>

#include <iostream>
#include <set>
#include <stdexcept>

#include <data_recorder/RawDataRecorder.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <settings_manager/Utf8.h>

namespace varnello {

namespace {

const char* const kRecordingNotSetUp =
    "Cannot start recording, raw data recorder not initialized. Call logRawData(...) before calling startRecording()";

void addUniqueSensorName(SettingsManager& settings, std::set<std::string>& names) {
    // insert reports false in second when the name is in the set already, so one call both tests
    // and records it.
    if (!names.insert(settings.get<std::string>("name")).second) {
        throw std::runtime_error("Names in sensor settings must be unique.");
    }
}

}  // namespace

SensorManager::SensorManager() : LoggedComponent("SensorMgr") {}

SensorManager::~SensorManager() {
    if (running_) {
        stop();
    }
}

void SensorManager::setLogger(const Logger& logger) {
    LoggedComponent::setLogger(logger);
    lidars_.setLogger(logger.getSubLogger("LidarMgr"));
    ins_.setLogger(logger.getSubLogger("INSMgr"));
}

void SensorManager::checkSensorNameUniqueness(SettingsManager& settings) {
    const utils::SettingsPathManager sensors(settings, "Sensors");
    if (settings.exists("Count") || settings.exists("Sensor0")) {
        throw std::runtime_error(kOldSensorLayoutMessage);
    }
    // One set serves the three lists and CAN, so a camera may not share a name with a LiDAR
    // either. Names are what connect uses to find a sensor.
    std::set<std::string> names;
    for (const char* list : {"Lidar", "Ins", "Camera"}) {
        const int count = settings.getChildCount(list);
        for (int i = 0; i < count; ++i) {
            const utils::SettingsPathManager element(settings, list, i);
            addUniqueSensorName(settings, names);
        }
    }
    if (settings.exists("CAN")) {
        const utils::SettingsPathManager can(settings, "CAN");
        addUniqueSensorName(settings, names);
    }
}

void SensorManager::loadSettings(const std::shared_ptr<SettingsManager>& settings) {
    settings_ = settings;
    try {
        checkSensorNameUniqueness(*settings);
    } catch (const std::exception& error) {
        // Standard output is where the operator of a console start looks; the log keeps it too.
        std::cout << "Error: " << error.what() << std::endl;
        // The error is reported here and not passed on; the sensor managers are not given the
        // rejected settings.
        getLogger().errorStream() << "Error: " << error.what();
        return;
    }
    lidars_.loadSettings(settings);
    ins_.loadSettings(settings);
    settingsLoaded_ = true;
}

bool SensorManager::connect(const std::wstring& name, const std::function<void(const client::Packet&)>& callback) {
    // The INS manager is asked only when no LiDAR took the name. The error line is written when
    // both refuse.
    if (lidars_.connect(name, callback) || ins_.connect(name, callback)) {
        return true;
    }
    getLogger().errorStream() << toUtf8(name, InvalidCharacters::Replace)
                              << " is not an available client. Cannot connect.";
    return false;
}

bool SensorManager::logRawData(std::shared_ptr<data_recorder::RawDataRecorder> recorder, bool stopFlag) {
    // The former recorder is replaced before the check, so passing null also drops it, and
    // startLogging then refuses.
    recorder_ = std::move(recorder);
    stopFlag_ = stopFlag;
    if (!recorder_) {
        getLogger().error("Cannot log raw data, raw data recorder not initialized");
        return false;
    }
    // Runs when the recorder signals the start of logging, so the settings are written with the
    // recording and not at set-up. The callback captures this; reset disconnects it.
    connections_.push_back(recorder_->connectStartLogging([this] {
        if (settings_ && recorder_) {
            recorder_->writeSettings(settings_);
        }
    }));
    // A refusal by the LiDAR manager leaves the INS manager unasked. Either refusal keeps
    // recording from being set up, although recorder_ stays set.
    recordingSetUp_ = lidars_.logRawData(recorder_) && ins_.logRawData(recorder_);
    if (!recordingSetUp_) {
        getLogger().error("Cannot start recording, setup failed\n");
    }
    return recordingSetUp_;
}

bool SensorManager::startLogging() {
    if (!recordingSetUp_ || !recorder_) {
        getLogger().error(kRecordingNotSetUp);
        return false;
    }
    if (recorder_->isActiveLogging()) {
        getLogger().warn("Attempted to start recording when recording already in progress");
        return false;
    }
    recorder_->startLogging();
    return true;
}

bool SensorManager::stopLogging() {
    // An empty recorder after a set-up is refused like no set-up at all, never dereferenced.
    if (!recordingSetUp_ || !recorder_) {
        getLogger().error(kRecordingNotSetUp);
        return false;
    }
    if (!recorder_->isActiveLogging()) {
        getLogger().warn("Attempted to stop recording when recording not in progress");
        return false;
    }
    recorder_->stopLogging(stopFlag_);
    return true;
}

bool SensorManager::isLogging() const { return recorder_ && recorder_->isLogging(); }

bool SensorManager::isActiveLogging() const { return recorder_ && recorder_->isActiveLogging(); }

bool SensorManager::start() {
    if (!settingsLoaded_) {
        return false;
    }
    // Set before the sensors start, so that after a failed LiDAR start the destructor or reset
    // still calls stop on both managers.
    running_ = true;
    if (!lidars_.start()) {
        return false;
    }
    ins_.start();
    return true;
}

void SensorManager::stop() {
    running_ = false;
    // The recording is ended while the sensors still run; they are stopped after it.
    if (recorder_ && recorder_->isLogging()) {
        stopLogging();
    }
    lidars_.stop();
    ins_.stop();
}

void SensorManager::reset() {
    if (running_) {
        stop();
    }
    // Disconnected before the managers are reset, so a later start of the recorder no longer calls
    // back into this object.
    connections_.disconnectAll();
    lidars_.reset();
    ins_.reset();
    settingsLoaded_ = false;
    // The managers have dropped the recorder: recording is no longer set up.
    recordingSetUp_ = false;
}

std::string SensorManager::version() const { return "varnello_sensor_manager 1.0.0"; }

}  // namespace varnello
