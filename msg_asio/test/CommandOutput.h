#pragma once

// Runs a shell command (the tests' independent peers) and returns what it printed.

#include <array>
#include <cstdio>
#include <string>

#include <unistd.h>

/// The standard output of the command once it has ended; the caller bounds its run time.
inline std::string readCommandOutput(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return text;
    }
    // read(2), not fread: fread would hold the stream's lock while it waits, and fflush(nullptr)
    // elsewhere (output capture) would then wait for the peer to end.
    std::array<char, 4096> chunk{};
    ssize_t count = 0;
    while ((count = read(fileno(pipe), chunk.data(), chunk.size())) > 0) {
        text.append(chunk.data(), static_cast<std::size_t>(count));
    }
    pclose(pipe);
    return text;
}
