#pragma once

#include <logging_manager/LoggedComponent.h>
#include <ytl/Connection.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

#include <functional>
#include <memory>
#include <string>

namespace varnello {

class SettingsManager;

namespace modules {

/// Base of the processing pipelines: fans start, stop and settings out to the stages, and keeps the
/// connections the derived pipeline made so that stop can tear the wiring down.
///
/// A derived pipeline records its data-path connections in data_connections_ and the results of
/// connectStart/connectStop in control_connections_, and calls stop() from its own destructor: the
/// stages it stops belong to the derived object, which is gone by the time this destructor runs.
/// Both lists own their slots: whatever is still recorded is disconnected when the pipeline goes.
class LaunchPipeline : public LoggedComponent {
public:
    LaunchPipeline();
    explicit LaunchPipeline(const std::string& loggerName);
    /// Only disconnects the recorded connections (the lists do it); emits nothing and never throws.
    ~LaunchPipeline() override;

    ytl::Connection connectSettings(const std::function<void(const std::shared_ptr<SettingsManager>&)>& slot);
    ytl::Connection connectStart(const std::function<void()>& slot);
    ytl::Connection connectStop(const std::function<void()>& slot);

    virtual void start();
    /// Cuts the data path, emits stop, then cuts the control connections.
    virtual void stop();
    virtual void settings(std::shared_ptr<SettingsManager> settings);

private:
    ytl::Signal<const std::shared_ptr<SettingsManager>&> settings_signal_;
    ytl::Signal<> start_signal_;
    ytl::Signal<> stop_signal_;

protected:
    ytl::ScopedConnections data_connections_;
    ytl::ScopedConnections control_connections_;
};

}  // namespace modules
}  // namespace varnello
