// The upgrade's merge of any customer settings text into a fixed template, without files. A text
// the capped reader accepts either lacks "Settings" (the property tree's error, which the upgrade
// logs) or merges into a tree that has every replaced section of the template, after the
// customer's other children, and that writes as XML.

#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fuzz/FuzzSupport.h>
#include <logging_manager/LoggingManager.h>
#include <pellin/settings_conversion/UpgradeMerge.h>
#include <settings_manager/DocumentReader.h>

namespace {

namespace pt = boost::property_tree;

const char* const FUZZ_TEMPLATE =
    "<Settings><Version>2.1</Version><TrackerPipeline><!--note--><TrackableClassifier><a>1</a>"
    "</TrackableClassifier><List><e>1</e><e>2</e></List></TrackerPipeline><StaticCloudPipeline>"
    "<ExclusionZones><Zone3d>t</Zone3d></ExclusionZones><range>5</range></StaticCloudPipeline>"
    "<WeatherAlert x=\"1\"><on>0</on></WeatherAlert></Settings>";

pt::ptree fuzzTemplate() {
    std::istringstream in(FUZZ_TEMPLATE);
    pt::ptree tree;
    pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
    return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    static const pt::ptree templateTree = fuzzTemplate();
    static const Logger logger = LoggingManager::getInstance().getLogger("UpgradeMergeFuzz");
    std::istringstream input(fuzz::text(data, size));
    pt::ptree customer;
    try {
        settings_manager::readXml(input, customer, pt::xml_parser::trim_whitespace);
    } catch (const pt::xml_parser_error&) {
        return 0;
    }
    pt::ptree result;
    try {
        result = varnello::pellin::upgrade::mergeUpgrade(customer, customer, templateTree, logger);
    } catch (const pt::ptree_bad_path&) {
        fuzz::check(!customer.get_child_optional("Settings"), "only a tree without Settings fails");
        return 0;
    }
    const pt::ptree& settings = result.get_child("Settings");
    const std::size_t sections = 3;
    fuzz::check(settings.size() >= sections, "the template's sections are in the result");
    auto last = settings.end();
    for (const char* name : {"WeatherAlert", "TrackerPipeline", "StaticCloudPipeline"}) {
        --last;
        fuzz::check(last->first == name, "replaced sections end Settings in table order", name);
    }
    fuzz::check(settings.count("TrackerPipeline") == 1, "a replaced section appears once");
    std::ostringstream output;
    pt::write_xml(output, result);
    return 0;
}
