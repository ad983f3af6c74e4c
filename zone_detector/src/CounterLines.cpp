/*
 * Keeps counter lines in a map keyed by name and moves them to and from the settings. mutex_
 * guards the map: the public methods lock it themselves, while insert_ expects it to be held
 * already. load replaces the contents and logs lines it cannot read, whereas save logs a failure
 * and passes it on to the caller.
 */
#include <zone_detector/CounterLines.h>

#include <zone_detector/CounterLineFormat.h>

#include <settings_manager/SettingsManager.h>

#include <boost/property_tree/ptree.hpp>

#include <stdexcept>

namespace varnello {
namespace filter {
namespace detection {

std::size_t CounterLines::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

void CounterLines::traceLine(const char* operation, bool found, const std::string& name) const {
    logger.traceStream() << operation << ":" << (found ? 1 : 0) << ":" << name;
}

// Tells whether the name exists; the line itself is not handed out, so callers that need it take a
// copy through clone.
bool CounterLines::find(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = lines_.find(name);
    traceLine("CounterLines::find", it != lines_.end(), name);
    if (it != lines_.end()) {
        logger.traceStream() << "CounterLines::find"
                             << ":"
                             << "1"
                             << ":" << it->second;
    }
    return it != lines_.end();
}

bool CounterLines::erase(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = lines_.find(name);
    traceLine("CounterLines::erase", it != lines_.end(), name);
    if (it == lines_.end()) {
        return false;
    }
    // Logged before the removal, because erasing invalidates the iterator.
    logger.traceStream() << "CounterLines::erase"
                         << ":"
                         << "1"
                         << ":" << it->second;
    lines_.erase(it);
    return true;
}

// Returns true for a new name and false when an existing line of that name was replaced; in both
// cases the given line is stored.
bool CounterLines::insert(const CounterLine& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    return insert_(line);
}

// The caller must hold mutex_. It is not locked here because std::mutex is not recursive and load
// calls this with the lock taken.
bool CounterLines::insert_(const CounterLine& line) {
    const auto added = lines_.emplace(line.getName(), line);
    if (added.second) {
        logger.traceStream() << "CounterLines::insert"
                             << ":"
                             << "1"
                             << ":" << line;
        return true;
    }
    // emplace leaves an existing entry untouched, so the new line has to be assigned over it.
    added.first->second = line;
    logger.traceStream() << "CounterLines::insert:updated"
                         << ":"
                         << "0"
                         << ":" << line;
    return false;
}

std::map<std::string, CounterLine> CounterLines::clone() const {
    std::map<std::string, CounterLine> copy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copy = lines_;
    }
    logger.traceStream() << "CounterLines::clone:" << copy;
    return copy;
}

void CounterLines::load(SettingsManager& settings) {
    // Without a CounterLines node the present lines and the enabled flag stay as they are.
    const auto node = settings.getChildOptional("CounterLines");
    if (!node) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before anything is read, so an unreadable enabled value leaves the container empty
    // and the flag unchanged.
    lines_.clear();
    try {
        enabled_ = node->get<bool>("enabled");
    } catch (const std::exception& e) {
        logger.errorStream() << "Unable to load settings: " << e.what();
        return;
    }
    for (const auto& child : *node) {
        if (child.first != "CounterLine") {
            continue;
        }
        // One bad line is skipped, so that a later save does not drop the lines after it.
        try {
            CounterLine line;
            line.deserialize(child.second);
            // A repeated name is not an error: the later entry replaces the earlier one and a
            // warning is logged.
            if (!insert_(line)) {
                logger.warnStream() << "Duplicate CounterLine:" << line;
            }
        } catch (const std::exception& e) {
            logger.errorStream() << "Unable to load settings: " << e.what();
        }
    }
    // Prints the map and not the container, whose output operator calls clone and would lock
    // mutex_ a second time.
    logger.traceStream() << "CounterLines:" << lines_;
}

// Builds the tree under the lock, then stores it in the settings after releasing it. An empty file
// name skips the write to disk, so the change stays in the settings object.
void CounterLines::save(SettingsManager& settings, const std::string& file) const {
    try {
        boost::property_tree::ptree tree;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tree.add("enabled", enabled_.load());
            for (const auto& entry : lines_) {
                boost::property_tree::ptree line;
                entry.second.serialize(line, false);
                // add_child appends, so every line gets its own CounterLine node; put_child would
                // overwrite the previous one.
                tree.add_child("CounterLine", line);
            }
        }
        settings.putChild("CounterLines", tree);
        if (!file.empty() && !settings.saveXML(file)) {
            throw std::runtime_error("Saving settings file failed");
        }
    } catch (const std::exception& e) {
        logger.errorStream() << "Unable to save settings: " << e.what();
        throw;
    }
}

}  // namespace detection
}  // namespace filter
}  // namespace varnello
