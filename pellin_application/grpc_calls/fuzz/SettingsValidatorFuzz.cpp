// validate and decorate on any settings tree against any template: the input is the template,
// a zero byte and the settings document (its first byte choosing a get or a set). validate
// returns or throws a standard exception; decorate throws only for a tree without "Settings".

#include <cstdint>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fuzz/FuzzSupport.h>
#include <pellin_application/grpc_calls/settings_validation/SettingsValidator.h>
#include <settings_manager/DocumentReader.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnello::pellin::modules;
    namespace pt = boost::property_tree;
    fuzz::quietLogging();
    const std::string text = fuzz::text(data, size);
    const auto split = text.find('\0');
    if (split == std::string::npos || split + 1 >= text.size()) {
        return 0;
    }
    static const std::string file = fuzz::scratchPath("settings.xml").string();
    std::ofstream(file) << text.substr(0, split);
    SettingsValidator validator;
    validator.reset(file);
    pt::ptree settings;
    try {
        std::istringstream input(text.substr(split + 2));
        settings_manager::readXml(input, settings, pt::xml_parser::trim_whitespace);
    } catch (const pt::xml_parser_error&) {
        return 0;
    }
    RequestMessage request(settings);
    request.command = text[split + 1] % 2 == 0 ? SettingsValidator::GET_COMMAND : 1;
    try {
        if (!validator.validate(request)) {
            fuzz::check(!validator.getLastError().empty(), "a refusal has its text");
        }
    } catch (const std::exception&) {
    }
    ResponseMessage response(settings);
    try {
        validator.decorate(response);
    } catch (const pt::ptree_bad_path&) {
        fuzz::check(!settings.get_child_optional("Settings"), "decorate throws only without Settings");
    }
    return 0;
}
