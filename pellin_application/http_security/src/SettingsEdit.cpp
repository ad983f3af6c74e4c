/*
 * Turns the JSON text of a settings edit into optional values, where an unset value means "not
 * mentioned" and one bad member rejects the whole edit.
 */
#include <pellin_application/http_security/SettingsEdit.h>

#include <exception>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace varnello {
namespace http_utils {

namespace {

using Tree = boost::property_tree::ptree;

// False for a member that is present but neither "true" nor "false".
bool readFlag(const Tree& settings, const char* name, std::optional<bool>& flag) {
    const auto node = settings.get_child_optional(name);
    if (!node) {
        return true;
    }
    // The property tree keeps values as text, so a bare true and a quoted "true" are read alike.
    if (node->data() != "true" && node->data() != "false") {
        return false;
    }
    flag = node->data() == "true";
    return true;
}

}  // namespace

std::optional<SettingsEdit> parseSettingsEdit(const std::string& json) {
    Tree parsed;
    try {
        std::istringstream in(json);
        boost::property_tree::read_json(in, parsed);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The members may stand at the top level or inside a "settings" object.
    const Tree settings = parsed.get_child_optional("settings") ? parsed.get_child("settings") : parsed;
    SettingsEdit edit;
    if (!readFlag(settings, "expiryEnabled", edit.expiryEnabled) || !readFlag(settings, "secureTcp", edit.secureTcp)) {
        return std::nullopt;
    }
    if (const auto expiry = settings.get_child_optional("expiry")) {
        const auto days = expiry->get_value_optional<long long>();
        // Accepts whole days from 1 to 36500; "0", "36501" and "30.5" each reject the edit.
        if (!days || *days < 1 || *days > 36500) {
            return std::nullopt;
        }
        edit.expiry = static_cast<int>(*days);
    }
    return edit;
}

}  // namespace http_utils
}  // namespace varnello
