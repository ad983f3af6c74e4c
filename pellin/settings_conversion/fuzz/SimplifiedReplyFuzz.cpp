// The simplified-settings reply on any file content: either the JSON reader's error, or an OK reply
// that is itself JSON which the reader takes back, with "reply" "OK" and a "result".

#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fuzz/FuzzSupport.h>
#include <pellin/settings_conversion/SimplifiedSettings.h>
#include <settings_manager/DocumentReader.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    namespace pt = boost::property_tree;
    std::istringstream input(fuzz::text(data, size));
    std::string reply;
    try {
        reply = varnello::pellin::simplifiedSettingsReply(input, "simplified_settings.json");
    } catch (const pt::json_parser_error&) {
        return 0;
    }
    fuzz::check(!reply.empty() && reply.back() == '\n', "a reply is one line", reply);
    fuzz::check(reply.find('\n') == reply.size() - 1, "a reply has no line break inside", reply);
    std::istringstream again(reply);
    pt::ptree tree;
    try {
        settings_manager::readJson(again, tree);
    } catch (const pt::json_parser_error& error) {
        fuzz::check(false, "a reply reads back as JSON", reply + "\n" + error.what());
    }
    fuzz::check(tree.get<std::string>("reply", "") == "OK", "a reply says OK", reply);
    fuzz::check(static_cast<bool>(tree.get_child_optional("result")), "a reply has a result", reply);
    return 0;
}
