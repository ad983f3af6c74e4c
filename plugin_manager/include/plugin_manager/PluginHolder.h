#pragma once

#include <plugin_manager/Plugin.h>
#include <plugin_manager/SharedLibrary.h>

#include <memory>

namespace varnello {

class PluginManager;

// A loaded plug-in: the library and the plug-in object. The object pointer owns a second handle
// of the same library, so the library stays loaded while any copy of that pointer lives.
class PluginHolder {
public:
    PluginHolder() = default;
    PluginHolder(std::shared_ptr<SharedLibrary> library, std::shared_ptr<Plugin> plugin);

    // The plug-in object (empty when nothing is loaded).
    std::shared_ptr<Plugin> plugin() const;

protected:
    friend class PluginManager;

    // Empties the plug-in pointer, then the library.
    void reset();

    const std::shared_ptr<SharedLibrary>& library() const;

private:
    // Declared in this order: copies take the library first, destruction drops the plug-in first.
    std::shared_ptr<SharedLibrary> library_;
    std::shared_ptr<Plugin> plugin_;
};

}  // namespace varnello
