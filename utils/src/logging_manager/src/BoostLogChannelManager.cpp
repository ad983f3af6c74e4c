#include <logging_manager/BoostLogSink.h>

#include <mutex>
#include <shared_mutex>

std::map<std::string, std::vector<std::string>> BoostLogChannelManager::filename_channel_map;
std::map<std::string, LogLevel> BoostLogChannelManager::channel_logLevel;

namespace {
// Guards both tables: logging threads read them in the file filter while a sink set up at run
// time may register a file or a channel.
std::shared_mutex& tableMutex() {
    static std::shared_mutex mutex;
    return mutex;
}
}  // namespace

void BoostLogChannelManager::addChannel(const std::string& file, const std::string& channel) {
    std::unique_lock<std::shared_mutex> lock(tableMutex());
    filename_channel_map[file].push_back(channel);
}

void BoostLogChannelManager::addChannelLogLevel(const std::string& channel, const LogLevel& level) {
    std::unique_lock<std::shared_mutex> lock(tableMutex());
    channel_logLevel.emplace(channel, level);
}

bool BoostLogChannelManager::checkFileLogExist(const std::string& file) {
    std::shared_lock<std::shared_mutex> lock(tableMutex());
    return filename_channel_map.count(file) != 0;
}

LogLevel BoostLogChannelManager::getChannelLogLevel(const std::string& channel) {
    std::unique_lock<std::shared_mutex> lock(tableMutex());
    return channel_logLevel.emplace(channel, LogLevel::trace).first->second;
}

std::vector<std::string> BoostLogChannelManager::getChannelName(const std::string& file) {
    std::unique_lock<std::shared_mutex> lock(tableMutex());
    return filename_channel_map[file];
}

bool BoostLogChannelManager::accepts(const std::string& file, const LogLevel& severity, const std::string& channel) {
    std::shared_lock<std::shared_mutex> lock(tableMutex());
    auto channels = filename_channel_map.find(file);
    if (channels == filename_channel_map.end()) {
        return false;
    }
    for (const std::string& name : channels->second) {
        if (name == channel) {
            auto level = channel_logLevel.find(name);
            // A channel without a level of its own counts as trace: everything passes.
            return level == channel_logLevel.end() ||
                   static_cast<std::int32_t>(severity) >= static_cast<std::int32_t>(level->second);
        }
    }
    return false;
}

bool logFileFilter(const std::string& file, const LogLevel* severity, const std::string* channel) {
    // A record without a channel matches no name; one without a severity reaches no level.
    if (channel == nullptr || severity == nullptr) {
        return false;
    }
    return BoostLogChannelManager::accepts(file, *severity, *channel);
}
