/*
 * Converts device properties between name and value pairs and JSON text, one function for each
 * direction. Values are text throughout, so numbers and booleans lose their JSON type.
 */
#include "PropertiesText.h"

#include <message_board/JsonText.h>
#include <settings_manager/DocumentReader.h>

#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace varnello {
namespace data_recorder {
namespace detail {

std::string propertiesText(const std::map<std::string, std::string>& properties) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : properties) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += json::quote(key);
        out += ':';
        out += json::quote(value);
    }
    out += '}';
    return out;
}

std::vector<std::pair<std::string, std::string>> parseProperties(const std::string& text) {
    boost::property_tree::ptree tree;
    std::istringstream in(text);
    try {
        // Depth-capped: a recording's properties are outside text, and the property tree's own
        // reader recurses once per level of nesting.
        settings_manager::readJson(in, tree);
    } catch (const boost::property_tree::json_parser_error& error) {
        // Rethrown as the plain std::runtime_error the header promises, so callers need not know
        // the parser's own type.
        throw std::runtime_error(error.what());
    }
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& [name, child] : tree) {
        // A node without children is a scalar, and its text is taken as it is. The tree cannot
        // mark an empty object or array, so such a value gives empty text.
        if (child.empty()) {
            members.emplace_back(name, child.data());
        } else {
            std::ostringstream nested;
            // Boost writes each scalar in quotes: a member a with the value {"b":1} comes back as
            // {"b":"1"}. It also ends the text with a newline, which the loop below removes.
            boost::property_tree::write_json(nested, child, false);
            std::string json = nested.str();
            while (!json.empty() && json.back() == '\n') {
                json.pop_back();
            }
            members.emplace_back(name, json);
        }
    }
    return members;
}

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
