#pragma once

#include <core/OptionsParser.h>

#include <logging_manager/LoggedComponent.h>
#include <ytl/Connection.h>
#include <ytl/Signal.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varnello {

class SettingsManager;

namespace modules {

/// Ready-made start-up: standard options plus those of the registered parsers, logging set-up,
/// settings files loaded into one store that is handed to the subscribers.
class MainApplicationModule : public LoggedComponent {
public:
    MainApplicationModule();
    explicit MainApplicationModule(const std::string& loggerName);
    ~MainApplicationModule() override;

    /// Before configure.
    void registerOptions(const std::shared_ptr<OptionsParser>& parser);

    /// Parses the command line, sets up logging and loads the settings files into the given store
    /// (or a new one when it is empty): first the algorithm settings, then the configuration
    /// settings, whose values replace those of the first (a list of the second replaces the
    /// same-named list of the first whole).
    /// False when the program must not go on (help shown or an error written to standard error).
    bool configure(int argc, char** argv, std::shared_ptr<SettingsManager> settings, const std::string& nodePath);

    ytl::Connection connectValidated(const std::function<void()>& slot);
    ytl::Connection connectStart(const std::function<void()>& slot);
    ytl::Connection connectStop(const std::function<void()>& slot);
    ytl::Connection connectSettings(const std::function<void(const std::shared_ptr<SettingsManager>&)>& slot);

    std::shared_ptr<SettingsManager> getSettingsManager() const;

    virtual void start();
    virtual void stop();
    virtual void settings(std::shared_ptr<SettingsManager> settings);

private:
    bool loadSettings(const std::string& path, bool overwrite);

    ytl::Signal<> validated_signal_;
    ytl::Signal<const std::shared_ptr<SettingsManager>&> settings_signal_;
    ytl::Signal<> start_signal_;
    ytl::Signal<> stop_signal_;
    std::vector<std::shared_ptr<OptionsParser>> option_parsers_;
    std::string algorithm_settings_file_;
    std::string configuration_settings_file_;
    std::string log_props_file_;
    std::string log_level_;
    std::shared_ptr<SettingsManager> settings_manager_;
};

}  // namespace modules
}  // namespace varnello
