#pragma once

// Test support: Debian's python3 json module as an independent reader of what the camera code
// writes. The text goes through a temporary file; the script's standard output comes back.

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace ptz_test {

// Runs `/usr/bin/python3 -c script FILE` with the text in FILE; the output, or "exit N" on failure.
inline std::string runPython(const std::string& script, const std::string& text) {
    char path[] = "/tmp/ptz_json_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        return "no temporary file";
    }
    ::close(fd);
    std::ofstream(path, std::ios::binary) << text;
    const std::string command = "/usr/bin/python3 -c '" + script + "' " + path;
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, got);
        }
        const int status = ::pclose(pipe);
        if (status != 0) {
            output = "exit " + std::to_string(status);
        }
    }
    ::unlink(path);
    return output;
}

inline std::string hex(const std::string& bytes) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace ptz_test
