/*
 * Builds one pipeline per configured lidar and connects it to signals that callers subscribe to by
 * sensor name. A raw packet enters through the function from getSlot, runs through the pipeline,
 * and the resulting cloud reaches a forwarding callback that emits it on the signal of that
 * sensor. With synchronization on, the callback first rewrites the cloud's stamp using the shared
 * clock and the timestamp listener. The constructor creates the lidar signals and pipelines, so
 * callers can connect and fetch lidar slots as soon as it returns.
 */
#include <sensor_pipeline/SensorParser.h>

#include <stdexcept>
#include <utility>

#include <clock/Clock.h>
#include <clock/TimestampListener.h>
#include <plugin_manager/PluginManager.h>
#include <sensor_manager/LidarSettings.h>
#include <sensor_manager/SensorPipelineK7Settings.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <varnello_client/IO_Sensor_Client_Plugin.h>

namespace varnello {
namespace modules {

namespace {

constexpr int DEFAULT_DRIVER_PORT = 2368;
constexpr double TIMESTAMP_WEIGHT = 0.1;

// An unknown name is logged and thrown, so a misspelt sensor shows up when connecting and not as a
// subscriber that stays silent. For kind "K7" and name "front" the text reads "Cannot connect K7
// 'front' to parser, no K7 with this name was initialized".
template <class Map, class Callback>
ytl::Connection connectByName(const Logger& logger, Map& signals, const std::string& kind, const std::string& name,
                              const Callback& callback) {
    const auto found = signals.find(name);
    if (found == signals.end()) {
        const std::string text =
            "Cannot connect " + kind + " '" + name + "' to parser, no " + kind + " with this name was initialized";
        logger.errorStream() << text;
        throw std::runtime_error(text);
    }
    return found->second.connect(callback);
}

template <class Map>
void appendKeys(const Map& map, std::vector<std::string>& names) {
    for (const auto& entry : map) {
        names.push_back(entry.first);
    }
}

}  // namespace

SensorParser::SensorParser(const std::shared_ptr<Clock>& clock, SettingsManager& settings,
                           std::chrono::nanoseconds timeOffset)
    : LoggedComponent("SensorParser"), clock_(clock), driverSensors_(std::make_unique<DriverSensorCollection>()),
      timeOffset_(timeOffset) {
    // Checked first because the constructor dereferences the clock further down.
    if (!clock_) {
        throw std::runtime_error("Sensor parser requires a clock");
    }
    if (settings.exists("Time")) {
        logger.warnStream() << "<Time> settings section is no longer used. Set <synchronizeTimestamps> to true or "
                               "false inside the <Sensors> section.";
    }
    // "Time" is looked up before this path is entered, the remaining keys inside "Sensors". The
    // path stays in force during setupLidars, which relies on it to find the "Lidar" elements.
    const utils::SettingsPathManager sensors(settings, "Sensors");
    if (settings.exists("Count") || settings.exists("Sensor0")) {
        throw std::runtime_error(kOldSensorLayoutMessage);
    }
    synchronizeTimestamps_ = settings.get<bool>("synchronizeTimestamps", true);
    // The listener exists only with synchronization on. forwardTo tests the same flag before it
    // hands out a callback that uses the listener, so the flag must not change after construction.
    if (synchronizeTimestamps_) {
        timestampListener_ = std::make_unique<TimestampListener>(clock_, TIMESTAMP_WEIGHT);
    }
    // The offset subtracted here is also added to each converted stamp in synchronizeTimestamp, so
    // the two places have to be changed together.
    clock_->setEpoch(Clock::INITIAL_EPOCH, clock_->getReferenceTime() - timeOffset_);
    setupLidars(settings);
}

// The connected callbacks hold raw pointers to this object and its signals, so they are cut off
// before the members are destroyed.
SensorParser::~SensorParser() { connections_.disconnectAll(); }

void SensorParser::setupLidars(SettingsManager& settings) {
    // The path of one element ends with its pass, so the count is again read directly under
    // "Sensors".
    for (int i = 0; i < settings.getChildCount("Lidar"); ++i) {
        const utils::SettingsPathManager lidar(settings, "Lidar", i);
        const std::string name = settings.get<std::string>("name");
        // The signals and the pipeline are created before the driver is tried. A sensor whose
        // driver fails thus keeps its name for connecting, getSlot and getSensorNames.
        k7Signals_.try_emplace(name);
        j9Signals_.try_emplace(name);
        lidarSignals_.try_emplace(name);
        // The first name is the map key; the second name and the flag are the arguments that build
        // the pipeline in place.
        SensorPipeline& pipeline = pipelines_.try_emplace(name, name, true).first->second;
        SensorPipelineK7Settings(settings).configure(pipeline.k7());
        const std::string driver = settings.get<std::string>("driver", "");
        // A failed driver leaves only this sensor unwired; the loop goes on with the next lidar.
        // Without a driver setting, setupDriver is not called at all.
        if (!driver.empty() && !setupDriver(settings, name, driver)) {
            continue;
        }
        wire(name, !driver.empty());
    }
}

bool SensorParser::setupDriver(SettingsManager& settings, const std::string& name, const std::string& driver) {
    client::IO_Sensor_Client_Params params;
    // "host" wins over "ip"; with neither present the host is empty.
    params.host = settings.get<std::string>("host", settings.get<std::string>("ip", ""));
    params.name = name;
    params.port = settings.get<int>("port", DEFAULT_DRIVER_PORT);
    params.queueLimit = 10;
    params.connectTimeout = 60000;
    client::IO_Sensor_Client_Plugin* plugin = PluginManager::instance().getPlugin<client::IO_Sensor_Client_Plugin>(
        PluginManager::deployedLibDir(), ".*sensor_client_driver.*", "LIDAR", driver, "PLUGIN_");
    // A plugin or parser that cannot be had is a warning and a false result, not an exception, so
    // one sensor does not stop the construction.
    if (plugin == nullptr) {
        logger.warnStream() << "Unable to access plugin for " << driver;
        return false;
    }
    std::shared_ptr<client::Parser> parser = plugin->createParser(params);
    if (!parser) {
        logger.warnStream() << "Unable to create parser for " << driver;
        return false;
    }
    // Kept by sensor name: two entries of one host (two names on a multicast group) each keep the
    // parser whose converter their pipeline holds.
    driverSensors_->parsers[name] = std::move(parser);
    return true;
}

void SensorParser::wire(const std::string& name, bool driver) {
    SensorPipeline& pipeline = pipelines_.at(name);
    // With a driver, only the K7 signal is fed, from the pipeline's own output. Without one, the
    // K7 and J9 stages and the XYZI output each feed their signal.
    if (driver) {
        connections_.add(pipeline.connectXYZK7I(forwardTo(k7Signals_.at(name), name)));
        return;
    }
    connections_.add(pipeline.k7().connectXYZK7I(forwardTo(k7Signals_.at(name), name)));
    connections_.add(pipeline.j9().connectXYZJ9I(forwardTo(j9Signals_.at(name), name)));
    connections_.add(pipeline.connectXYZI(forwardTo(lidarSignals_.at(name), name, false)));
}

// The forwarding callback holds the signal it feeds (the maps never change after construction),
// so a cloud costs no look-up; the cloud is moved into the emission.
//
// The XYZI cloud of a frame follows that frame's K7 or J9 cloud out of the pipeline and carries the
// same stamp: it is moved by the offset that the K7 or J9 cloud has just updated, without feeding
// the listener a second time (which would smooth twice per frame and stamp the two clouds apart).
template <class Cloud>
std::function<void(Cloud)> SensorParser::forwardTo(ytl::Signal<Cloud>& signal, const std::string& name,
                                                   bool feedsListener) {
    ytl::Signal<Cloud>* target = &signal;
    // The choice is made once at wiring, not per cloud. Without synchronization the stamp passes
    // through unchanged.
    if (!synchronizeTimestamps_) {
        return [target](Cloud cloud) { (*target)(std::move(cloud)); };
    }
    return [this, target, name, feedsListener](Cloud cloud) {
        // This refers to the stamp inside the cloud, so the assignment changes the cloud itself
        // and has to come before the move.
        ytl::TimeStamp& stamp = static_cast<ytl::TimeStamp&>(cloud.getMeta());
        stamp = ytl::TimeStamp(synchronizeTimestamp(name, stamp.value, feedsListener));
        (*target)(std::move(cloud));
    };
}

std::uint64_t SensorParser::synchronizeTimestamp(const std::string& name, std::uint64_t stamp, bool feedsListener) {
    // An XYZI cloud normally skips the listener, but one that arrives while the sensor has no
    // epoch must feed it, as the conversion below works with the clock's state for that name.
    if (feedsListener || !clock_->epochIsSet(name)) {
        timestampListener_->slot(name, static_cast<std::int64_t>(stamp));
    }
    const std::chrono::nanoseconds sinceReference =
        clock_->durationSinceReferenceTime(name, std::chrono::nanoseconds(static_cast<std::int64_t>(stamp)));
    // Both terms are nanoseconds: 5,000,000,000 since the reference and an offset of 1,000,000,000
    // give a stamp of 6,000,000,000.
    return static_cast<std::uint64_t>((sinceReference + timeOffset_).count());
}

ytl::Connection SensorParser::connectK7(const std::string& name, const std::function<void(K7Cloud)>& callback) {
    return connectByName(logger, k7Signals_, "K7", name, callback);
}

ytl::Connection SensorParser::connectJ9(const std::string& name, const std::function<void(J9Cloud)>& callback) {
    return connectByName(logger, j9Signals_, "J9", name, callback);
}

ytl::Connection SensorParser::connectLidar(const std::string& name, const std::function<void(LidarCloud)>& callback) {
    return connectByName(logger, lidarSignals_, "Lidar", name, callback);
}

ytl::Connection SensorParser::connectINS(const std::string& name, const std::function<void(INSData)>& callback) {
    return connectByName(logger, insSignals_, "INS", name, callback);
}

ytl::Connection SensorParser::connectCAN(const std::string& name, const std::function<void(CANData)>& callback) {
    return connectByName(logger, canSignals_, "CAN", name, callback);
}

// Pipelines are searched first, then INS and CAN sources, so a lidar wins a shared name. The name
// is resolved once here and not per packet. The returned function points into this parser and must
// not be called after the parser is destroyed.
SensorParser::Slot SensorParser::getSlot(const std::string& name) {
    const auto pipeline = pipelines_.find(name);
    if (pipeline != pipelines_.end()) {
        SensorPipeline* target = &pipeline->second;
        return [target](const client::Packet& packet) { target->slot(packet); };
    }
    const auto ins = insSources_.find(name);
    if (ins != insSources_.end()) {
        localization::redesign::INSSource* target = &ins->second;
        return [target](const client::Packet& packet) { target->slot(packet); };
    }
    const auto can = canSources_.find(name);
    if (can != canSources_.end()) {
        localization::redesign::CANSource* target = &can->second;
        return [target](const client::Packet& packet) { target->slot(packet); };
    }
    const std::string text = "Sensor parser has no slot with name '" + name + "'";
    logger.errorStream() << text;
    throw std::runtime_error(text);
}

// The names come grouped as lidars, INS, CAN, whatever the mask; a name present in two of these
// groups is listed twice.
const std::vector<std::string> SensorParser::getSensorNames(SensorType mask) const {
    std::vector<std::string> names;
    if ((mask & SensorType::Lidar) == SensorType::Lidar) {
        // setupLidars enters each lidar name in the K7, J9 and XYZI maps alike, so the keys of one
        // map stand for all lidars, including those with a driver.
        appendKeys(j9Signals_, names);
    }
    if ((mask & SensorType::INS) == SensorType::INS) {
        appendKeys(insSignals_, names);
    }
    if ((mask & SensorType::CAN) == SensorType::CAN) {
        appendKeys(canSignals_, names);
    }
    return names;
}

}  // namespace modules
}  // namespace varnello
