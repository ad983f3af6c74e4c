/*
 * Keeps the counter lines and the processor that runs trackables against them, and serves them to
 * the pipeline and to clients' commands. The two are held as a pair of shared pointers under a
 * mutex; callers copy the pair and work without the lock, so a swap by reset or clear does not
 * destroy objects a running call still uses. Each command goes through one frame that checks the
 * parameters, runs the command's body and turns an exception into a failure reply. Commands that
 * change the lines announce a rename or removal first and then save.
 */
#include <pellin/rules_events/CounterLineManager.h>

#include <sstream>
#include <stdexcept>
#include <utility>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <logging_manager/Logger.h>
#include <settings_manager/SettingsManager.h>
#include <zone_detector/CounterLines.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace pt = boost::property_tree;
using filter::detection::CounterLines;

namespace {

const char* const OK_REPLY = "{\"reply\": \"OK\"}";

}  // namespace

const char* const CounterLineManager::GROUP = "COUNTERLINE";

CounterLineManager::CounterLineManager(SettingsManager& settings, const std::string& settingsFilePath)
    : LoggedComponent("CounterLineManager"), parts_{std::make_shared<CounterLines>(),
                                                    std::make_shared<CounterLineProcessor>()},
      settings_(settings), settingsFilePath_(settingsFilePath) {
    // Comes last because a command may arrive once subscribed, and its handler uses the parts and
    // settings set up above.
    subscribeToCommands();
}

// The handlers hold a bare this, so they are taken off before the members go.
CounterLineManager::~CounterLineManager() { unsubscribe(); }

void CounterLineManager::unsubscribe() { unsubscribeCommands(); }

CounterLineManager::Parts CounterLineManager::parts() const {
    std::lock_guard<std::mutex> lock(partsMutex_);
    return parts_;
}

// For calls that cannot do without lines: throws after clear, until reset makes new ones.
std::shared_ptr<CounterLines> CounterLineManager::requireLines() const {
    std::shared_ptr<CounterLines> lines = parts().lines;
    if (!lines) {
        throw std::runtime_error("CounterLineManager is uninitialized. Please initialize before accessing members.");
    }
    return lines;
}

// The processor gets a copy of the lines, so an edit made during the call shows from the next call
// on. After clear, or while the lines are switched off, the result is a default one and the
// processor is not called.
CounterLineManager::Result CounterLineManager::populate(const TrackableStates& trackables, std::uint64_t timestamp) {
    const Parts held = parts();
    if (!held.lines || !held.processor || !held.lines->enabled()) {
        return Result();
    }
    return held.processor->process(trackables, held.lines->clone(), timestamp);
}

void CounterLineManager::slotDeletions(const std::vector<TrackableID>& ids) {
    if (const std::shared_ptr<CounterLineProcessor> processor = parts().processor) {
        processor->slotDeletions(ids);
    }
}

void CounterLineManager::insert(const std::string& name) {
    if (const std::shared_ptr<CounterLineProcessor> processor = parts().processor) {
        processor->insert(name);
    }
}

// The slot is connected to the processor held now; after a reset, a slot must be connected again
// to hear the new processor. The rename and removal signals below belong to the manager and
// outlast a reset.
ytl::Connection CounterLineManager::connectCounterLineCrossing(const std::function<void(CounterLineCrossing)>& slot) {
    const std::shared_ptr<CounterLineProcessor> processor = parts().processor;
    if (!processor) {
        throw std::runtime_error("CounterLineManager is uninitialized. Please initialize before accessing members.");
    }
    return processor->connectCounterLineCrossing(slot);
}

ytl::Connection
CounterLineManager::connectCounterLineIdUpdated(const std::function<void(std::string, std::string)>& slot) {
    return idUpdatedSignal_.connect(slot);
}

ytl::Connection CounterLineManager::connectCounterLineRemoved(const std::function<void(std::string)>& slot) {
    return removedSignal_.connect(slot);
}

void CounterLineManager::loadSettings() {
    if (const std::shared_ptr<CounterLines> lines = parts().lines) {
        lines->load(settings_);
    }
}

void CounterLineManager::saveSettings() {
    if (const std::shared_ptr<CounterLines> lines = parts().lines) {
        lines->save(settings_, settingsFilePath_);
    }
}

// A null line is ignored, while an empty or taken name throws. Nothing is saved here; the command
// does that afterwards.
void CounterLineManager::addCounterLine(const std::shared_ptr<CounterLine>& line) {
    if (!line) {
        return;
    }
    const std::shared_ptr<CounterLines> lines = requireLines();
    if (line->getName().empty()) {
        throw std::runtime_error("Can't add CounterLine: CounterLine name cannot be empty");
    }
    if (lines->find(line->getName())) {
        throw std::runtime_error("Can't add CounterLine: CounterLine with name=" + line->getName() + " already added");
    }
    lines->insert(*line);
}

// Stores the given line whole in place of the one with its name, so nothing of the old line is
// merged in. With a new name the line moves: "A" to "B" erases A, renames the caller's object and
// stores it as B. Returns true only for such a move.
bool CounterLineManager::editCounterLine(std::shared_ptr<CounterLine>& line,
                                         const boost::optional<std::string>& newName) {
    if (!line) {
        return false;
    }
    const std::shared_ptr<CounterLines> lines = requireLines();
    const std::string name = line->getName();
    if (!lines->find(name)) {
        throw std::runtime_error("Can't edit CounterLine: CounterLine with name=" + name + " doesn't exist");
    }
    if (newName) {
        if (newName->empty() || *newName == name) {
            throw std::runtime_error("Can't edit CounterLine: CounterLine new name='" + *newName +
                                     "' cannot be empty or the same as the current name");
        }
        // Inserting under a name another line has would silently replace that line.
        if (lines->find(*newName)) {
            throw std::runtime_error("Can't edit CounterLine: CounterLine with name=" + *newName + " already added");
        }
        // Every check of the new name lies before the erase, so a refused rename leaves the old
        // line in place.
        lines->erase(name);
        line->setName(*newName);
    }
    lines->insert(*line);
    return static_cast<bool>(newName);
}

void CounterLineManager::removeCounterLine(const std::string& name) {
    const std::shared_ptr<CounterLines> lines = requireLines();
    if (!lines->erase(name)) {
        throw std::runtime_error("Can't remove CounterLine: CounterLine with name=" + name + " doesn't exist");
    }
}

void CounterLineManager::reset() {
    std::lock_guard<std::mutex> lock(partsMutex_);
    parts_ = Parts{std::make_shared<CounterLines>(), std::make_shared<CounterLineProcessor>()};
}

// Leaves both pointers null: loading, saving and deletions then do nothing, the getters report no
// lines and disabled, and adding, editing or removing a line throws.
void CounterLineManager::clear() {
    std::lock_guard<std::mutex> lock(partsMutex_);
    parts_ = Parts{};
}

std::string CounterLineManager::getCounterLinesStr() const {
    const std::shared_ptr<CounterLines> lines = parts().lines;
    const std::map<std::string, CounterLine> clone = lines ? lines->clone() : std::map<std::string, CounterLine>();
    // Answered apart because the JSON writer gives an empty node as "" and not as [].
    if (clone.empty()) {
        return "{\"reply\":\"OK\",\"result\":[]}\n";
    }
    pt::ptree root;
    root.put("reply", "OK");
    pt::ptree result;
    for (const auto& line : clone) {
        pt::ptree node;
        line.second.serialize(node, true);
        // Children with empty keys are what the writer turns into an array.
        result.push_back(std::make_pair(std::string(), node));
    }
    root.add_child("result", result);
    std::ostringstream text;
    pt::write_json(text, root, false);
    return text.str();
}

std::string CounterLineManager::getCounterLinesEnabledStr() const {
    const std::shared_ptr<CounterLines> lines = parts().lines;
    const bool enabled = lines && lines->enabled();
    return std::string("{\"reply\":\"OK\",\"counterLinesEnabled\":\"") + (enabled ? "true" : "false") + "\"}\n";
}

void CounterLineManager::subscribe(const std::string& command, std::function<std::string(const pt::ptree&)> body) {
    subscribeCommand(command, [this, command, body = std::move(body)](const Parameters& request) {
        if (!request) {
            return;
        }
        try {
            const pt::ptree& params = requireParams(*request, command, logger);
            logger.debug("replying " + command);
            // Success is set only once the body has returned, so a body that throws leaves both
            // fields to the failure reply.
            request->reply = body(params);
            request->success = true;
        } catch (const std::exception& error) {
            json::replyParseFailure(command, error, *request, logger);
        }
    });
}

void CounterLineManager::subscribeToCommands() {
    subscribe("AddCounterLine", [this](const pt::ptree& params) { return addCommand(params); });
    subscribe("EditCounterLine", [this](const pt::ptree& params) { return editCommand(params); });
    subscribe("RemoveCounterLine", [this](const pt::ptree& params) { return removeCommand(params); });
    subscribe("GetCounterLines", [this](const pt::ptree&) { return getCounterLinesStr(); });
    subscribe("SetCounterLinesEnabled", [this](const pt::ptree& params) { return setEnabledCommand(params); });
    subscribe("GetCounterLinesEnabled", [this](const pt::ptree&) { return getCounterLinesEnabledStr(); });
}

std::string CounterLineManager::addCommand(const pt::ptree& params) {
    auto line = std::make_shared<CounterLine>();
    line->deserialize(params);
    addCounterLine(line);
    saveSettings();
    return OK_REPLY;
}

std::string CounterLineManager::editCommand(const pt::ptree& params) {
    auto line = std::make_shared<CounterLine>();
    line->deserialize(params);
    const boost::optional<std::string> newName = params.get_optional<std::string>("newName");
    // Taken before the edit, which renames the line object itself.
    const std::string oldName = line->getName();
    if (editCounterLine(line, newName)) {
        idUpdatedSignal_(oldName, *newName);
    }
    saveSettings();
    return OK_REPLY;
}

std::string CounterLineManager::removeCommand(const pt::ptree& params) {
    const std::string name = params.get<std::string>("name");
    removeCounterLine(name);
    // Reached only when the line existed, since the removal throws otherwise; an unknown name is
    // neither announced nor saved.
    removedSignal_(name);
    saveSettings();
    return OK_REPLY;
}

std::string CounterLineManager::setEnabledCommand(const pt::ptree& params) {
    // Read before the lines are touched, so a missing or unreadable value throws with the switch
    // unchanged and nothing saved.
    const bool enabled = params.get<bool>("enabled");
    requireLines()->setEnabled(enabled);
    saveSettings();
    return OK_REPLY;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
