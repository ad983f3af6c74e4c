#pragma once

// Readers of JSON and XML documents from outside (files, network commands) into property trees.
// They are the property tree's own readers with one more check: the property tree's readers,
// writers and destructor recurse once per level of nesting, so a document of a few hundred
// kilobytes of brackets would overflow the stack and end the process. A document nested deeper
// than MAX_DOCUMENT_DEPTH levels is refused with the reader's own error type instead.
// Thread-safe: no state is kept between calls.

#include <cstddef>
#include <istream>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

namespace settings_manager {

constexpr std::size_t MAX_DOCUMENT_DEPTH = 256;

// Deepest nesting of arrays and objects in a JSON text; brackets inside strings do not count.
std::size_t jsonNestingDepth(const std::string& text);
// Deepest nesting of elements in an XML text; comments, CDATA sections, processing instructions,
// declarations and quoted attribute values do not count. Never less than the parser's own depth.
std::size_t xmlNestingDepth(const std::string& text);

// As boost::property_tree::read_json; throws json_parser_error for a text nested too deeply.
void readJson(std::istream& input, boost::property_tree::ptree& tree, const std::string& filename = std::string());
void readJsonFile(const std::string& filename, boost::property_tree::ptree& tree);
// As boost::property_tree::read_xml; throws xml_parser_error for a text nested too deeply, for
// element or attribute names that are no XML names (the reader itself takes "a<b" as a name) and
// for a reference to character 0.
void readXml(std::istream& input, boost::property_tree::ptree& tree, int flags,
             const std::string& filename = std::string());
void readXmlFile(const std::string& filename, boost::property_tree::ptree& tree, int flags);

}  // namespace settings_manager
