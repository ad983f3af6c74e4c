// The name checks of CallPaths.h, apart from the root folder, so that their fuzz target builds
// them alone.

#include "CallPaths.h"

#include <filesystem>
#include <stdexcept>

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace fs = std::filesystem;

bool isSafeRelativeName(const std::string& name) {
    const fs::path path(name);
    if (name.empty() || path.is_absolute() || path.has_root_path()) {
        return false;
    }
    // The name is split into components, so `a/../b` is refused while `a..b` passes, as only a
    // whole component equal to `..` counts.
    for (const fs::path& part : path) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

// An absolute path is returned unchanged and is not checked against `datasets`; an empty path
// falls through to the name check and throws.
std::string resolveRecordPath(const std::string& path, const std::string& datasets) {
    if (fs::path(path).is_absolute()) {
        return path;
    }
    if (!isSafeRelativeName(path)) {
        throw std::runtime_error("Invalid record path: " + path);
    }
    return (fs::path(datasets) / path).string();
}

std::string shortenRecordPath(const std::string& path, const std::string& datasets) {
    // With `datasets` as `/data`, `/data/a/b` gives `a/b` and `/data` gives an empty string.
    // `/database/x` passes this first test but comes back whole, since it lacks the separator.
    if (path.compare(0, datasets.size(), datasets) != 0) {
        return path;
    }
    if (path.size() == datasets.size()) {
        return std::string();
    }
    const std::string prefix = datasets + "/";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
