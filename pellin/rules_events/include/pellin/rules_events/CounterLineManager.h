#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include <logging_manager/LoggedComponent.h>
#include <message_board/CommandInterface.h>
#include <pellin/rules_events/CounterLineProcessor.h>
#include <ytl/Connection.h>
#include <ytl/Signal.h>

namespace varnello {

class SettingsManager;

namespace filter {
namespace detection {
class CounterLines;
}
}  // namespace filter

namespace pellin {
namespace modules {

/// Owns the counter lines and their processor: loads and saves the lines in the settings, serves
/// the "COUNTERLINE" commands (AddCounterLine, EditCounterLine, RemoveCounterLine, GetCounterLines,
/// SetCounterLinesEnabled, GetCounterLinesEnabled), runs each frame's crossing test and tells the
/// rules when a line is renamed or removed.
///
/// Threads: commands on the board's dispatching threads, `populate` on the frame's thread,
/// `slotDeletions` on the deletions' thread. The lines guard themselves; the processor serialises
/// its frames and deletions; `reset` and `clear` swap both under the manager's own mutex, and
/// every operation works on the pair it took under that mutex. The rename and removal notices are
/// emitted on the command thread, after the change in memory and before the save, so a save that
/// fails (a FAIL reply) still tells the rules.
class CounterLineManager : public json::CommandInterfaceServer, public LoggedComponent {
public:
    using Result = CounterLineProcessor::Result;
    using TrackableStates = CounterLineProcessor::TrackableStates;
    using CounterLine = filter::detection::CounterLine;

    static const char* const GROUP;

    CounterLineManager(SettingsManager& settings, const std::string& settingsFilePath);
    ~CounterLineManager() override;

    std::string group() const override { return GROUP; }
    void subscribeToCommands() override;
    void unsubscribe() override;

    /// Set at construction; the counter-line publisher then sends every frame.
    bool alwaysPublish() const { return alwaysPublish_; }

    /// The frame's crossings; empty while the lines are disabled or absent.
    Result populate(const TrackableStates& trackables, std::uint64_t timestamp);
    void slotDeletions(const std::vector<TrackableID>& ids);
    void insert(const std::string& name);

    /// Throws std::runtime_error without a processor (after `clear`).
    ytl::Connection connectCounterLineCrossing(const std::function<void(CounterLineCrossing)>& slot);
    ytl::Connection connectCounterLineIdUpdated(const std::function<void(std::string, std::string)>& slot);
    ytl::Connection connectCounterLineRemoved(const std::function<void(std::string)>& slot);

    void loadSettings();
    /// Throws what the save throws ("Saving settings file failed" for the file).
    void saveSettings();

    /// Each throws std::runtime_error with the command's error text.
    void addCounterLine(const std::shared_ptr<CounterLine>& line);
    /// A rename to a name another line has is refused before anything changes. Returns whether
    /// the line was renamed.
    bool editCounterLine(std::shared_ptr<CounterLine>& line, const boost::optional<std::string>& newName);
    void removeCounterLine(const std::string& name);

    void reset();
    void clear();

    std::string getCounterLinesStr() const;
    std::string getCounterLinesEnabledStr() const;

private:
    struct Parts {
        std::shared_ptr<filter::detection::CounterLines> lines;
        std::shared_ptr<CounterLineProcessor> processor;
    };
    Parts parts() const;
    /// The lines, or the error the commands give when they are gone.
    std::shared_ptr<filter::detection::CounterLines> requireLines() const;
    void subscribe(const std::string& command, std::function<std::string(const boost::property_tree::ptree&)> body);

    std::string addCommand(const boost::property_tree::ptree& params);
    std::string editCommand(const boost::property_tree::ptree& params);
    std::string removeCommand(const boost::property_tree::ptree& params);
    std::string setEnabledCommand(const boost::property_tree::ptree& params);

    const bool alwaysPublish_ = true;
    mutable std::mutex partsMutex_;
    Parts parts_;
    SettingsManager& settings_;
    const std::string settingsFilePath_;
    ytl::Signal<std::string> removedSignal_;
    ytl::Signal<std::string, std::string> idUpdatedSignal_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
