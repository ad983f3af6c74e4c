// The JSON schema validator over a schema and a document that both come from outside. The bytes
// are the schema, a NUL byte and the document; either part that is no JSON ends the run.

#include <sstream>

#include <boost/property_tree/json_parser.hpp>

#include <fuzz/FuzzSupport.h>
#include <settings_manager/DocumentReader.h>
#include <settings_manager/JsonValidator.h>

namespace {

bool readJson(const std::string& text, boost::property_tree::ptree& tree) {
    std::istringstream input(text);
    try {
        settings_manager::readJson(input, tree);
        return true;
    } catch (const boost::property_tree::json_parser_error&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    const std::string bytes = fuzz::text(data, size);
    const std::string::size_type split = bytes.find('\0');
    if (split == std::string::npos) {
        return 0;
    }
    boost::property_tree::ptree schema;
    boost::property_tree::ptree document;
    if (!readJson(bytes.substr(0, split), schema) || !readJson(bytes.substr(split + 1), document)) {
        return 0;
    }
    settings_manager::JsonValidator validator(schema);
    std::string error;
    const bool valid = validator.validate(document, error);
    // The same validator gives the same answer a second time: no state of one walk leaks into the next.
    std::string secondError;
    fuzz::check(validator.validate(document, secondError) == valid && secondError == error,
                "a validator answers the same document the same way twice", error + " / " + secondError);
    return 0;
}
