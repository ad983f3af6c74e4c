#pragma once

#include <map>
#include <string>
#include <vector>

namespace varnello {
namespace data_recorder {
namespace detail {

/// The flat JSON object of the map, keys in ascending byte order, no white space, and only the
/// escapes JSON requires (quotation mark, reverse solidus, control characters): "/" stays as it is.
std::string propertiesText(const std::map<std::string, std::string>& properties);

/// The top-level members of a JSON object as (name, value text) in document order; a nested value
/// gives its JSON text. Throws std::runtime_error when the text is not a JSON object.
std::vector<std::pair<std::string, std::string>> parseProperties(const std::string& text);

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
