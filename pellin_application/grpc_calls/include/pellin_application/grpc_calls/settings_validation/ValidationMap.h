#pragma once

// The constraints of settings values by path: a tree of elements keyed by path component, each
// holding a declared type, bounds, allowed values and a description. Filled once, from the
// built-in table or from an algorithm settings template (an XML document shaped like the
// settings, whose elements carry "min", "max", "type" and "option" children and are described by
// the XML comments before them); the settings validator asks it whether a path is known, for its
// constraints and for the known paths below a node.
//
// Threading: every public operation holds the map's mutex for its run, so a map may be shared;
// the constructors run before it is.
// Failure mode: a template that cannot be read or parsed leaves the map empty and logs one error;
// get throws std::runtime_error for a path that runs through a missing element.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <logging_manager/LoggedComponent.h>

namespace varnello {
namespace pellin {
namespace modules {

struct ValidationAttributes {
    std::string type;                  ///< "int", "float", "double", "bool"; anything else is checked as a string
    std::string min;                   ///< "" = none
    std::string max;                   ///< "" = none
    std::vector<std::string> options;  ///< empty = any
    std::string text;
};

class ValidationMap : public LoggedComponent {
public:
    struct Element {
        ValidationAttributes attributes;
        std::unordered_map<std::string, std::shared_ptr<Element>> children;
        bool defined = false;  ///< attributes were put here (not only a parent of others)
    };

    /// The built-in table.
    ValidationMap();
    /// The entries of the template at `templateFile` (or, when no such file exists, of that name
    /// below the program folder).
    explicit ValidationMap(const std::string& templateFile);

    void put(const std::string& path, const ValidationAttributes& attributes);
    /// Throws std::runtime_error "Settings node could not found from ValidationMap:" + path.
    ValidationAttributes get(const std::string& path, bool withRoot);
    std::optional<ValidationAttributes> get_optional(const std::string& path, bool withRoot);
    /// True when every component but the last can be followed: the last one is not looked up, so a
    /// known parent with an unknown last element passes here and fails in get.
    bool contains(const std::string& path, bool withRoot);
    /// The full paths of the topmost defined elements at or below `path`.
    std::vector<std::string> getChildPaths(const std::string& path, bool withRoot) const;

private:
    std::shared_ptr<Element> find(const std::string& path, bool withRoot) const;
    void readTemplate(const std::string& templateFile);

    std::shared_ptr<Element> root_ = std::make_shared<Element>();
    mutable std::mutex mutex_;
};

/// The entries a template document gives, as (parent path, attributes), keyed by path (the
/// template reader's pure core).
std::unordered_map<std::string, ValidationAttributes>
templateEntries(const std::vector<std::pair<std::string, std::string>>& leaves);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
