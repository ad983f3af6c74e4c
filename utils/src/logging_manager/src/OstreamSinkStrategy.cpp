#include <logging_manager/OstreamSinkStrategy.h>

#include <syslog.h>

void OstreamSinkStrategy::setLoggerChannel(std::string) {}

void OstreamSinkStrategy::setCurrentLogLevel(LogLevel) {}

namespace {
// One write of the line with its line end: a stream shared with other writers (std::cout, whose
// every insertion is a write of its own) then never gets their output between the two.
void writeLine(std::string& line, std::ostream& out) {
    line.push_back('\n');
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
}

// A line reads time + " [" + level + "] " + text; the bracketed level picks the priority.
int syslogPriority(const std::string& line) {
    std::string::size_type open = line.find('[');
    std::string::size_type close = line.find(']', open);
    if (open == std::string::npos || close == std::string::npos) {
        return LOG_INFO;
    }
    switch (Logger::getLevelFromString(line.substr(open + 1, close - open - 1))) {
    case LogLevel::trace:
    case LogLevel::debug:
        return LOG_DEBUG;
    case LogLevel::warn:
        return LOG_WARNING;
    case LogLevel::error:
        return LOG_ERR;
    default:
        return LOG_INFO;
    }
}
}  // namespace

void OstreamSinkStrategyLogger::output(std::unique_ptr<std::string> line, std::ostream* out) const {
    if (line && out != nullptr) {
        writeLine(*line, *out);
    }
}

void OstreamSinkStrategySyslog::output(std::unique_ptr<std::string> line, std::ostream* out) const {
    if (!line) {
        return;
    }
    ::syslog(syslogPriority(*line), "%s", line->c_str());
    if (out != nullptr) {
        writeLine(*line, *out);
    }
}

void OstreamSinkStrategyRolling::setLoggerChannel(std::string newChannel) { channel = std::move(newChannel); }

void OstreamSinkStrategyRolling::setCurrentLogLevel(LogLevel level) { currentLevel = level; }

std::unique_ptr<OstreamSinkStrategy> makeOstreamSinkStrategy(LogStrategy kind) {
    switch (kind) {
    case LogStrategy::syslog:
        return std::make_unique<OstreamSinkStrategySyslog>();
    case LogStrategy::rolling:
        return std::make_unique<OstreamSinkStrategyRolling>();
    default:
        return std::make_unique<OstreamSinkStrategyLogger>();
    }
}
