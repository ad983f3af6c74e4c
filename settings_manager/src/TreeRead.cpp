/*
 * Raises the property tree's bad-data error, with the readable name of the target type in the
 * message and the unconverted text attached.
 */
#include <settings_manager/TreeRead.h>

#include <boost/core/demangle.hpp>

namespace varnello {
namespace settings {

void throwConversionFailure(const std::type_info& type, const std::string& data) {
    throw boost::property_tree::ptree_bad_data(
        "conversion of data to type \"" + boost::core::demangle(type.name()) + "\" failed", data);
}

}  // namespace settings
}  // namespace varnello
