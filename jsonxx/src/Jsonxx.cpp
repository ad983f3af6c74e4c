/*
 * Parses JSON text into a tree, then prints that tree recursively into one string as indented XML.
 * jsonObjectToXml does all the refusing before printing starts: bad syntax, excess depth and a
 * root that is not an object. appendElement can therefore recurse without a depth check of its
 * own.
 */
#include <jsonxx/Jsonxx.h>

#include <cstdio>

#include <nlohmann/json.hpp>

namespace varnello {
namespace jsonxx {

namespace {

// nlohmann's default object is a std::map: members iterate in byte order of their keys.
using Json = nlohmann::json;

void appendTabs(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth), '\t'); }

void appendEscaped(std::string& out, const std::string& text) {
    for (const char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out += c;
        }
    }
}

// The longest result has 23 characters (sign, 16 digits, point, e-308), so it fits in 32 and size
// is the full length. Integers pass through double too, so those beyond 2^53 may lose low digits.
void appendNumber(std::string& out, double value) {
    char text[32];
    const int size = std::snprintf(text, sizeof text, "%.16g", value);
    out.append(text, static_cast<std::size_t>(size));
}

void appendElement(std::string& out, const std::string& name, const Json& value, int depth) {
    appendTabs(out, depth);
    if (value.is_null()) {
        out += '<' + name + " />\n";
        return;
    }
    out += '<' + name + '>';
    if (value.is_object() || value.is_array()) {
        out += '\n';
        if (value.is_object()) {
            for (const auto& member : value.items()) {
                appendElement(out, member.key(), member.value(), depth + 1);
            }
        } else {
            for (const Json& element : value) {
                appendElement(out, "item", element, depth + 1);
            }
        }
        // Only containers need tabs here: a scalar's closing tag follows its value on the same
        // line.
        appendTabs(out, depth);
    } else if (value.is_string()) {
        appendEscaped(out, value.get_ref<const std::string&>());
    } else if (value.is_boolean()) {
        out += value.get<bool>() ? "true" : "false";
    } else {
        appendNumber(out, value.get<double>());
    }
    out += "</" + name + ">\n";
}

}  // namespace

std::string jsonObjectToXml(const std::string& jsonText) {
    Json root;
    try {
        // Runs during parsing, so text that is too deep stops at once and is not read to its end.
        // ParseError is no Json::exception and passes the catch below unchanged; returning true
        // keeps the value.
        root = Json::parse(jsonText, [](int depth, Json::parse_event_t, Json&) {
            if (depth > MAX_DEPTH) {
                throw ParseError("JSON nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
            }
            return true;
        });
    } catch (const Json::exception& error) {
        throw ParseError(error.what());
    }
    if (!root.is_object()) {
        throw ParseError("the JSON text is not an object");
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    appendElement(out, "item", root, 0);
    return out;
}

}  // namespace jsonxx
}  // namespace varnello
