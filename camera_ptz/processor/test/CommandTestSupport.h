#pragma once

// What the command tests share: a JSON text as a property tree.

#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>

namespace ptz_test {

inline boost::property_tree::ptree parseJson(const std::string& text) {
    std::istringstream input(text);
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(input, tree);
    return tree;
}

}  // namespace ptz_test
