/*
 * Checks a property tree against a JSON schema that is itself held as a property tree, and stops
 * at the first violation. The public validate resets the running state and starts at the schema's
 * root; from there a node goes by its "$ref" or its "type" to a check, and the object and array
 * checks call back into validate for what they contain. dataPath and schemaPath travel along as
 * members: the first locates errors, the second also selects the custom callbacks to run.
 * Callbacks are therefore registered before validating, and one validator can run only one
 * validation at a time.
 */
#include <settings_manager/JsonValidator.h>

#include <algorithm>
#include <cstdint>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>

namespace settings_manager {

namespace pt = boost::property_tree;

namespace {

// Dots separate levels, so "a.b" means child b of child a; an empty text yields the node itself.
pt::ptree::path_type dotted(const std::string& path) { return pt::ptree::path_type(path, '.'); }

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// An object schema without "properties" describes no member.
const pt::ptree& propertiesOf(const pt::ptree& schemaNode) {
    static const pt::ptree none;
    auto found = schemaNode.find("properties");
    return found != schemaNode.not_found() ? found->second : none;
}

bool hasChild(const pt::ptree& node, const std::string& key) { return node.find(key) != node.not_found(); }

// Restores a path text when the scope ends, whatever the result.
class PathRestorer {
public:
    explicit PathRestorer(std::string& path) : path_(path), saved_(path) {}
    ~PathRestorer() { path_ = saved_; }
    PathRestorer(const PathRestorer&) = delete;
    PathRestorer& operator=(const PathRestorer&) = delete;

private:
    std::string& path_;
    // A full copy rather than a length to cut back to, because a followed reference replaces the
    // path instead of extending it.
    std::string saved_;
};

}  // namespace

// Reads the children's values in order and ignores their keys; a missing key gives an empty
// vector, the same as an empty list.
template <typename T>
std::vector<T> asVector(const pt::ptree& tree, const std::string& key) {
    std::vector<T> values;
    if (boost::optional<const pt::ptree&> node = tree.get_child_optional(dotted(key))) {
        for (const auto& child : *node) {
            values.push_back(child.second.get_value<T>());
        }
    }
    return values;
}

template std::vector<std::string> asVector<std::string>(const pt::ptree&, const std::string&);

JsonValidator::JsonValidator(const pt::ptree& schemaTree)
    : LoggedComponent(std::string("JsonValidator")), schema(schemaTree) {}

// referencedData is left out: it holds addresses of data nodes that matter only while a validation
// runs.
JsonValidator::JsonValidator(const JsonValidator& other)
    : LoggedComponent(other), schema(other.schema), dataPath(other.dataPath), schemaPath(other.schemaPath),
      customCallbacks(other.customCallbacks) {}

JsonValidator::JsonValidator(JsonValidator&& other)
    : LoggedComponent(other), schema(other.schema), dataPath(std::move(other.dataPath)),
      schemaPath(std::move(other.schemaPath)), customCallbacks(std::move(other.customCallbacks)) {
    other.dataPath.clear();
    other.schemaPath.clear();
    other.customCallbacks.clear();
}

JsonValidator::~JsonValidator() = default;

void JsonValidator::fail(std::string& error, const std::string& text) const {
    error = text;
    logger.debugStream() << error;
}

bool JsonValidator::validate(const pt::ptree& data, std::string& error) {
    error.clear();
    dataPath.clear();
    // References are written from "#", so starting there makes the built paths match the
    // callbacks' keys, e.g. "#/properties/port".
    schemaPath = "#";
    // An exception from a callback can skip the pop in validateReference, so leftovers of an
    // earlier run are dropped here.
    referencedData.clear();
    return validate(data, schema, error);
}

bool JsonValidator::validate(const pt::ptree& data, const pt::ptree& schemaNode, std::string& error) {
    if (!dataPath.empty()) {
        logger.debugStream() << "Checking " << inQuotes(dataPath);
    }
    if (!schemaPath.empty()) {
        logger.debugStream() << "Validating against schema at " << inQuotes(schemaPath);
    }
    // Looked up before "type", since a referring node needs none. The target alone decides: keys
    // beside "$ref" are not read, and callbacks are looked up under the reference's text.
    auto reference = schemaNode.find("$ref");
    if (reference != schemaNode.not_found()) {
        return validateReference(data, reference->second.data(), error);
    }
    auto type = schemaNode.find("type");
    if (type == schemaNode.not_found()) {
        error = "Schema at " + inQuotes(schemaPath) + " is missing " + inQuotes("type") + " key";
        logger.errorStream() << error;
        return false;
    }
    const std::string& typeText = type->second.data();
    bool passed = false;
    if (typeText == "string") {
        passed = validateString(data, schemaNode, error);
    } else if (typeText == "object") {
        passed = validateObject(data, schemaNode, error);
    } else if (typeText == "array") {
        passed = validateArray(data, schemaNode, error);
    } else {
        error = "Schema at " + inQuotes(schemaPath) + " specifies an unsupported " + inQuotes("type") + ": " +
                inQuotes(typeText);
        logger.errorStream() << error;
        return false;
    }
    // Callbacks run only after the type check passed, so one registered for a string node need not
    // expect children.
    return passed && doCustomValidation(data, error);
}

// Follows a "$ref" for one data node. A chain that keeps following references for the same data
// node without ever reaching a type is a cycle; it is ended once it grows past the bound, while
// recursion driven by the data (a definition that refers to itself for a member) goes on.
bool JsonValidator::validateReference(const pt::ptree& data, const std::string& reference, std::string& error) {
    logger.debugStream() << "Following $ref to " << inQuotes(reference);
    boost::optional<const pt::ptree&> target = followReference(reference);
    if (!target) {
        return false;
    }
    // Counts how often this very node is on the stack, by address. Two definitions that only refer
    // to each other push the same address until the bound is reached; a linked list of three
    // nested members pushes three different addresses, each counted once.
    if (std::count(referencedData.begin(), referencedData.end(), &data) >= MAX_REFERENCE_DEPTH) {
        error = dataPath + " : Reference " + inQuotes(reference) + " followed more than " +
                std::to_string(MAX_REFERENCE_DEPTH) + " times for one value; the schema's references form a cycle.";
        logger.errorStream() << error;
        return false;
    }
    referencedData.push_back(&data);
    bool passed = false;
    {
        PathRestorer restoreSchemaPath(schemaPath);
        // The reference's text replaces the path that led to it, so a callback for
        // "#/definitions/port" runs whichever member refers there.
        schemaPath = reference;
        passed = validate(data, *target, error);
    }
    referencedData.pop_back();
    return passed;
}

bool JsonValidator::validateString(const pt::ptree& data, const pt::ptree& schemaNode, std::string& error) {
    // The tree keeps JSON scalars as plain text, so 12 and true pass here as strings too;
    // checkForInteger and checkForFloat have the form of a callback and can narrow this.
    if (!data.empty()) {
        fail(error, dataPath + " : Wrong data type. Expecting a string.");
        return false;
    }
    const std::string& value = data.data();
    const std::uint64_t length = value.size();
    // A bound that is absent or not an integer reads as none and is not checked; a length equal to
    // a bound passes.
    if (boost::optional<int> bound = schemaNode.get_optional<int>("minLength")) {
        logger.debugStream() << "Verifying string has a minimum length of " << *bound << " characters";
        if (length < static_cast<std::uint64_t>(static_cast<std::int64_t>(*bound))) {
            fail(error, dataPath + " : String has length of " + std::to_string(length) + " but a minimum  of " +
                            std::to_string(*bound) + " is required.");
            return false;
        }
    }
    if (boost::optional<int> bound = schemaNode.get_optional<int>("maxLength")) {
        logger.debugStream() << "Verifying string has a maximum length of " << *bound << " characters";
        if (length > static_cast<std::uint64_t>(static_cast<std::int64_t>(*bound))) {
            fail(error, dataPath + " : String has length of " + std::to_string(length) + " but a maximum  of " +
                            std::to_string(*bound) + " is allowed.");
            return false;
        }
    }
    if (hasChild(schemaNode, "oneOf")) {
        const std::vector<std::string> allowed = asVector<std::string>(schemaNode, "oneOf");
        // An empty list restricts nothing. With "on" and "off" listed, "On" fails, as the
        // comparison is exact.
        if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
            std::string list;
            for (const std::string& text : allowed) {
                list += (list.empty() ? "" : ", ") + inQuotes(text);
            }
            fail(error, dataPath + " : " + inQuotes(value) + " is not valid. Must be one of: " + list);
            return false;
        }
    }
    return true;
}

bool JsonValidator::validateObject(const pt::ptree& data, const pt::ptree& schemaNode, std::string& error) {
    // An object node has no text of its own. An empty object, array or string looks the same in
    // the tree, so each passes this test.
    if (!data.data().empty()) {
        fail(error, dataPath + " : Encountered value " + inQuotes(data.data()) + ". Expecting an object.");
        return false;
    }
    const pt::ptree& properties = propertiesOf(schemaNode);
    for (const auto& member : data) {
        if (!properties.get_child_optional(dotted(member.first))) {
            logger.warnStream() << "Input key " << inQuotes(member.first)
                                << " is not described in the JSON schema. Ignoring.";
        }
    }
    // Done before the members are checked, so a missing key is reported ahead of a bad value.
    for (const std::string& name : asVector<std::string>(schemaNode, "required")) {
        if (!data.get_child_optional(dotted(name))) {
            fail(error, dataPath + " : Object is missing " + inQuotes(name) + " key which is required.");
            return false;
        }
    }
    // Walks the schema, not the data: absent optional members are skipped, and the schema's order
    // decides which error is reported first. For port inside server, schemaPath grows to
    // "#/properties/server/properties/port" and dataPath to "/server/port".
    for (const auto& property : properties) {
        const std::string& name = property.first;
        PathRestorer restoreSchemaPath(schemaPath);
        schemaPath += "/properties/" + name;
        if (boost::optional<const pt::ptree&> member = data.get_child_optional(dotted(name))) {
            PathRestorer restoreDataPath(dataPath);
            dataPath += "/" + name;
            if (!validate(*member, property.second, error)) {
                return false;
            }
        }
    }
    return true;
}

bool JsonValidator::validateArray(const pt::ptree& data, const pt::ptree& schemaNode, std::string& error) {
    if (!data.data().empty()) {
        fail(error, dataPath + " : Encountered value " + inQuotes(data.data()) + ". Expecting an array.");
        return false;
    }
    // Signed, to compare directly with the int bounds: with minItems 1 and maxItems 3, counts 1 to
    // 3 pass.
    const auto count = static_cast<std::int32_t>(data.size());
    logger.debugStream() << "Array contains " << count << " items";
    if (boost::optional<int> bound = schemaNode.get_optional<int>("minItems")) {
        logger.debugStream() << "Verifying array has a minimum of " << *bound << " items";
        if (count < *bound) {
            fail(error, dataPath + " : Array contains " + std::to_string(count) + " items but a minimum of " +
                            std::to_string(*bound) + " items is required.");
            return false;
        }
    }
    if (boost::optional<int> bound = schemaNode.get_optional<int>("maxItems")) {
        logger.debugStream() << "Verifying array has a maximum of " << *bound << " items";
        if (count > *bound) {
            fail(error, dataPath + " : Array contains " + std::to_string(count) + " items but a maximum of " +
                            std::to_string(*bound) + " items is allowed.");
            return false;
        }
    }
    auto items = schemaNode.find("items");
    if (items == schemaNode.not_found()) {
        logger.errorStream() << "Definition of array in schema is missing array of " << inQuotes("items") << " .";
        return false;
    }
    if (items->second.size() != 1) {
        logger.errorStream() << "Definition of array in schema currently only handles one type of " << inQuotes("items")
                             << " in array .";
        return false;
    }
    // "items" is a list holding one schema, as in [{"type": "string"}], and that schema applies to
    // every element.
    const pt::ptree& elementSchema = items->second.front().second;
    for (const auto& element : data) {
        if (!validate(element.second, elementSchema, error)) {
            return false;
        }
    }
    return true;
}

// Runs the callbacks stored under the current schemaPath and stops at the first that refuses. The
// reason it leaves in error gets the data path in front, as in "/port : ...".
bool JsonValidator::doCustomValidation(const pt::ptree& data, std::string& error) {
    auto range = customCallbacks.equal_range(schemaPath);
    for (auto it = range.first; it != range.second; ++it) {
        if (!it->second(data, error)) {
            fail(error, dataPath + " : " + error);
            return false;
        }
    }
    return true;
}

// Walks down from the schema's root: "#/definitions/port" splits into "#", "definitions" and
// "port"; "#" is skipped and the other two each descend one level. The result refers into the
// schema itself, not to a copy.
boost::optional<const pt::ptree&> JsonValidator::followReference(const std::string& reference) const {
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, reference, boost::algorithm::is_any_of("/"));
    const pt::ptree* node = &schema;
    for (const std::string& piece : pieces) {
        if (piece == "#") {
            continue;
        }
        boost::optional<const pt::ptree&> next = node->get_child_optional(dotted(piece));
        if (!next) {
            logger.errorStream() << "Reference '" << reference << "' could not be located in the schema";
            return boost::none;
        }
        node = &*next;
    }
    logger.debugStream() << "Reference '" << reference << "' found";
    return boost::optional<const pt::ptree&>(*node);
}

// The key is later compared as text with schemaPath, so it must be spelled as validation builds
// the path or as a "$ref" writes it. Resolving it first catches a misspelt path at registration.
bool JsonValidator::addCustomValidateCallback(const std::string& reference, Callback callback) {
    if (!followReference(reference)) {
        logger.errorStream() << "Reference '" << reference << "' does not exist in the schema.";
        return false;
    }
    logger.debugStream() << "Adding custom validation function for '" << reference << "'";
    customCallbacks.emplace(reference, std::move(callback));
    return true;
}

template <typename T>
bool JsonValidator::checkFor(const pt::ptree& value, std::string& error) {
    try {
        // The whole text must convert: "12" passes as int, while "12.5", "12 " and a number too
        // large for int throw.
        boost::lexical_cast<T>(value.data());
        return true;
    } catch (const boost::bad_lexical_cast& e) {
        error += e.what();
        return false;
    }
}

template bool JsonValidator::checkFor<int>(const pt::ptree&, std::string&);
template bool JsonValidator::checkFor<float>(const pt::ptree&, std::string&);

bool JsonValidator::checkForInteger(const pt::ptree& value, std::string& error) {
    if (checkFor<int>(value, error)) {
        return true;
    }
    // For "8x" this gives "8x" in quotes, the fixed text and then the cast's own message. checkFor
    // appends, so error should come in empty.
    error = inQuotes(value.data()) + " is not a valid integer value. " + error;
    return false;
}

bool JsonValidator::checkForFloat(const pt::ptree& value, std::string& error) {
    if (checkFor<float>(value, error)) {
        return true;
    }
    error = inQuotes(value.data()) + " is not a valid floating point value. " + error;
    return false;
}

}  // namespace settings_manager
