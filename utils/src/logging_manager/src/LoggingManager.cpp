/*
 * Keeps the loggers by name and connects them to the streamers they write to. getLogger returns a
 * registered entry or derives a new one, and addLogger chooses its streamer by the first part of
 * the name. Names without a root streamer share mainStreamer, the one that addSink and clearSinks
 * change. The mutex is recursive because getLogger calls addLogger while holding it.
 */
#include <logging_manager/LoggingManager.h>

#include <fstream>
#include <iostream>

#include <logging_manager/OstreamSink.h>

namespace {
constexpr std::uint64_t consoleQueueSize = 128;
}

LoggingManager& LoggingManager::getInstance() {
    static LoggingManager instance;
    return instance;
}

LoggingManager::LoggingManager() : managerLogger("LoggingManager", LogLevel::notset, &mainStreamer) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // The map holds a copy, so setLogger later changes managerLogger but not this entry.
        loggers.emplace("LoggingManager", managerLogger);
    }
    // The false argument keeps the sink from deleting std::cout.
    mainStreamer.addSink(std::make_shared<OstreamSink>(LogStrategy::logger, &std::cout, false, consoleQueueSize),
                         LogLevel::info);
}

LoggingManager::~LoggingManager() = default;

Logger& LoggingManager::getLogger(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = loggers.find(name);
    if (found != loggers.end()) {
        return found->second;
    }
    // Searches from the nearest ancestor outwards: "a.b.c" tries "a.b", then "a". Stopping at
    // position 0 keeps cut - 1 from wrapping.
    for (std::string::size_type cut = name.rfind('.'); cut != std::string::npos && cut > 0;
         cut = name.rfind('.', cut - 1)) {
        const std::string ancestor = name.substr(0, cut);
        auto parent = loggers.find(ancestor);
        if (parent != loggers.end()) {
            LogLevel level = parent->second.getLevel();
            managerLogger.debug("Add logger for " + name + ": " + Logger::getLevelString(level) + " (from " + ancestor +
                                ")");
            return addLogger(name, level);
        }
    }
    managerLogger.debug("Add logger for " + name + ": " + Logger::getLevelString(getDefaultLogLevel()) +
                        " (from default)");
    // The entry stores notset, not the default level named in the message.
    return addLogger(name, LogLevel::notset);
}

Logger& LoggingManager::addLogger(const std::string& name, LogLevel level) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto root = rootStreamers.find(getParentName(name));
    Streamer* streamer = root != rootStreamers.end() ? root->second : &mainStreamer;
    Logger registered(name, level, streamer);
    auto found = loggers.find(name);
    if (found != loggers.end()) {
        // Assigned in place, so references handed out earlier stay valid and see the new level and
        // streamer.
        found->second = registered;
        return found->second;
    }
    return loggers.emplace(name, registered).first->second;
}

// Returns the outermost part, not the direct parent: "a.b.c" gives "a". A name without a dot or
// with a leading one is returned whole.
std::string LoggingManager::getParentName(const std::string& name) {
    std::string::size_type dot = name.find('.');
    if (dot == std::string::npos || dot == 0) {
        return name;
    }
    return name.substr(0, dot);
}

void LoggingManager::addSink(const std::shared_ptr<StreamerSink>& sink, LogLevel level) {
    mainStreamer.addSink(sink, level);
}

void LoggingManager::clearSinks() { mainStreamer.reset(); }

void LoggingManager::setLogger(const Logger& newLogger) { managerLogger = newLogger; }
