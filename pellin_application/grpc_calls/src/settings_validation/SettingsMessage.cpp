/*
 * Reads and edits settings held in a property tree, addressed by separator-joined paths.
 * getSettingPaths flattens a subtree into pairs of path and value. decorateSetting goes the other
 * way: it finds the leaves with a given path and value and replaces each plain value with a small
 * subtree of value, limits or options, and text. Paths from the first, taken below "Settings", fit
 * the second because both are relative to that node.
 */
#include <pellin_application/grpc_calls/settings_validation/SettingsMessage.h>

#include <cstdint>
#include <deque>

#include <boost/lexical_cast.hpp>

namespace varnello {
namespace pellin {
namespace modules {

namespace pt = boost::property_tree;

namespace {

// Depth-first in child order; a node with children speaks only through them. The depth is that of
// the document, which the settings readers cap.
void collectLeaves(const pt::ptree& node, const std::string& path,
                   std::vector<std::pair<std::string, std::string>>& leaves) {
    // A start node without children yields one pair with an empty path.
    if (node.empty()) {
        leaves.emplace_back(path, node.data());
        return;
    }
    for (const auto& [key, child] : node) {
        collectLeaves(child, path.empty() ? key : path + SettingsMessage::NODE_SEPERATOR + key, leaves);
    }
}

pt::ptree leafOf(const std::string& data) { return pt::ptree(data); }

void decorateLeaf(pt::ptree& leaf, const ResponseMessage::SettingAttributes& attributes) {
    // The value is copied before the node's data is cleared, since it moves into a "value" child
    // and may be needed for the type.
    const std::string value = leaf.data();
    leaf.data().clear();
    leaf.push_back({"value", leafOf(value)});
    if (attributes.options.empty()) {
        leaf.push_back({"min", leafOf(attributes.min)});
        leaf.push_back({"max", leafOf(attributes.max)});
        // Without a declared type, the type is guessed from the current value.
        leaf.push_back({"type", leafOf(attributes.type.empty() ? inferSettingType(value) : attributes.type)});
    } else {
        pt::ptree options;
        for (const std::string& option : attributes.options) {
            // The empty key makes the options an unnamed list, which is how property_tree
            // represents array elements.
            options.push_back({"", leafOf(option)});
        }
        leaf.push_back({"option", options});
    }
    leaf.push_back({"text", leafOf(attributes.text)});
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SettingsMessage::getSettingPaths(const std::string& path) const {
    std::vector<std::pair<std::string, std::string>> leaves;
    // A missing path gives an empty list, not an error.
    if (const auto start = tree_.get_child_optional(path)) {
        collectLeaves(*start, std::string(), leaves);
    }
    return leaves;
}

// A missing node and a node with empty data both give an empty string, so a caller cannot tell
// them apart.
std::string RequestMessage::getValue(const std::string& path) const {
    const auto node = tree_.get_child_optional(path);
    return node ? node->data() : std::string();
}

// add appends another node even if the path exists, so repeated calls build duplicates; put in
// setValue overwrites the existing one.
void ResponseMessage::addValue(const std::string& path, const std::string& value) { tree_.add(path, value); }

void ResponseMessage::setValue(const std::string& path, const std::string& value) { tree_.put(path, value); }

void ResponseMessage::addChild(const std::string& path, const pt::ptree& child) {
    if (auto node = tree_.get_child_optional(path)) {
        node->push_back({"", child});
    } else {
        tree_.put_child(path, child);
    }
}

void ResponseMessage::decorateSetting(const std::string& path, const SettingAttributes& attributes) {
    // Breadth-first below "Settings", entering only children whose key occurs in the path: the
    // walk visits few nodes, and every leaf of exactly that path and value is decorated once (a
    // decorated leaf has children).
    std::deque<std::pair<std::string, pt::ptree*>> queue;
    // get_child throws when the root node is missing, so the response must already contain it.
    queue.emplace_back(std::string(), &tree_.get_child(ROOT_NODE));
    while (!queue.empty()) {
        // This copies the entry, because pop_front destroys the original. The queued node pointers
        // stay valid, as decorating adds children only beneath the matched leaf and moves no
        // sibling.
        auto [relative, node] = queue.front();
        queue.pop_front();
        if (!node->empty()) {
            // A node with children at the full path is already decorated or is no leaf. Going on
            // would treat "value", "min" and the like as settings.
            if (relative == path) {
                continue;
            }
            for (auto& [key, child] : *node) {
                // This is a substring test, so it can let in a wrong branch: key "Ga" is entered
                // for a path with "Gain". The exact comparison below drops it.
                if (path.find(key) != std::string::npos) {
                    queue.emplace_back(relative.empty() ? key : relative + NODE_SEPERATOR + key, &child);
                }
            }
        } else if (relative == path && node->data() == attributes.value) {
            decorateLeaf(*node, attributes);
        }
    }
}

// The order matters, because every int text also reads as a double. "5" gives int, "5.0" gives
// double, and "3000000000" gives double because it exceeds 32 bits. Empty text matches nothing and
// gives string.
std::string inferSettingType(const std::string& value) {
    std::int32_t integer = 0;
    double real = 0.0;
    if (boost::conversion::try_lexical_convert(value, integer)) {
        return "int";
    }
    if (boost::conversion::try_lexical_convert(value, real)) {
        return "double";
    }
    if (value == "true" || value == "false") {
        return "bool";
    }
    return "string";
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
