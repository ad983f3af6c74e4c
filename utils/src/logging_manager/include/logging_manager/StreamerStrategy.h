#pragma once

#include <memory>
#include <string>

#include <logging_manager/LogStrategy.h>

// Makes the time stamp a streamer puts in front of each message.
class StreamerStrategy {
public:
    virtual ~StreamerStrategy() = default;
    virtual std::string formatTime() = 0;
};

// The current time in UTC as "%Y-%m-%d %H:%M:%S" (19 characters).
class StreamerStrategyLogger : public StreamerStrategy {
public:
    std::string formatTime() override;
};

class StreamerStrategyRolling : public StreamerStrategyLogger {};

// The system log stamps its own time: empty.
class StreamerStrategySyslog : public StreamerStrategy {
public:
    std::string formatTime() override;
};

std::unique_ptr<StreamerStrategy> makeStreamerStrategy(LogStrategy kind);
