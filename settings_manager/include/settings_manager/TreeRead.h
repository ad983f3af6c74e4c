#pragma once

// Typed reads of property-tree values whose errors read the same on every platform: a missing node
// is the tree's own "No such node (path)" error, and a value that does not convert throws
// ptree_bad_data with the type's readable name (conversion of data to type "bool" failed) instead of
// the compiler's mangled one.

#include <string>
#include <typeinfo>

#include <boost/property_tree/ptree.hpp>

namespace varnello {
namespace settings {

// Throws ptree_bad_data "conversion of data to type \"<name>\" failed" carrying the value's text.
[[noreturn]] void throwConversionFailure(const std::type_info& type, const std::string& data);

// The value at `path` below `tree` as T.
template <class T>
T readValue(const boost::property_tree::ptree& tree, const std::string& path) {
    const boost::property_tree::ptree& child = tree.get_child(boost::property_tree::ptree::path_type(path, '.'));
    try {
        return child.get_value<T>();
    } catch (const boost::property_tree::ptree_bad_data&) {
        throwConversionFailure(typeid(T), child.data());
    }
}

}  // namespace settings
}  // namespace varnello
