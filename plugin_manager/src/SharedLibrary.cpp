/*
 * Ties one dlopen handle to the lifetime of one object.
 */
#include <plugin_manager/SharedLibrary.h>

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

namespace varnello {

namespace {

std::string loaderError(const char* fallback) {
    const char* error = dlerror();
    return error != nullptr ? error : fallback;
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& path) : path_(path), handle_(nullptr) {
    if (path.empty()) {
        throw std::runtime_error("no library path given");
    }
    // An absolute path keeps the loader from searching its library path for a bare file name.
    const std::string absolute = std::filesystem::absolute(path).string();
    // RTLD_NOW resolves undefined symbols at once, so a library lacking a function fails here and
    // not when that function is first called.
    handle_ = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // Throwing from the constructor means the destructor does not run, so dlclose is not given
        // the null handle.
        throw std::runtime_error(loaderError("the library cannot be loaded"));
    }
}

SharedLibrary::~SharedLibrary() { dlclose(handle_); }

void* SharedLibrary::symbol(const std::string& name) const {
    dlerror();
    return dlsym(handle_, name.c_str());
}

const std::string& SharedLibrary::path() const { return path_; }

}  // namespace varnello
