// The shipped algorithm templates against the product templates of their kind: every setting a
// template annotates is in the product template (else the Settings call could never read it
// from a location built from that template), and the product's own value passes the annotation's
// type and bounds (else a client could not write back the value it just read).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <pellin_application/grpc_calls/settings_validation/SettingsMessage.h>
#include <pellin_application/grpc_calls/settings_validation/SettingsValidator.h>
#include <pellin_application/grpc_calls/settings_validation/ValidationMap.h>

#include "testing/TreePath.h"

namespace {

using namespace varnello::pellin::modules;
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

}  // namespace
