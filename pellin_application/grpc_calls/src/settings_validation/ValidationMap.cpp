/*
 * Keeps a tree of settings paths, one node per path component, in which some nodes are marked as
 * defined and carry validation attributes. The tree is filled through put, either from a few
 * built-in entries or from an XML template whose leaves are first folded into one attribute record
 * per parent element. Lookups walk the same tree component by component, while a recursive search
 * lists the defined paths below a prefix. The mutex guards the tree in the public calls, and the
 * internal walk relies on its caller already holding it.
 */
#include <pellin_application/grpc_calls/settings_validation/ValidationMap.h>

#include <exception>
#include <filesystem>
#include <stdexcept>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <pellin_application/grpc_calls/settings_validation/SettingsMessage.h>
#include <pellin_application/orchestration/PellinConstants.h>
#include <settings_manager/DocumentReader.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

constexpr char COMMENT_KEY[] = "<xmlcomment>";

// The non-empty components of a path.
std::vector<std::string> components(const std::string& path) {
    // Empty parts are dropped, so leading, trailing and doubled separators do not matter: "a..b."
    // gives "a" and "b", and an empty path gives no components, which callers read as the root of
    // the tree.
    std::vector<std::string> parts;
    std::string::size_type begin = 0;
    while (true) {
        const auto end = path.find(SettingsMessage::NODE_SEPERATOR[0], begin);
        std::string part = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (!part.empty()) {
            parts.push_back(std::move(part));
        }
        if (end == std::string::npos) {
            return parts;
        }
        begin = end + 1;
    }
}

// With an empty path and withRoot set, the result ends in a separator; components() drops the
// empty tail, so the lookup lands on the root node itself.
std::string fullPath(const std::string& path, bool withRoot) {
    return withRoot ? std::string(SettingsMessage::ROOT_NODE) + SettingsMessage::NODE_SEPERATOR + path : path;
}

std::string joined(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& key : keys) {
        out += out.empty() ? key : SettingsMessage::NODE_SEPERATOR + key;
    }
    return out;
}

using Element = ValidationMap::Element;

// Depth-first walk in which keys holds the path from the root to the current element, so depth
// equals its length. The first wanted.size() levels must match wanted exactly; below them every
// child is followed.
void searchPaths(std::vector<std::string>& result, std::vector<std::string>& keys,
                 const std::vector<std::string>& wanted, std::size_t depth, const Element& element) {
    // A defined element ends the branch: it is reported if it lies at or below the wanted prefix,
    // and its children are not visited either way. A prefix that reaches past a defined element
    // therefore finds nothing.
    if (element.defined) {
        if (!keys.empty() && depth >= wanted.size()) {
            result.push_back(joined(keys));
        }
        return;
    }
    for (const auto& [key, child] : element.children) {
        if (depth < wanted.size() && key != wanted[depth]) {
            continue;
        }
        keys.push_back(key);
        searchPaths(result, keys, wanted, depth + 1, *child);
        // Undoes the push so that the next sibling starts from the parent's path.
        keys.pop_back();
    }
}

// The attributes of a setting that offers exactly two options, with no limits and no text.
ValidationAttributes choice(std::string type) { return {std::move(type), "", "", {"true", "false"}, ""}; }

}  // namespace

ValidationMap::ValidationMap() : LoggedComponent("GrpcServer") {
    setLogger(getLogger().getSubLogger("ValidationMap"));
    put("StaticCloudPipeline.BackgroundFilter.numAngularBins", {"int", "1", "10000", {}, ""});
    put("StaticCloudPipeline.BackgroundFilter.ForegroundAcceleration.enabled", choice("bool"));
    // These sections are defined with empty attributes, so getChildPaths reports each as a single
    // path, and nothing put below one would be listed.
    for (const char* section : {"ClusterPipeline", "TrackerPipeline", "OutputFilter", "MultiLidarPipeline",
                                "TCPPublishers", "EventZoneViolationHandlers"}) {
        put(section, {});
    }
    put("EventZones.enabled", choice("bool"));
}

ValidationMap::ValidationMap(const std::string& templateFile) : LoggedComponent("GrpcServer") {
    setLogger(getLogger().getSubLogger("ValidationMap"));
    readTemplate(templateFile);
}

// Any std::exception is logged and swallowed, so construction succeeds even with a bad template.
// The entries are complete before the first put, so a file that fails to parse adds nothing to the
// map.
void ValidationMap::readTemplate(const std::string& templateFile) {
    try {
        std::string file = templateFile;
        // The name is tried as given first, which for a relative one means the working directory,
        // and then below the server's executable folder.
        if (!std::filesystem::exists(file)) {
            const std::wstring& folder = pellin_constants::pellinServerExecutableRootPath();
            file = (std::filesystem::path(folder) / templateFile).string();
        }
        boost::property_tree::ptree document;
        settings_manager::readXmlFile(file, document, boost::property_tree::xml_parser::trim_whitespace);
        for (const auto& [path, attributes] : templateEntries(SettingsMessage(document).getSettingPaths(""))) {
            put(path, attributes);
        }
    } catch (const std::exception& e) {
        getLogger().errorStream() << e.what();
    }
}

// Folds leaves into records keyed by the parent path, and depends on their document order to
// attach comments. For example, "A.<xmlcomment>" = "Bins", then "A.n.type" = "int" and "A.n.min" =
// "1" give one entry "A.n" with type "int", min "1" and text "Bins".
std::unordered_map<std::string, ValidationAttributes>
templateEntries(const std::vector<std::pair<std::string, std::string>>& leaves) {
    std::unordered_map<std::string, ValidationAttributes> entries;
    // A comment describes the next annotated element found under another parent than the comment's.
    std::optional<std::pair<std::string, std::string>> pending;  // (parent path, text)
    for (const auto& [path, value] : leaves) {
        const auto dot = path.rfind(SettingsMessage::NODE_SEPERATOR[0]);
        const std::string parent = dot == std::string::npos ? path : path.substr(0, dot);
        const std::string key = dot == std::string::npos ? path : path.substr(dot + 1);
        // Leaving the comment's parent settles the pending text: an ordinary leaf hands it to its
        // own parent, while another comment discards it and starts afresh below. A comment with no
        // such leaf after it is dropped when the loop ends.
        if (pending && parent != pending->first) {
            if (key != COMMENT_KEY) {
                entries[parent].text = pending->second;
            }
            pending.reset();
        }
        if (key == "min") {
            entries[parent].min = value;
        } else if (key == "max") {
            entries[parent].max = value;
        } else if (key == "type") {
            entries[parent].type = value;
        } else if (key == "option") {
            // Options add up in document order, whereas a repeated min, max or type overwrites the
            // earlier value.
            entries[parent].options.push_back(value);
        } else if (key == COMMENT_KEY) {
            if (pending) {
                // Successive comments under one parent are joined without a space between them.
                pending->second += value;
            } else {
                pending.emplace(parent, value);
            }
        }
    }
    return entries;
}

// Creates the missing nodes on the way but marks only the last one as defined, so the nodes in
// between keep their default attributes. Putting the same path again replaces its attributes and
// keeps its children.
void ValidationMap::put(const std::string& path, const ValidationAttributes& attributes) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Element> element = root_;
    for (const std::string& key : components(path)) {
        auto& child = element->children[key];
        if (!child) {
            child = std::make_shared<Element>();
        }
        element = child;
    }
    element->defined = true;
    element->attributes = attributes;
}

// The caller must hold mutex_; taking it here would deadlock, since std::mutex is not recursive.
// Null means that some component is missing. An undefined node in between is still returned, so
// callers may get default attributes.
std::shared_ptr<Element> ValidationMap::find(const std::string& path, bool withRoot) const {
    std::shared_ptr<Element> element = root_;
    for (const std::string& key : components(fullPath(path, withRoot))) {
        const auto child = element->children.find(key);
        if (child == element->children.end()) {
            return nullptr;
        }
        element = child->second;
    }
    return element;
}

ValidationAttributes ValidationMap::get(const std::string& path, bool withRoot) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto element = find(path, withRoot);
    if (!element) {
        // Only a missing node throws; get_optional answers the same case with nullopt.
        throw std::runtime_error("Settings node could not found from ValidationMap:" + path);
    }
    return element->attributes;
}

std::optional<ValidationAttributes> ValidationMap::get_optional(const std::string& path, bool withRoot) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto element = find(path, withRoot);
    return element ? std::optional<ValidationAttributes>(element->attributes) : std::nullopt;
}

bool ValidationMap::contains(const std::string& path, bool withRoot) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string full = fullPath(path, withRoot);
    if (full.empty()) {
        return true;
    }
    // Split off one component at a time; the walk ends true as soon as nothing follows it, so the
    // last component is never looked up (and "a." passes whatever "a" is).
    const Element* element = root_.get();
    std::string rest = full;
    while (true) {
        const auto dot = rest.find(SettingsMessage::NODE_SEPERATOR[0]);
        const std::string key = rest.substr(0, dot);
        rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
        const auto child = element->children.find(key);
        if (rest.empty()) {
            return true;
        }
        if (child == element->children.end()) {
            return false;
        }
        element = child->second.get();
    }
}

std::vector<std::string> ValidationMap::getChildPaths(const std::string& path, bool withRoot) const {
    std::vector<std::string> wanted;
    if (withRoot) {
        // The root goes in as a component of its own, matching how fullPath prefixes it for the
        // lookups.
        wanted.emplace_back(SettingsMessage::ROOT_NODE);
    }
    for (std::string& key : components(path)) {
        wanted.push_back(std::move(key));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> result;
    std::vector<std::string> keys;
    searchPaths(result, keys, wanted, 0, *root_);
    return result;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
