/*
 * Keeps a library and its plug-in object together as shared pointers, so copies of a holder share
 * both.
 */
#include <plugin_manager/PluginHolder.h>

namespace varnello {

PluginHolder::PluginHolder(std::shared_ptr<SharedLibrary> library, std::shared_ptr<Plugin> plugin)
    : library_(std::move(library)), plugin_(std::move(plugin)) {}

std::shared_ptr<Plugin> PluginHolder::plugin() const { return plugin_; }

void PluginHolder::reset() {
    // The object goes first because its code lies in the library.
    plugin_.reset();
    library_.reset();
}

const std::shared_ptr<SharedLibrary>& PluginHolder::library() const { return library_; }

}  // namespace varnello
