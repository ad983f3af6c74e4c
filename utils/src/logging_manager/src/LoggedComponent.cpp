/*
 * Keeps a component's own copy of a Logger, taken from LoggingManager by name or set later;
 * changes to the manager's entry do not reach it.
 */
#include <logging_manager/LoggedComponent.h>

#include <logging_manager/LoggingManager.h>

LoggedComponent::LoggedComponent() = default;

LoggedComponent::LoggedComponent(const std::string& loggerName) {
    logger = LoggingManager::getInstance().getLogger(loggerName);
}

LoggedComponent::~LoggedComponent() = default;

void LoggedComponent::setLogger(const Logger& newLogger) { logger = newLogger; }

const Logger& LoggedComponent::getLogger() const { return logger; }
