// The shipped algorithm templates against the product templates of their kind: every setting a
// template annotates is in the product template (else the Settings call could never read it
// from a location built from that template), and the product's own value passes the annotation's
// type and bounds (else a client could not write back the value it just read); and every such
// setting is one the pipeline reads, under the key it reads, within what its reader takes.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <pellin_application/grpc_calls/settings_validation/SettingsMessage.h>
#include <pellin_application/grpc_calls/settings_validation/SettingsValidator.h>
#include <pellin_application/grpc_calls/settings_validation/ValidationMap.h>

#include <background_filter/SettingsReaders.h>
#include <logging_manager/LoggingManager.h>
#include <pellin/clustering/ClassifierRules.h>
#include <pellin/clustering/ClusterFilter.h>
#include <pellin/clustering/ClusterTypes.h>
#include <pellin/front_end/LoopSettings.h>
#include <pellin/front_end/WeatherAlertSettings.h>
#include <pellin/rules_events/MaskingDetector.h>
#include <pellin/tracking/TrackableFilter.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include "testing/TreePath.h"

namespace {

using namespace varnello::pellin::modules;
using varnello::ProbabilisticFilterSettings;
using varnello::readProbabilisticFilterSettings;
using varnello::SettingsManager;
using varnello::frames::World;
using varnello::modules::ClusterMap;
using varnello::modules::ClusterTypes;
namespace pt = boost::property_tree;

TEST(AlgorithmTemplatesTest, EveryAnnotatedSettingIsInTheProductTemplateAndItsValuePasses) {
    for (const char* kind : {"general", "person", "vehicle"}) {
        SCOPED_TRACE(kind);
        const std::string folder = varnello::test_support::treePath(VARNELLO_TEMPLATES_DIR);
        const std::string annotated = folder + "/internal/dovrin_customer_algorithm_settings_" + kind + ".xml";
        pt::ptree product;
        pt::read_xml(folder + "/" + kind + "_tracking_settings.xml", product, pt::xml_parser::trim_whitespace);
        const std::vector<std::string> paths = ValidationMap(annotated).getChildPaths("", true);
        EXPECT_GE(paths.size(), 10u);  // the template was read
        SettingsValidator validator;
        validator.reset(annotated);
        for (const std::string& path : paths) {
            const auto value = product.get_optional<std::string>(path);
            ASSERT_TRUE(value) << path << " is not in the product template";
            pt::ptree document;
            document.put(path, *value);
            RequestMessage request(document);
            EXPECT_TRUE(validator.validate(request)) << path << "=" << *value << ": " << validator.getLastError();
        }
    }
}

// Every setting an algorithm template offers has a reader: the pipeline's own reader for the
// setting's key, run at the place the pipeline runs it, takes each bound of the annotation as it
// is (so that what a client writes within the bounds is what the pipeline then uses). A setting no
// reader below reads fails the test.
TEST(AlgorithmTemplatesTest, EveryAnnotatedSettingIsReadByThePipelineWithinItsBounds) {
    using Probe = std::function<double(SettingsManager&)>;
    const Logger& logger = LoggingManager::getInstance().getLogger("AlgorithmTemplatesTest");
    // Each reader at its section: the value it read, as a number (a flag as 0 or 1).
    const auto at = [](SettingsManager& store, const char* section, const std::function<double()>& read) {
        const varnello::utils::SettingsPathManager cursor(store, section);
        return read();
    };
    const auto weatherAlert = [](SettingsManager& store) {
        const varnello::utils::SettingsPathManager cursor(store, "StaticCloudPipeline.WeatherAlert");
        WeatherAlertSettings read;
        readWeatherAlertSettings(store, read);
        return read;
    };
    const auto masking = [](SettingsManager& store) { return MaskingDetector(store, "").settings(); };
    const std::map<std::string, Probe> readers = {
        {"StaticCloudPipeline.BackgroundFilter.timeUntilBackground",
         [&](SettingsManager& store) {
             return at(store, "StaticCloudPipeline", [&] {
                 return readProbabilisticFilterSettings(store, ProbabilisticFilterSettings{}, logger)
                     .timeUntilBackground;
             });
         }},
        {"StaticCloudPipeline.WeatherAlert.enabled",
         [&](SettingsManager& store) { return weatherAlert(store).enabled; }},
        {"StaticCloudPipeline.WeatherAlert.noiseThreshold",
         [&](SettingsManager& store) { return weatherAlert(store).noiseThreshold; }},
        {"ClusterPipeline.ClusterFilter.minNumClusterPoints",
         [&](SettingsManager& store) {
             return at(store, "ClusterPipeline.ClusterFilter", [&] {
                 ClusterFilter<ClusterMap<World>, ClusterTypes<World>::Cluster> filter;
                 filter.loadSettings(store);
                 return filter.minNumClusterPoints;
             });
         }},
        {"TrackerPipeline.frequency",
         [&](SettingsManager& store) { return readLoopSettings(store, logger).frequency; }},
        {"TrackerPipeline.TrackableClassifier.useSubVehicleClassification",
         [&](SettingsManager& store) {
             return at(store, "TrackerPipeline.TrackableClassifier", [&] {
                 return readClassifierSettings(store, ClassifierSettings{}, false, logger)
                     .settings.useSubVehicleClassification;
             });
         }},
        {"OutputFilter.minMeasCount",
         [&](SettingsManager& store) {
             return at(store, "OutputFilter", [&] {
                 return static_cast<double>(readTrackableFilterSettings(store, TrackableFilterSettings{}).minMeasCount);
             });
         }},
        {"MaskingDetector.enabled", [&](SettingsManager& store) { return masking(store).enabled; }},
        {"MaskingDetector.maskingErrorPercent",
         [&](SettingsManager& store) { return masking(store).maskingErrorPercent; }},
        {"MaskingDetector.maskingLiftedPercent",
         [&](SettingsManager& store) { return masking(store).maskingLiftedPercent; }},
    };
    const std::string folder = varnello::test_support::treePath(VARNELLO_TEMPLATES_DIR);
    for (const char* kind : {"general", "person", "vehicle"}) {
        SCOPED_TRACE(kind);
        pt::ptree product;
        pt::read_xml(folder + "/" + kind + "_tracking_settings.xml", product, pt::xml_parser::trim_whitespace);
        pt::ptree annotated;
        pt::read_xml(folder + "/internal/dovrin_customer_algorithm_settings_" + std::string(kind) + ".xml", annotated,
                     pt::xml_parser::trim_whitespace);
        const ValidationMap map(folder + "/internal/dovrin_customer_algorithm_settings_" + std::string(kind) + ".xml");
        for (const std::string& full : map.getChildPaths("", true)) {
            const std::string path = full.substr(std::string("Settings.").size());
            const auto reader = readers.find(path);
            if (reader == readers.end()) {
                ADD_FAILURE() << path << " is offered, but no reader of the pipeline reads it";
                continue;
            }
            const pt::ptree& entry = annotated.get_child(full);
            const bool flag = entry.get<std::string>("type") == "bool";
            const std::vector<std::string> values =
                flag ? std::vector<std::string>{"true", "false"}
                     : std::vector<std::string>{entry.get<std::string>("min"), entry.get<std::string>("max")};
            for (const std::string& value : values) {
                // The location as the product template builds it, with the one setting changed.
                SettingsManager store(product.get_child("Settings"));
                store.set<std::string>(path, value);
                const double expected = flag ? (value == "true" ? 1.0 : 0.0) : std::stod(value);
                EXPECT_EQ(reader->second(store), expected) << path << " = " << value;
            }
        }
    }
}

}  // namespace
