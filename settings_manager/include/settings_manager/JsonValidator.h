#pragma once

// Checks a JSON document read into a property tree against a schema read the same way. It knows
// a small subset of JSON Schema: the types "string", "object" and "array"; "properties" and
// "required"; "minLength", "maxLength" and "oneOf" (a list of allowed texts); "minItems",
// "maxItems" and "items" (a list with one element schema); and "$ref" into the same schema.
// Checks a tree cannot express (numbers) are custom callbacks bound to a schema location.
// Validation stops at the first failure and hands back one error text.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <logging_manager/LoggedComponent.h>

namespace settings_manager {

// The own texts of all children of the node at key (a "."-separated path) below tree, in order;
// empty when there is no such node.
template <typename T>
std::vector<T> asVector(const boost::property_tree::ptree& tree, const std::string& key);

class JsonValidator : public LoggedComponent {
public:
    using Callback = std::function<bool(const boost::property_tree::ptree&, std::string&)>;

    // Most "$ref" steps followed at once for one data node; a longer chain is a reference cycle.
    static constexpr int MAX_REFERENCE_DEPTH = 32;

    // The schema is kept by reference: keep it alive and unchanged while the validator is used.
    explicit JsonValidator(const boost::property_tree::ptree& schema);
    JsonValidator(const JsonValidator& other);
    JsonValidator(JsonValidator&& other);
    ~JsonValidator() override;

    // Registers the callback for the schema location; false when the reference is not in the
    // schema. It runs only when spelled as the walk spells locations, for example
    // #/properties/network/properties/port.
    bool addCustomValidateCallback(const std::string& reference, Callback callback);

    // True when data passes; on failure false and, in most cases, one error text.
    bool validate(const boost::property_tree::ptree& data, std::string& error);

    static bool checkForInteger(const boost::property_tree::ptree& value, std::string& error);
    static bool checkForFloat(const boost::property_tree::ptree& value, std::string& error);
    template <typename T>
    static bool checkFor(const boost::property_tree::ptree& value, std::string& error);

private:
    bool validate(const boost::property_tree::ptree& data, const boost::property_tree::ptree& schemaNode,
                  std::string& error);
    bool validateReference(const boost::property_tree::ptree& data, const std::string& reference, std::string& error);
    bool validateString(const boost::property_tree::ptree& data, const boost::property_tree::ptree& schemaNode,
                        std::string& error);
    bool validateObject(const boost::property_tree::ptree& data, const boost::property_tree::ptree& schemaNode,
                        std::string& error);
    bool validateArray(const boost::property_tree::ptree& data, const boost::property_tree::ptree& schemaNode,
                       std::string& error);
    bool doCustomValidation(const boost::property_tree::ptree& data, std::string& error);
    boost::optional<const boost::property_tree::ptree&> followReference(const std::string& reference) const;
    void fail(std::string& error, const std::string& text) const;

    const boost::property_tree::ptree& schema;
    std::string dataPath;
    std::string schemaPath;
    std::multimap<std::string, Callback> customCallbacks;
    // The data nodes whose "$ref" chains are being followed, innermost last.
    std::vector<const boost::property_tree::ptree*> referencedData;
};

}  // namespace settings_manager
