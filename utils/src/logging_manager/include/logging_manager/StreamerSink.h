#pragma once

#include <string>

// Receives finished messages from a Streamer; called under that streamer's lock, so a sink must
// not log through a logger of the same streamer.
class StreamerSink {
public:
    virtual ~StreamerSink() = default;
    virtual void sink(const std::string& time, const std::string& levelText, const std::string& text) = 0;
};
