#pragma once

#include <memory>
#include <ostream>
#include <string>

#include <logging_manager/LogStrategy.h>
#include <logging_manager/Logger.h>

// Disposes of one finished line for a sink; the line is consumed in every case.
class OstreamSinkStrategy {
public:
    virtual ~OstreamSinkStrategy() = default;
    virtual void output(std::unique_ptr<std::string> line, std::ostream* out) const = 0;
    virtual void setLoggerChannel(std::string channel);
    virtual void setCurrentLogLevel(LogLevel level);
};

// Writes the line and a line end to the stream and flushes.
class OstreamSinkStrategyLogger : public OstreamSinkStrategy {
public:
    void output(std::unique_ptr<std::string> line, std::ostream* out) const override;
};

// Hands the line to the system log (syslog(3)), and to the stream as well when one is given.
class OstreamSinkStrategySyslog : public OstreamSinkStrategy {
public:
    void output(std::unique_ptr<std::string> line, std::ostream* out) const override;
};

// Ignores the stream: emits the line as one record of the file logging core, tagged with the
// channel and the current level.
class OstreamSinkStrategyRolling : public OstreamSinkStrategy {
public:
    void output(std::unique_ptr<std::string> line, std::ostream* out) const override;
    void setLoggerChannel(std::string channel) override;
    void setCurrentLogLevel(LogLevel level) override;

    const std::string& getLoggerChannel() const { return channel; }
    LogLevel getCurrentLogLevel() const { return currentLevel; }

private:
    LogLevel currentLevel = LogLevel::trace;
    std::string channel;
};

std::unique_ptr<OstreamSinkStrategy> makeOstreamSinkStrategy(LogStrategy kind);
