/*
 * Supplies the group and name "Unknown" for plug-ins that override neither.
 */
#include <plugin_manager/Plugin.h>

namespace varnello {

Plugin::~Plugin() = default;

std::string Plugin::group() const { return "Unknown"; }

std::string Plugin::name() const { return "Unknown"; }

}  // namespace varnello
