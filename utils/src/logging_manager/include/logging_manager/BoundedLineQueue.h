#pragma once

// The line queue of a stream sink: bounded, and when it is
// full the oldest lines make room for the new one. Not synchronised: its owner locks.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class BoundedLineQueue {
public:
    explicit BoundedLineQueue(std::uint64_t maxLines) : maxLines(maxLines == 0 ? 1 : maxLines) {}

    void push(std::unique_ptr<std::string> line) {
        while (lines.size() >= maxLines) {
            lines.pop_front();
        }
        lines.push_back(std::move(line));
    }

    // The oldest line; the queue must not be empty.
    std::unique_ptr<std::string> pop() {
        std::unique_ptr<std::string> line = std::move(lines.front());
        lines.pop_front();
        return line;
    }

    bool empty() const { return lines.empty(); }
    std::size_t size() const { return lines.size(); }

private:
    std::uint64_t maxLines;
    std::deque<std::unique_ptr<std::string>> lines;
};
