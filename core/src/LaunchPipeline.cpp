#include <core/LaunchPipeline.h>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace modules {

namespace {

void disconnectAll(std::vector<ytl::Connection>& connections) {
    for (auto& connection : connections) {
        connection.disconnect();
    }
    connections.clear();
}

}  // namespace

LaunchPipeline::LaunchPipeline() = default;

LaunchPipeline::LaunchPipeline(const std::string& loggerName) : LoggedComponent(loggerName) {}

LaunchPipeline::~LaunchPipeline() {
    // Disconnecting only marks the shared status of each slot; it cannot fail.
    for (auto& connection : data_connections_) {
        connection.disconnect();
    }
    for (auto& connection : control_connections_) {
        connection.disconnect();
    }
}

ytl::Connection
LaunchPipeline::connectSettings(const std::function<void(const std::shared_ptr<SettingsManager>&)>& slot) {
    return settings_signal_.connect(slot);
}

ytl::Connection LaunchPipeline::connectStart(const std::function<void()>& slot) { return start_signal_.connect(slot); }

ytl::Connection LaunchPipeline::connectStop(const std::function<void()>& slot) { return stop_signal_.connect(slot); }

void LaunchPipeline::start() { start_signal_(); }

void LaunchPipeline::stop() {
    disconnectAll(data_connections_);
    stop_signal_();
    disconnectAll(control_connections_);
}

void LaunchPipeline::settings(std::shared_ptr<SettingsManager> settings) { settings_signal_(settings); }

}  // namespace modules
}  // namespace varnello
