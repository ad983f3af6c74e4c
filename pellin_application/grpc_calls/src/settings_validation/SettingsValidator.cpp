/*
 * Checks requested settings against the attributes in a validation map and adds those attributes
 * to responses. validate walks the leaves below the root, and checkValue converts each value by
 * its declared type and hands it to a range or options check. A failing check leaves its text in
 * lastError_ through fail, and validation stops there. decorate uses the same map to describe each
 * setting in a response. reset replaces the map, so it decides which settings later calls know.
 */
#include <pellin_application/grpc_calls/settings_validation/SettingsValidator.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <sstream>

#include <string_converter/StringConverter.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace sc = string_converter;

namespace {

constexpr int INT_LOWEST = -2147483647;  // one above the type's lowest, as stored settings know it
constexpr int INT_HIGHEST = 2147483647;

template <typename T>
std::string rangeText(const std::string& path, const T& value, const T& min, const T& max) {
    std::ostringstream text;
    text << "Invalid parameter: " << path << " Value: " << value << " Range(min/max): " << min << "/" << max;
    return text.str();
}

std::string optionsText(const std::string& path) { return "Could not find value from options for parameter " + path; }

// An empty bound means that none was declared, so the fallback applies and the text is not
// converted.
template <typename T>
T boundOr(const std::string& text, T fallback, T (*convert)(const std::string&)) {
    return text.empty() ? fallback : convert(text);
}

}  // namespace

SettingsValidator::SettingsValidator()
    : LoggedComponent("GrpcServer"), validationMap_(std::make_shared<ValidationMap>()) {
    setLogger(getLogger().getSubLogger("SettingsValidator"));
}

void SettingsValidator::reset(const std::string& templateFile) {
    // The new map is built before the assignment, so if building it throws, the previous map stays
    // in use.
    validationMap_ = std::make_shared<ValidationMap>(templateFile);
}

std::vector<std::string> SettingsValidator::getChildPaths(const std::string& path, bool withRoot) const {
    return validationMap_->getChildPaths(path, withRoot);
}

// Returning false lets a check be written as `condition || fail(...)`, where the text is built
// only on failure. lastError_ is not cleared on success, so it means something only after a false
// result.
bool SettingsValidator::fail(const std::string& text) {
    lastError_ = text;
    return false;
}

// The first failing leaf ends the walk, so a request with several bad values reports one. A
// request with no leaves below the root passes.
bool SettingsValidator::validate(const RequestMessage& request) {
    for (const auto& [path, value] : request.getSettingPaths(SettingsMessage::ROOT_NODE)) {
        if (!validationMap_->contains(path, true)) {
            return fail(std::string("Path Not Found: ") + SettingsMessage::ROOT_NODE + SettingsMessage::NODE_SEPERATOR +
                        path);
        }
        const ValidationAttributes attributes = validationMap_->get(path, true);
        // A read request only has to name known paths; its values are not checked.
        if (request.command == GET_COMMAND) {
            continue;
        }
        if (!checkValue(path, value, attributes)) {
            return false;
        }
    }
    return true;
}

bool SettingsValidator::checkValue(const std::string& path, const std::string& value,
                                   const ValidationAttributes& attributes) {
    if (attributes.type == "int") {
        // With no declared minimum the fallback is -2147483647, so -2147483648 is refused as out
        // of range. The empty braces select a pure range check.
        return checkRange(boundOr(attributes.min, INT_LOWEST, &sc::toInt32),
                          boundOr(attributes.max, INT_HIGHEST, &sc::toInt32), sc::toInt32(value), path, {});
    }
    if (attributes.type == "float") {
        return checkFloating<float>(path, value, attributes, &sc::toFloat);
    }
    if (attributes.type == "double") {
        return checkFloating<double>(path, value, attributes, &sc::toDouble);
    }
    if (attributes.type == "bool") {
        // true and false are the options of a bool.
        return value == "true" || value == "false" || fail(optionsText(path));
    }
    return checkRange(std::string(), std::string(), value, path, attributes.options);
}

template <typename T>
bool SettingsValidator::checkFloating(const std::string& path, const std::string& value,
                                      const ValidationAttributes& attributes, T (*convert)(const std::string&)) {
    // lowest() is needed for the missing minimum, because min() of a floating type is its smallest
    // positive normal value and would refuse zero and negatives.
    return checkRangeFloatingPoints<T>(boundOr(attributes.min, std::numeric_limits<T>::lowest(), convert),
                                       boundOr(attributes.max, std::numeric_limits<T>::max(), convert), convert(value),
                                       path);
}

bool SettingsValidator::checkRange(int min, int max, int value, const std::string& path,
                                   const std::vector<int>& options) {
    try {
        if (options.empty()) {
            return (min <= value && value <= max) || fail(rangeText(path, value, min, max));
        }
        return std::find(options.begin(), options.end(), value) != options.end() || fail(optionsText(path));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

bool SettingsValidator::checkRange(const std::string& min, const std::string& max, const std::string& value,
                                   const std::string& path, const std::vector<std::string>& options) {
    try {
        // Options take precedence: when there are some, min and max are not looked at.
        if (!options.empty()) {
            return std::find(options.begin(), options.end(), value) != options.end() || fail(optionsText(path));
        }
        return (min <= value && value <= max) || fail(rangeText(path, value, min, max));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

template <typename T>
bool SettingsValidator::checkRangeFloatingPoints(T min, T max, T value, const std::string& path) {
    // The tolerance absorbs rounding at the bounds: for double and a maximum of 1, 1.00000005
    // passes and 1.0000002 fails. Near 100, float values lie about 0.0000076 apart, so there it is
    // rounded away. It is also too small to change the lowest() and max() fallbacks, and infinity
    // stays refused.
    const T tolerance = static_cast<T>(1e-7);
    // Both comparisons are false for a value that is not a number: it fails by itself.
    if (std::isnan(value) || value < min - tolerance || value > max + tolerance) {
        try {
            return fail(rangeText(path, value, min, max));
        } catch (const std::exception& e) {
            return fail(e.what());
        }
    }
    return true;
}

void SettingsValidator::decorate(ResponseMessage& response) {
    // The list is a copy taken before the loop, so the children that decorateSetting adds are not
    // visited as settings themselves.
    for (const auto& [path, value] : response.getSettingPaths(SettingsMessage::ROOT_NODE)) {
        // property_tree can keep XML comments as nodes with this text in their key; they are not
        // settings and stay undecorated.
        if (path.find("xmlcomment") != std::string::npos) {
            continue;
        }
        // A path the map does not know keeps these empty attributes. It is still decorated, with
        // its type inferred from the value.
        ResponseMessage::SettingAttributes attributes{path, value, "", "", "", {}, ""};
        if (const auto known = validationMap_->get_optional(path, true)) {
            attributes.min = known->min;
            attributes.max = known->max;
            attributes.type = known->type;
            attributes.options = known->options;
            attributes.text = known->text;
        }
        response.decorateSetting(path, attributes);
    }
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
