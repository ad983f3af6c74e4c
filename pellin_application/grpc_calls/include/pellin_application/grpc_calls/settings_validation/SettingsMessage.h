#pragma once

// A settings document between the Settings call and the settings validator: a property tree whose
// top node is "Settings", a path naming a node by its keys joined with ".". RequestMessage is what
// a client sent, ResponseMessage what the server answers; the answer can turn each leaf into a
// record of its value and its constraints (decoration), from which clients build their editors.
//
// Threading: none of its own; a message belongs to one call at a time.
// Failure mode: decorateSetting throws the property tree's bad-path error when the tree has no
// "Settings" node; every other operation answers empty results for missing paths.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>

namespace varnello {
namespace pellin {
namespace modules {

class SettingsMessage {
public:
    static constexpr char ROOT_NODE[] = "Settings";
    static constexpr char NODE_SEPERATOR[] = ".";

    explicit SettingsMessage(const boost::property_tree::ptree& tree) : tree_(tree) {}
    virtual ~SettingsMessage() = default;
    SettingsMessage(const SettingsMessage&) = default;
    SettingsMessage& operator=(const SettingsMessage&) = default;

    /// The leaves below the node at `path` as (path below it, value), in document order; empty
    /// when there is no such node; a leaf itself gives one pair with an empty path.
    std::vector<std::pair<std::string, std::string>> getSettingPaths(const std::string& path) const;

    const boost::property_tree::ptree& tree() const { return tree_; }

    /// The settings command (1 set, 2 get); 0 until the owner assigns it.
    std::int64_t command = 0;

protected:
    boost::property_tree::ptree tree_;
};

class RequestMessage : public SettingsMessage {
public:
    using SettingsMessage::SettingsMessage;

    /// The data of the node at `path`, "" when there is none.
    std::string getValue(const std::string& path) const;
};

class ResponseMessage : public SettingsMessage {
public:
    using SettingsMessage::SettingsMessage;

    /// The constraints of one leaf that decoration writes beside its value.
    struct SettingAttributes {
        std::string path;  ///< below "Settings", without that prefix
        std::string value;
        std::string min;   ///< "" = none
        std::string max;   ///< "" = none
        std::string type;  ///< "" = inferred from the value
        std::vector<std::string> options;
        std::string text;
    };

    /// A new node at `path` (missing parents made); an existing one stays, so keys may repeat.
    void addValue(const std::string& path, const std::string& value);
    /// Sets the data of the node at `path`, making it when absent.
    void setValue(const std::string& path, const std::string& value);
    /// Appends `child` unnamed to the node at `path`, or stores it at `path` when there is none.
    void addChild(const std::string& path, const boost::property_tree::ptree& child);
    /// Turns every leaf at `path` (below "Settings") whose data equals the attributes' value into a
    /// node of "value", then "option" (unnamed children) or "min", "max" and "type", then "text".
    void decorateSetting(const std::string& path, const SettingAttributes& attributes);
};

/// The type a value reads as: "int" (32-bit), "double", "bool" ("true" or "false") or "string".
std::string inferSettingType(const std::string& value);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
