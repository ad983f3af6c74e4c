// One test plug-in library; the build gives each variant its group, name and flavour.
#include "TestPlugin.h"

#include <stdexcept>

class TestPluginVariant : public TestPlugin {
public:
    std::string group() const override { return TEST_PLUGIN_GROUP; }
    std::string name() const override {
#ifdef TEST_PLUGIN_NAME_THROWS
        throw std::runtime_error("name is broken");
#else
        return TEST_PLUGIN_NAME;
#endif
    }
    std::string variant() const override { return TEST_PLUGIN_VARIANT; }
};

#ifndef TEST_PLUGIN_WITHOUT_SYMBOL
VARNELLO_PLUGIN_OBJECT(TestPluginVariant, PLUGIN_)
#endif
