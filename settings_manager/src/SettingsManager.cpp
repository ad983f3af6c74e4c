/*
 * Keeps settings in a property tree and walks it with a cursor: pathStack_ holds name, node
 * address and index for each step from the root node down, and path_ is the same chain as dotted
 * text. A push records the former stack depth in marks_, and pathPop returns to it, so one pop
 * undoes a push of several steps. Entries point into tree_, so code that swaps the tree or may
 * erase a node on the cursor has to call pathResetToRoot afterwards. exists, getChildCount and
 * deleteChild start at the cursor; getChildOptional and deletePath start at the root node.
 */
#include <settings_manager/SettingsManager.h>

#include <algorithm>
#include <cctype>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace varnello {

namespace pt = boost::property_tree;

const std::string SettingsManager::DEFAULT_ROOT = "Settings";
// Also passed to is_any_of and find_last_of, which treat it as a set of characters, so it has to
// stay one character. It must also match the '.' literals given to path_type.
const std::string SettingsManager::SEPARATOR = ".";
const std::string SettingsManager::XML = "XML";
const std::string SettingsManager::JSON = "JSON";
const char* const SettingsManager::MASK = "*****";

namespace {

// Position of node among the children of parent, in document order.
std::size_t positionOf(const pt::ptree& parent, const pt::ptree* node) {
    std::size_t position = 0;
    for (const auto& child : parent) {
        if (&child.second == node) {
            return position;
        }
        ++position;
    }
    // A node that is not a child yields the child count, which childAt must not be given.
    return position;
}

pt::ptree& childAt(pt::ptree& parent, std::size_t position) {
    auto it = parent.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(position));
    return it->second;
}

// Splits a key into its words: at every character that is neither letter nor digit, between a
// lower-case letter and an upper-case one ("apiKey"), before the last capital of a run of
// capitals followed by a lower-case letter ("APIKey"), and between letters and digits.
std::vector<std::string> wordsOf(const std::string& key) {
    // "APIKey2" gives "api", "key", "2": the K starts a word because a capital precedes it and a
    // lower-case letter follows, and the 2 because it changes from letter to digit.
    std::vector<std::string> words;
    std::string word;
    auto flush = [&]() {
        if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (!std::isalnum(c)) {
            flush();
            continue;
        }
        if (!word.empty()) {
            // A non-empty word means the character before was a letter or digit, so i is at least
            // 1 here.
            const unsigned char previous = static_cast<unsigned char>(key[i - 1]);
            const bool next_lower = i + 1 < key.size() && std::islower(static_cast<unsigned char>(key[i + 1]));
            const bool camel = std::isupper(c) && (std::islower(previous) || (std::isupper(previous) && next_lower));
            const bool digit_change = (std::isdigit(c) != 0) != (std::isdigit(previous) != 0);
            if (camel || digit_change) {
                flush();
            }
        }
        word.push_back(static_cast<char>(std::tolower(c)));
    }
    flush();
    return words;
}

}  // namespace

// ---- construction -------------------------------------------------------------------------

SettingsManager::SettingsManager() : LoggedComponent(std::string("SettingsManager")), root_(DEFAULT_ROOT) {
    pathSetRoot(root_);
}

SettingsManager::SettingsManager(const pt::ptree& tree)
    : LoggedComponent(std::string("SettingsManager")), tree_(tree), root_(DEFAULT_ROOT) {
    // Adopts the first top-level node named "Settings", or appends an empty one beside whatever
    // the tree already holds.
    pathSetRoot(root_);
}

// The cursor is rebuilt rather than copied, since the other store's entries point into its own
// tree. bindCursor reads the new tree_, so the class has to declare tree_ before pathStack_.
SettingsManager::SettingsManager(const SettingsManager& other)
    : LoggedComponent(other), tree_(other.tree_), pathStack_(bindCursor(tree_, other)), marks_(other.marks_),
      path_(other.path_), root_(other.root_), lastError_(other.lastError_) {}

SettingsManager& SettingsManager::operator=(const SettingsManager& other) {
    if (this == &other) {
        return *this;
    }
    // Copy first, then swap, so that a failure to allocate leaves this store as it was. Node
    // addresses survive a swap of trees, so the new cursor stays bound to the copied nodes.
    pt::ptree tree(other.tree_);
    std::vector<Entry> stack = bindCursor(tree, other);
    std::stack<int> marks(other.marks_);
    std::string path(other.path_);
    std::string root(other.root_);
    std::string lastError(other.lastError_);
    LoggedComponent::operator=(other);
    tree_.swap(tree);
    pathStack_.swap(stack);
    marks_.swap(marks);
    path_.swap(path);
    root_.swap(root);
    lastError_.swap(lastError);
    return *this;
}

SettingsManager::~SettingsManager() { logger.debugStream() << "~SettingsManager()"; }

// A cursor for the copy tree of other's tree: the same chain of positions from the top level.
std::vector<SettingsManager::Entry> SettingsManager::bindCursor(pt::ptree& tree, const SettingsManager& other) {
    // Walks both trees in step. If the source cursor stands on the third child of a node, the
    // copy's entry gets the third child of the matching node, which also tells apart siblings of
    // the same name. The tree must be an unchanged copy of other's, or the positions would not
    // match.
    std::vector<Entry> stack;
    const pt::ptree* sourceParent = &other.tree_;
    pt::ptree* parent = &tree;
    for (const Entry& entry : other.pathStack_) {
        const pt::ptree* sourceNode = std::get<1>(entry);
        pt::ptree* node = &childAt(*parent, positionOf(*sourceParent, sourceNode));
        stack.emplace_back(std::get<0>(entry), node, std::get<2>(entry));
        sourceParent = sourceNode;
        parent = node;
    }
    return stack;
}

// ---- cursor -------------------------------------------------------------------------------

void SettingsManager::constructPath() {
    std::string text;
    for (const Entry& entry : pathStack_) {
        if (!text.empty()) {
            text += SEPARATOR;
        }
        text += std::get<0>(entry);
    }
    // An entry with an empty name, as JSON array elements have, leaves a separator at the end:
    // "Settings", "list", "" joins to "Settings.list." and becomes "Settings.list".
    boost::algorithm::trim_right_if(text, boost::algorithm::is_any_of(SEPARATOR));
    path_ = text;
}

// Takes the first child of each name and creates those that are absent. Empty pieces are skipped,
// so "a..b" acts like "a.b", and an empty path moves nothing but still leaves a mark for its pop.
const std::string& SettingsManager::pathPush(const std::string& path) {
    marks_.push(static_cast<int>(pathStack_.size()));
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, path, boost::algorithm::is_any_of(SEPARATOR));
    for (const std::string& piece : pieces) {
        if (piece.empty()) {
            continue;
        }
        pt::ptree& node = currentNode();
        auto found = node.find(piece);
        pt::ptree* child = found != node.not_found() ? &found->second : &node.push_back({piece, pt::ptree()})->second;
        pathStack_.emplace_back(piece, child, 0);
    }
    constructPath();
    return path_;
}

// Enters the index-th child of that name, which is not split at dots. An index equal to the count
// appends a new child: with two nodes "a", index 2 creates the third and index 3 throws.
const std::string& SettingsManager::pathPush(const std::string& name, int index, pt::ptree* copyOut) {
    pt::ptree& node = currentNode();
    const int count = static_cast<int>(node.count(name));
    if (index < 0 || index > count) {
        throw pt::ptree_error("Cannot access " + std::to_string(index) + " with node named " + name);
    }
    if (index == count) {
        node.push_back({name, pt::ptree()});
    }
    // Marked only after the range check, so a refused index leaves cursor and marks as they were.
    marks_.push(static_cast<int>(pathStack_.size()));
    auto it = node.equal_range(name).first;
    std::advance(it, index);
    if (copyOut != nullptr) {
        *copyOut = it->second;
    }
    pathStack_.emplace_back(name, &it->second, index);
    constructPath();
    return path_;
}

const std::string& SettingsManager::pathPop() {
    if (!marks_.empty()) {
        const std::size_t mark = static_cast<std::size_t>(marks_.top());
        marks_.pop();
        // After a reset the stack can be shorter than the mark; resizing then would add entries
        // without a node. The minimum of 1 keeps the root entry. With no marks left, the cursor
        // stays put.
        if (pathStack_.size() > mark) {
            pathStack_.resize(std::max<std::size_t>(mark, 1));
        }
    }
    constructPath();
    return path_;
}

// Creates the root node if the tree lacks it, so the cursor has a node to stand on. marks_ is
// kept, so pushes made before the reset can still be popped.
const std::string& SettingsManager::pathResetToRoot() {
    pathStack_.clear();
    auto found = tree_.find(root_);
    pt::ptree* root = found != tree_.not_found() ? &found->second : &tree_.push_back({root_, pt::ptree()})->second;
    pathStack_.emplace_back(root_, root, 0);
    constructPath();
    return path_;
}

const std::string& SettingsManager::pathSetRoot(const std::string& root) {
    if (root.empty()) {
        throw pt::ptree_error("Cannot set root with empty path");
    }
    root_ = root;
    return pathResetToRoot();
}

// ---- structure ----------------------------------------------------------------------------

pt::ptree::path_type SettingsManager::rootRelative(const std::string& path) const {
    return pt::ptree::path_type(root_.empty() ? path : root_ + SEPARATOR + path, '.');
}

// An empty path names the current node itself and so gives true.
bool SettingsManager::exists(const std::string& path) const {
    return currentNode().get_child_optional(pt::ptree::path_type(path, '.')).is_initialized();
}

int SettingsManager::getChildCount(const std::string& name) const {
    return static_cast<int>(currentNode().count(name));
}

boost::optional<const pt::ptree&> SettingsManager::getChildOptional(const std::string& path) const {
    return tree_.get_child_optional(rootRelative(path));
}

// Erases every direct child of that name and returns how many there were. The cursor stands on
// their parent, so its entries stay valid.
int SettingsManager::deleteChild(const std::string& name) { return static_cast<int>(currentNode().erase(name)); }

// Removes all nodes named by the last piece under the first matching parent: "a.b.c" erases each
// "c" below "Settings.a.b" when the root is "Settings". If nothing matches, the cursor is left
// alone.
bool SettingsManager::deletePath(const std::string& path) {
    const std::size_t last = path.find_last_of(SEPARATOR);
    std::string parentPath = root_;
    std::string leaf = path;
    if (last != std::string::npos) {
        parentPath = root_ + SEPARATOR + path.substr(0, last);
        leaf = path.substr(last + 1);
    }
    boost::optional<pt::ptree&> parent = tree_.get_child_optional(pt::ptree::path_type(parentPath, '.'));
    if (!parent || parent->count(leaf) == 0) {
        return false;
    }
    parent->erase(leaf);
    // The erased nodes may have been on the cursor, whose addresses would then dangle.
    pathResetToRoot();
    return true;
}

void SettingsManager::replaceTree(pt::ptree&& tree) {
    // The caller's object receives the old tree; the cursor still points into it until the reset.
    tree_.swap(tree);
    pathResetToRoot();
}

// ---- secrets in log lines -----------------------------------------------------------------

bool SettingsManager::isSecretKey(const std::string& key) {
    // Compared with whole lower-case words of the last path piece: "db.apiKey" matches through
    // "key", while "keyboard" and "password.hint" do not.
    static const char* const secretWords[] = {"password", "pwd", "secret", "token", "key"};
    const std::size_t last = key.find_last_of(SEPARATOR);
    const std::string lastPiece = last == std::string::npos ? key : key.substr(last + 1);
    for (const std::string& word : wordsOf(lastPiece)) {
        for (const char* secret : secretWords) {
            if (word == secret) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace varnello
