#pragma once

#include <string>

namespace varnello {

// The object contract of every plug-in. A plug-in library defines one static object of a class
// derived from Plugin (through single inheritance, so that the object's address is its Plugin)
// and exports it as a data symbol whose name the client asks for, with VARNELLO_PLUGIN_OBJECT.
// Family interfaces derive from it and add their factory operations.
class Plugin {
public:
    virtual ~Plugin();
    // The family the plug-in belongs to.
    virtual std::string group() const;
    // The plug-in's own name within its group.
    virtual std::string name() const;
};

}  // namespace varnello

// Defines the exported plug-in object of a plug-in library, for example
// VARNELLO_PLUGIN_OBJECT(MyDriverPlugin, PLUGIN_). The symbol keeps its plain name and default
// visibility, so the plug-in manager finds it whatever the library's visibility settings.
#define VARNELLO_PLUGIN_OBJECT(Type, symbol)                                                                           \
    extern "C" {                                                                                                       \
    __attribute__((visibility("default"))) Type symbol;                                                                \
    }
