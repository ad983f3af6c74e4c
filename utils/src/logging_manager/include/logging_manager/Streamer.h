#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <logging_manager/LogStrategy.h>
#include <logging_manager/Logger.h>
#include <logging_manager/StreamerSink.h>
#include <logging_manager/StreamerStrategy.h>

// Junction between loggers and sinks: stamps the time once per message and hands the message
// to every sink whose level it reaches, in ascending order of the sinks' levels.
class Streamer {
public:
    Streamer();
    ~Streamer();
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;

    // Sinks of equal level are called in the order they were added.
    void addSink(const std::shared_ptr<StreamerSink>& sink, LogLevel level);
    void stream(const std::string& text, LogLevel level);
    // Removes every sink.
    void reset();
    void resetStrategy(LogStrategy kind);

private:
    std::mutex mutex;
    std::multimap<LogLevel, std::shared_ptr<StreamerSink>> sinks;
    std::unique_ptr<StreamerStrategy> strategy;
    LogStrategy strategyKind = LogStrategy::logger;
};
