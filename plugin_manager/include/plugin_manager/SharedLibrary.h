#pragma once

#include <string>

namespace varnello {

// One handle of a shared library loaded by its path. The library's symbols stay local to it, so
// equally named symbols of different plug-ins do not clash. Every handle counts towards the
// operating system's reference count of the library, which is unloaded when the last one goes.
class SharedLibrary {
public:
    // Loads the library at the path (a relative path is taken relative to the current directory);
    // throws std::runtime_error with the loader's description when it cannot be loaded.
    explicit SharedLibrary(const std::string& path);
    ~SharedLibrary();

    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of the exported symbol, or null when the library does not export it.
    void* symbol(const std::string& name) const;

    const std::string& path() const;

private:
    std::string path_;
    void* handle_;
};

}  // namespace varnello
