/*
 * Finds plug-in libraries under a directory, loads them and keeps them in a registry keyed by
 * group and name. A named request in initialize is answered from the registered holder, else from
 * a recorded path, else by walk, which tries the matching files through instantiate. The registry
 * is shared with getAllPlugins and release; walk takes no lock itself and relies on initialize
 * holding the mutex. Both walk and instantiate turn exceptions into a warning and an empty holder.
 */
#include <plugin_manager/PluginManager.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>

namespace varnello {

namespace fs = std::filesystem;

namespace {

const char* const LIBRARY_PREFIX = "lib";
// Escaped because it becomes part of a regular expression, where a bare dot would match other
// characters too.
const char* const LIBRARY_SUFFIX = "\\.so";

// Refuses a library file that others than its owner may write: whoever can change it could run
// code in this process.
void checkOwnerOnlyWritable(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    // Mode 0775 has the group write bit set and is refused; 0755 has neither bit and passes.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw std::runtime_error("the file may be written by others than its owner");
    }
}

// Any function of this library, to find the file it was loaded from.
void locateThisLibrary() {}

}  // namespace

PluginManager::PluginManager() : LoggedComponent("PluginManager") {}

PluginManager::~PluginManager() = default;

PluginManager& PluginManager::instance() {
    // A local class reaches the protected constructor and destructor.
    struct Instance : PluginManager {};
    static Instance manager;
    return manager;
}

std::string PluginManager::deployDirectoryOf(const std::string& libraryFile) {
    const fs::path directory = fs::path(libraryFile).parent_path();
    const fs::path parent = directory.parent_path();
    if (!parent.empty() && parent.filename() == "lib") {
        return parent.string();
    }
    return directory.string();
}

std::string PluginManager::deployedLibDir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&locateThisLibrary), &info) == 0 || info.dli_fname == nullptr) {
        return fs::current_path().string();
    }
    // The loader may report a relative file name, so it is made absolute before its parent folders
    // are taken.
    return deployDirectoryOf(fs::absolute(info.dli_fname).string());
}

PluginHolder PluginManager::initialize(const std::string& directory, const std::string& pattern,
                                       const std::string& group, const std::string& name, const std::string& symbol) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!name.empty()) {
        // A name not seen before gets an entry with neither path nor plug-in, so both checks below
        // fall through to the walk.
        Entry& entry = registry_[group][name];
        if (entry.second.plugin()) {
            return entry.second;
        }
        if (!entry.first.empty()) {
            // If this load fails the path stays recorded, so the next request tries the same file
            // again and does not walk.
            entry.second = instantiate(entry.first, symbol);
            return entry.second;
        }
    }
    return walk(directory, pattern, group, name, symbol);
}

PluginHolder PluginManager::walk(const std::string& directory, const std::string& pattern, const std::string& group,
                                 const std::string& name, const std::string& symbol) {
    try {
        const std::regex fileName(LIBRARY_PREFIX + pattern + LIBRARY_SUFFIX);
        for (const auto& entry : fs::recursive_directory_iterator(directory)) {
            if (!entry.is_regular_file() || !std::regex_match(entry.path().filename().string(), fileName)) {
                continue;
            }
            const std::string path = fs::absolute(entry.path()).string();
            // A file that fails to load gives an empty holder and is passed over, whereas an
            // exception from the pattern, the iterator or the plug-in's name() ends the whole
            // walk.
            PluginHolder holder = instantiate(path, symbol);
            const std::shared_ptr<Plugin> plugin = holder.plugin();
            if (!plugin || plugin->group() != group) {
                continue;
            }
            if (name.empty()) {
                // Just the path is kept: the holder dies at the end of this pass and closes its
                // library handles. If two libraries carry the same name, the last one met wins
                // here, while a named walk stops at the first.
                registry_[group][plugin->name()].first = path;
            } else if (plugin->name() == name) {
                registry_[group][name] = Entry(path, holder);
                return holder;
            }
        }
    } catch (const std::exception& e) {
        getLogger().warnStream() << " cannot instantiate plugins at " << directory << " due to " << e.what();
    } catch (...) {
        getLogger().warnStream() << " cannot instantiate plugins at " << directory << " due to unknown exception";
    }
    return PluginHolder();
}

PluginHolder PluginManager::instantiate(const std::string& path, const std::string& symbol) {
    try {
        checkOwnerOnlyWritable(path);
        auto library = std::make_shared<SharedLibrary>(path);
        void* address = library->symbol(symbol);
        if (address == nullptr) {
            getLogger().warnStream() << "dll " << path << " has no " << symbol;
            return PluginHolder(library, nullptr);
        }
        // The object pointer owns a handle of its own, so the library outlives every copy of it.
        auto objectHandle = std::make_shared<SharedLibrary>(path);
        // This shared pointer addresses the library's static object but owns the library handle,
        // so dropping the last copy closes that handle and never deletes the object. The cast from
        // void* is valid only if the Plugin part starts at the symbol's address.
        std::shared_ptr<Plugin> plugin(std::move(objectHandle), static_cast<Plugin*>(address));
        return PluginHolder(std::move(library), std::move(plugin));
    } catch (const std::exception& e) {
        getLogger().warnStream() << " cannot instantiate plugin at " << path << " due to " << e.what();
    } catch (...) {
        getLogger().warnStream() << " cannot instantiate plugin at " << path << " due to unknown exception";
    }
    return PluginHolder();
}

PluginManager::HolderMap PluginManager::getAllPlugins(const std::string& group, const std::string& symbol) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    HolderMap plugins;
    const auto found = registry_.find(group);
    if (found == registry_.end()) {
        return plugins;
    }
    for (auto& [pluginName, entry] : found->second) {
        if (!entry.second.plugin()) {
            // Stored back through the reference, so later requests share this load. If it fails,
            // the name still appears in the result with an empty plug-in.
            entry.second = instantiate(entry.first, symbol);
        }
        plugins.emplace(pluginName, entry.second);
    }
    return plugins;
}

void PluginManager::release(const std::string& group, const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (name.empty()) {
        registry_.erase(group);
        return;
    }
    // Holder copies kept elsewhere still hold the library; plain pointers from getPlugin do not
    // and must no longer be used.
    registry_[group][name].second.reset();
}

}  // namespace varnello
