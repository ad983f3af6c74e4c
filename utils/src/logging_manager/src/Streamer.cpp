#include <logging_manager/Streamer.h>

Streamer::Streamer() : strategy(makeStreamerStrategy(LogStrategy::logger)) {}

Streamer::~Streamer() { reset(); }

void Streamer::addSink(const std::shared_ptr<StreamerSink>& sink, LogLevel level) {
    std::lock_guard<std::mutex> lock(mutex);
    // A multimap inserts after the elements of equal key, which keeps the order of addition.
    sinks.emplace(level, sink);
}

void Streamer::stream(const std::string& text, LogLevel level) {
    std::lock_guard<std::mutex> lock(mutex);
    if (sinks.empty()) {
        return;
    }
    const std::string time = strategy->formatTime();
    const std::string& levelText = Logger::getLevelString(level);
    for (const auto& [sinkLevel, sink] : sinks) {
        if (static_cast<std::int32_t>(sinkLevel) > static_cast<std::int32_t>(level)) {
            break;
        }
        sink->sink(time, levelText, text);
    }
}

void Streamer::reset() {
    // Sinks nobody else holds are destroyed after the lock is released: a console sink writes out
    // its backlog while it goes, and that must not hold up threads that log meanwhile.
    std::multimap<LogLevel, std::shared_ptr<StreamerSink>> removed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        removed.swap(sinks);
    }
}

void Streamer::resetStrategy(LogStrategy kind) {
    std::lock_guard<std::mutex> lock(mutex);
    strategyKind = kind;
    strategy = makeStreamerStrategy(kind);
}
