#pragma once

// Small helpers shared by the fuzz targets: the input bytes as text, and a check that ends the
// run the way a sanitizer does, so that libFuzzer keeps the input and the replay test fails.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <logging_manager/LoggingManager.h>

namespace fuzz {

inline std::string text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Aborts with the broken property and, when given, the text it was found on.
inline void check(bool holds, const char* property, const std::string& detail = std::string()) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n%s\n", property, detail.c_str());
        std::abort();
    }
}

// A command line made of the input: the program name, then the bytes split at zero bytes into at
// most 64 arguments. argv() points into the strings, so the object must outlive its use.
class CommandLine {
public:
    CommandLine(const char* program, const std::uint8_t* data, std::size_t size) : arguments_{program} {
        std::string current;
        for (std::size_t i = 0; i < size && arguments_.size() < 64; ++i) {
            if (data[i] == 0) {
                arguments_.push_back(current);
                current.clear();
            } else {
                current += static_cast<char>(data[i]);
            }
        }
        arguments_.push_back(current);
        for (const std::string& argument : arguments_) {
            argv_.push_back(argument.c_str());
        }
    }
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;
    int argc() const { return static_cast<int>(argv_.size()); }
    const char* const* argv() const { return argv_.data(); }

private:
    std::vector<std::string> arguments_;
    std::vector<const char*> argv_;
};

// The path of a file or folder NAME in a folder of this process's own, made once (mkdtemp: no other
// process, a second checkout's run included, shares or guesses it) and removed with everything in
// it when the process ends by returning or exit(); a crash leaves it beside the crash's report.
// Aborts when no folder can be made: a target that cannot write its files would test nothing.
inline std::filesystem::path scratchPath(const std::string& name) {
    struct Folder {
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "varnello_fuzz_XXXXXX").string();
            check(::mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made", pattern);
            path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        std::filesystem::path path;
    };
    static const Folder folder;
    return folder.path / name;
}

// Drops the console sink of the logging manager once: the targets log every refused input, and
// writing millions of lines to the console would only slow the run down.
inline void quietLogging() {
    static const bool quiet = [] {
        LoggingManager::getInstance().clearSinks();
        return true;
    }();
    (void)quiet;
}

}  // namespace fuzz
