#pragma once

// The files of a benchmark run below the temporary folder, named after the process and removed
// when the program ends: the runs write hundreds of MiB, which would otherwise stay behind.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace varnello {
namespace bench {

/// A file or folder removed (with what it holds) when the object ends.
struct RemovedAtExit {
    std::filesystem::path path;
    ~RemovedAtExit() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

/// temp/<name>_<pid><extension>
inline std::filesystem::path runPath(const std::string& name, const std::string& extension = "") {
    return std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + extension);
}

}  // namespace bench
}  // namespace varnello
