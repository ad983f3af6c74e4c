#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include <logging_manager/BoundedLineQueue.h>
#include <logging_manager/LogStrategy.h>
#include <logging_manager/OstreamSinkStrategy.h>
#include <logging_manager/StreamerSink.h>

// Writes lines to an output stream (the console or a plain file) from a writer thread of its own
// through a bounded queue. Producers only queue; when the queue is full its oldest line goes.
// Every queued line is written before the destructor returns.
class OstreamSink : public StreamerSink {
public:
    // Throws std::system_error (resource unavailable, try again) when the writer cannot start.
    OstreamSink(LogStrategy kind, std::ostream* out, bool ownsStream, std::uint64_t queueSize);
    ~OstreamSink() override;
    OstreamSink(const OstreamSink&) = delete;
    OstreamSink& operator=(const OstreamSink&) = delete;

    void sink(const std::string& time, const std::string& levelText, const std::string& text) override;

private:
    void flush();
    void writeOut(std::unique_ptr<std::string> line);

    std::ostream* out;
    bool ownsStream;
    BoundedLineQueue queue;
    std::thread writer;
    std::atomic<bool> stop{false};
    std::mutex queueMutex;
    std::condition_variable wake;
    std::unique_ptr<OstreamSinkStrategy> strategy;
};
