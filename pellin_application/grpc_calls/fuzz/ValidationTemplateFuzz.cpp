// The validation map's template reader on any XML: the entries it gives are put and read back, and
// the lookups over them never throw but get's own error.

#include <cstdint>
#include <sstream>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fuzz/FuzzSupport.h>
#include <pellin_application/grpc_calls/settings_validation/SettingsMessage.h>
#include <pellin_application/grpc_calls/settings_validation/ValidationMap.h>
#include <settings_manager/DocumentReader.h>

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
    for (const auto& [path, attributes] : entries) {
        map.put(path, attributes);
    }
    for (const auto& [path, attributes] : entries) {
        // An empty component is skipped by put (so "a..b" and "a.b" share one element, the later
        // entry winning) and looked up as a key by contains: only plain paths read back as put.
        const bool emptyComponent =
            path.empty() || path.front() == '.' || path.back() == '.' || path.find("..") != std::string::npos;
        const auto stored = map.get_optional(path, false);
        fuzz::check(stored.has_value(), "a put path is found", path);
        if (!emptyComponent) {
            fuzz::check(map.contains(path, false), "a put path is contained", path);
            fuzz::check(stored->options == attributes.options && stored->text == attributes.text,
                        "a put path reads back", path);
        }
        map.getChildPaths(path, false);
        map.getChildPaths(path, true);
    }
    return 0;
}
