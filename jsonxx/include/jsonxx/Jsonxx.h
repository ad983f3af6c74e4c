#pragma once

// The tagged-XML form of a JSON object, as the XML publishers send it. The JSON reader stays in
// the source file: this header is all its users see.

#include <stdexcept>
#include <string>

namespace varnello {
namespace jsonxx {

/// Deepest nesting of objects and arrays that is read; deeper text is refused.
constexpr int MAX_DEPTH = 256;

/// Text that is not JSON, not an object at its root, or nested deeper than MAX_DEPTH.
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The XML of a JSON object text:
///   - the declaration line `<?xml version="1.0" encoding="UTF-8"?>` and a line feed;
///   - the root object as the element "item", each member as an element named after its key, the
///     members in ascending byte order of their keys; each array element as an element "item";
///   - an object or array: its depth in tabs, the opening tag, a line feed, its children, the tabs,
///     the closing tag, a line feed; a scalar: the tabs, the opening tag, the value, the closing
///     tag, a line feed (the root has depth 0);
///   - strings with "<", ">" and "&" escaped; every number printed as a double with 16 significant
///     digits (%.16g); booleans as true or false; null as an empty element `<name />`.
/// Keys are used as element names unchanged. Throws ParseError.
std::string jsonObjectToXml(const std::string& jsonText);

}  // namespace jsonxx
}  // namespace varnello
