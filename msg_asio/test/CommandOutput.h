#pragma once

// Runs a shell command (the tests' independent peers) and returns what it printed.

#include <array>
#include <cstdio>
#include <string>
#include <vector>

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

/// The lines of a command's output, without their line ends.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

/// Bytes as lower-case hexadecimal digits, as the peers print them.
inline std::string hexOf(const std::vector<unsigned char>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

inline std::string hexOf(const std::string& text) {
    return hexOf(std::vector<unsigned char>(text.begin(), text.end()));
}
