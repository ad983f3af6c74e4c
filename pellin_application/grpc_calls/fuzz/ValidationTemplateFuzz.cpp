// The validation map's template reader on any XML: the entries it gives are put and read back, and
// the lookups over them never throw but get's own error.

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fuzz/FuzzSupport.h>
#include <pellin_application/grpc_calls/settings_validation/SettingsMessage.h>
#include <pellin_application/grpc_calls/settings_validation/ValidationMap.h>
#include <settings_manager/DocumentReader.h>

namespace {

/// The path without empty components, as put stores it.
std::string normalized(const std::string& path) {
    std::string out;
    std::string::size_type begin = 0;
    while (begin <= path.size()) {
        const auto end = std::min(path.find('.', begin), path.size());
        if (end > begin) {
            out += (out.empty() ? "" : ".") + path.substr(begin, end - begin);
        }
        begin = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnello::pellin::modules;
    namespace pt = boost::property_tree;
    fuzz::quietLogging();
    pt::ptree document;
    try {
        std::istringstream input(fuzz::text(data, size));
        settings_manager::readXml(input, document, pt::xml_parser::trim_whitespace);
    } catch (const pt::xml_parser_error&) {
        return 0;
    }
    ValidationMap map;
    const auto entries = templateEntries(SettingsMessage(document).getSettingPaths(""));
    // put skips empty components, so "a..b" and "a.b" are one element (the later entry wins), and
    // contains takes them as keys: only a plain path that no other entry shares reads back as put.
    std::map<std::string, int> elements;
    for (const auto& [path, attributes] : entries) {
        map.put(path, attributes);
        ++elements[normalized(path)];
    }
    for (const auto& [path, attributes] : entries) {
        const auto stored = map.get_optional(path, false);
        fuzz::check(stored.has_value(), "a put path is found", path);
        if (normalized(path) == path && elements[path] == 1) {
            fuzz::check(map.contains(path, false), "a put path is contained", path);
            fuzz::check(stored->options == attributes.options && stored->text == attributes.text,
                        "a put path reads back", path);
        }
        map.getChildPaths(path, false);
        map.getChildPaths(path, true);
    }
    return 0;
}
