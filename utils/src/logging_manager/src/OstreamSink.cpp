#include <logging_manager/OstreamSink.h>

#include <system_error>

OstreamSink::OstreamSink(LogStrategy kind, std::ostream* out, bool ownsStream, std::uint64_t queueSize)
    : out(out), ownsStream(ownsStream), queue(queueSize), strategy(makeOstreamSinkStrategy(kind)) {
    try {
        writer = std::thread(&OstreamSink::flush, this);
    } catch (const std::system_error&) {
        if (ownsStream) {
            delete out;
        }
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start the log writer thread");
    }
}

OstreamSink::~OstreamSink() {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        stop = true;
    }
    wake.notify_all();
    if (writer.joinable()) {
        writer.join();
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        while (!queue.empty()) {
            writeOut(queue.pop());
        }
    }
    if (ownsStream) {
        delete out;
    }
}

void OstreamSink::sink(const std::string& time, const std::string& levelText, const std::string& text) {
    auto line = std::make_unique<std::string>();
    line->reserve(time.size() + levelText.size() + text.size() + 4);
    line->append(time).append(" [").append(levelText).append("] ").append(text);
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push(std::move(line));
    }
    wake.notify_one();
}

void OstreamSink::flush() {
    for (;;) {
        // The lock is given up after every line, so that a producer waits at most for the line
        // being written, never for the whole backlog.
        std::unique_lock<std::mutex> lock(queueMutex);
        wake.wait(lock, [this] { return !queue.empty() || stop; });
        if (stop) {
            return;  // the destructor writes what is left
        }
        writeOut(queue.pop());
    }
}

void OstreamSink::writeOut(std::unique_ptr<std::string> line) {
    try {
        strategy->output(std::move(line), out);
    } catch (...) {
        // A stream that throws loses its line; the writer thread must go on.
    }
}
