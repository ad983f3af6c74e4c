#pragma once

#include <plugin_manager/Plugin.h>
#include <plugin_manager/PluginHolder.h>

#include <logging_manager/LoggedComponent.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace varnello {

// Finds, loads and keeps the driver plug-ins of the process. A plug-in is a shared library beside
// the program whose file name matches a client's pattern and which exports one plug-in object.
// Every plug-in returned for a name stays registered, with its library loaded, until release is
// called for it or the process ends, so clients may keep plain pointers to it. Failures are
// logged as warnings; nothing is thrown to the caller.
class PluginManager : public LoggedComponent {
public:
    using HolderMap = std::unordered_map<std::string, PluginHolder>;

    static PluginManager& instance();

    // The directory in which the clients search for plug-ins: the folder of the library that
    // holds the plug-in manager, or its parent when that is named "lib".
    static std::string deployedLibDir();

    // Loads what the group's registry entries name; one holder per plug-in name.
    HolderMap getAllPlugins(const std::string& group, const std::string& symbol);

    // With a name: unloads that entry's plug-in but keeps its path. Without: forgets the group.
    void release(const std::string& group, const std::string& name);

    // The plug-in of that group and name as the interface T, or null when none fits.
    template <class T>
    T* getPlugin(const std::string& directory, const std::string& pattern, const std::string& group,
                 const std::string& name, const std::string& symbol);

protected:
    PluginManager();
    ~PluginManager() override;

    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;

    // Finds, loads and registers a plug-in. The pattern is matched against whole file names,
    // between the platform's library prefix and suffix. Without a name the walk only records where
    // each plug-in of the group lives, and the result is empty.
    PluginHolder initialize(const std::string& directory, const std::string& pattern, const std::string& group,
                            const std::string& name, const std::string& symbol);

    // Loads one library and takes its plug-in object. A library file that others than its owner
    // may write is refused.
    PluginHolder instantiate(const std::string& path, const std::string& symbol);

    // The deploy directory for a library file at that path.
    static std::string deployDirectoryOf(const std::string& libraryFile);

private:
    using Entry = std::pair<std::string, PluginHolder>;

    PluginHolder walk(const std::string& directory, const std::string& pattern, const std::string& group,
                      const std::string& name, const std::string& symbol);

    std::recursive_mutex mutex_;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> registry_;
};

template <class T>
T* PluginManager::getPlugin(const std::string& directory, const std::string& pattern, const std::string& group,
                            const std::string& name, const std::string& symbol) {
    const PluginHolder holder = initialize(directory, pattern, group, name, symbol);
    return dynamic_cast<T*>(holder.plugin().get());
}

}  // namespace varnello
