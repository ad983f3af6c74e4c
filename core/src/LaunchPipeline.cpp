/*
 * Relays start, stop and settings calls to the connected slots; stop also dismantles the recorded
 * wiring, so stages need connecting again before another start.
 */
#include <core/LaunchPipeline.h>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace modules {

LaunchPipeline::LaunchPipeline() = default;

LaunchPipeline::LaunchPipeline(const std::string& loggerName) : LoggedComponent(loggerName) {}

LaunchPipeline::~LaunchPipeline() = default;

ytl::Connection
LaunchPipeline::connectSettings(const std::function<void(const std::shared_ptr<SettingsManager>&)>& slot) {
    return settings_signal_.connect(slot);
}

ytl::Connection LaunchPipeline::connectStart(const std::function<void()>& slot) { return start_signal_.connect(slot); }

ytl::Connection LaunchPipeline::connectStop(const std::function<void()>& slot) { return stop_signal_.connect(slot); }

void LaunchPipeline::start() { start_signal_(); }

void LaunchPipeline::stop() {
    // Goes first so that stages being stopped get no new data.
    data_connections_.disconnectAll();
    stop_signal_();
    // Only after the emission: cut earlier, the stop slots recorded here would not be called.
    control_connections_.disconnectAll();
}

void LaunchPipeline::settings(std::shared_ptr<SettingsManager> settings) { settings_signal_(settings); }

}  // namespace modules
}  // namespace varnello
