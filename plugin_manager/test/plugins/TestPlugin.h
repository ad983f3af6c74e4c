#pragma once

#include <plugin_manager/Plugin.h>

#include <string>

// The family interface of the test plug-ins: tells which built variant a loaded object is.
class TestPlugin : public varnello::Plugin {
public:
    virtual std::string variant() const = 0;
};
