#pragma once

// The settings store of the whole system: one property tree and a cursor (a stack of path
// entries) that designates the node on which reading and writing operate. Modules move the
// cursor into their section with pathPush, read their keys relative to it and move back with
// pathPop (or hold a utils::SettingsPathManager).
//
// The store has no lock. One thread at a time may use it, reads included, since every read
// depends on the cursor.

#include <istream>
#include <ostream>
#include <stack>
#include <string>
#include <tuple>
#include <vector>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <logging_manager/LoggedComponent.h>

namespace varnello {

class SettingsManager : public LoggedComponent {
public:
    static const std::string DEFAULT_ROOT;  // "Settings"
    static const std::string SEPARATOR;     // "."
    static const std::string XML;           // format word of the stream operations
    static const std::string JSON;          // format word of the stream operations

    SettingsManager();
    explicit SettingsManager(const boost::property_tree::ptree& tree);
    // Deep copy; the copy's cursor designates the same position in the copy's own tree.
    SettingsManager(const SettingsManager& other);
    SettingsManager& operator=(const SettingsManager& other);
    ~SettingsManager() override;

    // ---- cursor -------------------------------------------------------------------------------
    // Pushes a mark, then descends along the dotted path, creating missing nodes.
    const std::string& pathPush(const std::string& path);
    // Pushes a mark, then descends to the index-th child called name; an index equal to the
    // number of such children appends a new empty child first. Throws ptree_error for an index
    // below 0 or above that number. A non-null copyOut receives a copy of the selected child.
    const std::string& pathPush(const std::string& name, int index, boost::property_tree::ptree* copyOut = nullptr);
    // Back to the newest mark; without marks the cursor stays.
    const std::string& pathPop();
    const std::string& pathResetToRoot();
    // Throws ptree_error for an empty root.
    const std::string& pathSetRoot(const std::string& root);
    const std::string& path() const { return path_; }

    // ---- structure ----------------------------------------------------------------------------
    // True when the dotted path, taken from the current node, names a node ("" is the node itself).
    bool exists(const std::string& path) const;
    // Direct children of the current node whose key equals name exactly (not split at ".").
    int getChildCount(const std::string& name) const;
    // The node at root + "." + path, independent of the cursor.
    boost::optional<const boost::property_tree::ptree&> getChildOptional(const std::string& path) const;
    // Removes all direct children of the current node called name; returns how many.
    int deleteChild(const std::string& name);
    // Removes, below the root, every node named by the last piece of path under the node named by
    // the rest; resets the cursor to the root when something was removed.
    bool deletePath(const std::string& path);
    const std::string& getLastError() const { return lastError_; }

    // ---- typed access -------------------------------------------------------------------------
    // Throws ptree_bad_path for a missing node and ptree_bad_data for a value that does not convert.
    template <typename T>
    T get(const std::string& key) const;
    // Never throws for a missing node or a bad value: the default is returned instead.
    template <typename T>
    T get(const std::string& key, const T& defaultValue) const;
    // Replaces the value of the first node at key (its children stay), creating missing nodes.
    template <typename T>
    void set(const std::string& key, const T& value);
    // Always appends a new last child named by the key's last piece.
    template <typename T>
    void add(const std::string& key, const T& value);
    // The value of the index-th direct child called name; writes no log line.
    template <typename T>
    const T getAtIndex(const std::string& name, int index) const;

    // ---- editing ------------------------------------------------------------------------------
    // Merges other's tree into this one: single keys level by level, leaves and repeated keys
    // appended. Resets the cursor to the root.
    void add(const SettingsManager& other);
    // Overwriting merge: other's leaf values replace this store's. False (with the reason kept as
    // the last error) when the two stores' path texts differ; the tree is then unchanged.
    bool overwrite(const SettingsManager& other);
    // Root-relative; reset the cursor to the root.
    boost::property_tree::ptree& addChild(const std::string& path, const boost::property_tree::ptree& subtree);
    boost::property_tree::ptree& putChild(const std::string& path, const boost::property_tree::ptree& subtree);
    // Relative to the current node; the cursor stays.
    void add_child(const std::string& path, const boost::property_tree::ptree& subtree);
    void put_child(const std::string& path, const boost::property_tree::ptree& subtree);

    // ---- files and streams --------------------------------------------------------------------
    // Every operation returns false on failure and keeps the failure text for getLastError().
    // Saves replace the target file only once the new content is completely written.
    bool loadXML(const std::string& filename);
    bool loadXML(const std::wstring& filename);
    bool loadJSON(const std::string& filename);
    bool loadStream(std::istream& input, const std::string& format);
    bool addXML(const std::string& filename);
    bool addXML(const std::wstring& filename);
    bool addJSON(const std::string& filename);
    bool addStream(std::istream& input, const std::string& format);
    bool saveXML(const std::string& filename);
    bool saveXML(const std::wstring& filename);
    bool saveJSON(const std::string& filename);
    bool saveStream(std::ostream& output, const std::string& format) const;

private:
    using Entry = std::tuple<std::string, boost::property_tree::ptree*, int>;

    boost::property_tree::ptree& currentNode() const { return *std::get<1>(pathStack_.back()); }
    std::string fullKey(const std::string& key) const { return path_ + "." + key; }
    boost::property_tree::ptree::path_type rootRelative(const std::string& path) const;
    void constructPath();
    static std::vector<Entry> bindCursor(boost::property_tree::ptree& tree, const SettingsManager& other);
    void replaceTree(boost::property_tree::ptree&& tree);
    // True when the last piece of the dotted key names a secret (password, pwd, secret, token,
    // key as a word of it); the values of such keys never reach the log.
    static bool isSecretKey(const std::string& key);
    template <typename T>
    static void logValue(LogStream& stream, bool secret, const T& value);

    static const char* const MASK;

    boost::property_tree::ptree tree_;
    std::vector<Entry> pathStack_;
    std::stack<int> marks_;
    std::string path_;
    std::string root_;
    mutable std::string lastError_;
};

// Read XML from the stream into the store / write the store as XML; the bool results are
// dropped, the failure text stays in getLastError().
std::istream& operator>>(std::istream& input, SettingsManager& settings);
std::ostream& operator<<(std::ostream& output, const SettingsManager& settings);

// ---- template definitions -------------------------------------------------------------------

template <typename T>
void SettingsManager::logValue(LogStream& stream, bool secret, const T& value) {
    if (secret) {
        stream << MASK;
    } else {
        stream << value;
    }
}

template <typename T>
T SettingsManager::get(const std::string& key) const {
    T value = currentNode().template get<T>(boost::property_tree::ptree::path_type(key, '.'));
    LogStream line = logger.traceStream();
    line << "got " << fullKey(key) << ", value: ";
    logValue(line, isSecretKey(key), value);
    return value;
}

template <typename T>
T SettingsManager::get(const std::string& key, const T& defaultValue) const {
    boost::optional<T> read = currentNode().template get_optional<T>(boost::property_tree::ptree::path_type(key, '.'));
    T value = read ? *read : defaultValue;
    const bool secret = isSecretKey(key);
    LogStream line = logger.traceStream();
    line << "got " << fullKey(key) << ", default: ";
    logValue(line, secret, defaultValue);
    line << ", value  : ";
    logValue(line, secret, value);
    return value;
}

template <typename T>
void SettingsManager::set(const std::string& key, const T& value) {
    {
        LogStream line = logger.debugStream();
        line << "set " << fullKey(key) << " to: ";
        logValue(line, isSecretKey(key), value);
    }
    currentNode().put(boost::property_tree::ptree::path_type(key, '.'), value);
}

template <typename T>
void SettingsManager::add(const std::string& key, const T& value) {
    {
        LogStream line = logger.debugStream();
        line << "add " << fullKey(key) << " to: ";
        logValue(line, isSecretKey(key), value);
    }
    currentNode().add(boost::property_tree::ptree::path_type(key, '.'), value);
}

template <typename T>
const T SettingsManager::getAtIndex(const std::string& name, int index) const {
    const boost::property_tree::ptree& node = currentNode();
    auto range = node.equal_range(name);
    int position = 0;
    for (auto it = range.first; it != range.second && index >= 0; ++it, ++position) {
        if (position == index) {
            return it->second.template get_value<T>();
        }
    }
    throw boost::property_tree::ptree_error("Cannot access " + std::to_string(index) + " with node named " + name);
}

}  // namespace varnello

#include <settings_manager/SettingsPathManager.h>
