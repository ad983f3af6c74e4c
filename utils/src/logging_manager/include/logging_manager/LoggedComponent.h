#pragma once

#include <string>

#include <logging_manager/Logger.h>

// Base class that gives a long-lived object its own logger.
class LoggedComponent {
public:
    // The logger named "Log".
    LoggedComponent();
    // The manager's logger of that name.
    explicit LoggedComponent(const std::string& loggerName);
    LoggedComponent(const LoggedComponent& other) = default;
    LoggedComponent& operator=(const LoggedComponent& other) = default;
    virtual ~LoggedComponent();

    virtual void setLogger(const Logger& newLogger);
    virtual const Logger& getLogger() const;

protected:
    Logger logger;
};
