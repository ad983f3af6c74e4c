#include <settings_manager/SettingsManager.h>

#include <deque>
#include <utility>

namespace varnello {

namespace pt = boost::property_tree;

namespace {

struct QueuedSubtree {
    const pt::ptree* subtree;
    std::string childPathPrefix;  // the child path of the subtree itself; empty at the top level
};

std::string childPath(const std::string& parentPath, const std::string& key) {
    return parentPath.empty() ? key : parentPath + "." + key;
}

pt::ptree::path_type dotted(const std::string& path) { return pt::ptree::path_type(path, '.'); }

// The node at the child path in the working copy; the empty path is the working copy itself.
boost::optional<pt::ptree&> nodeAt(pt::ptree& work, const std::string& path) {
    if (path.empty()) {
        return boost::optional<pt::ptree&>(work);
    }
    return work.get_child_optional(dotted(path));
}

// The parent of the node at a child path, with the missing steps created (first child of each
// name), and the last piece of the path. Every piece counts as it stands: the child path of a
// JSON array element ends in an empty piece, which the property tree's own path insertion does
// not accept.
pt::ptree& parentAt(pt::ptree& work, const std::string& path, std::string& last) {
    pt::ptree* node = &work;
    std::string::size_type begin = 0;
    for (std::string::size_type dot = path.find('.'); dot != std::string::npos; dot = path.find('.', begin)) {
        const std::string piece = path.substr(begin, dot - begin);
        auto found = node->find(piece);
        node = found != node->not_found() ? &found->second : &node->push_back({piece, pt::ptree()})->second;
        begin = dot + 1;
    }
    last = path.substr(begin);
    return *node;
}

// Appends a copy of subtree at the child path.
void addAt(pt::ptree& work, const std::string& path, const pt::ptree& subtree) {
    std::string last;
    pt::ptree& parent = parentAt(work, path, last);
    parent.push_back({last, subtree});
}

// Replaces the first node at the child path (value and children) by a copy of subtree, or
// appends it when there is none.
void putAt(pt::ptree& work, const std::string& path, const pt::ptree& subtree) {
    std::string last;
    pt::ptree& parent = parentAt(work, path, last);
    auto found = parent.find(last);
    if (found != parent.not_found()) {
        found->second = subtree;
    } else {
        parent.push_back({last, subtree});
    }
}

}  // namespace

void SettingsManager::add(const SettingsManager& other) {
    pt::ptree work(tree_);
    std::deque<QueuedSubtree> queue{{&other.tree_, std::string()}};
    while (!queue.empty()) {
        const QueuedSubtree item = queue.front();
        queue.pop_front();
        const std::string& parent = item.childPathPrefix;
        for (const auto& child : *item.subtree) {
            const std::string& key = child.first;
            const std::string path = childPath(parent, key);
            if (!child.second.empty()) {
                if (item.subtree->count(key) <= 1) {
                    queue.push_back({&child.second, path});
                } else if (parent.empty()) {
                    work.push_back({key, child.second});
                } else if (boost::optional<pt::ptree&> node = nodeAt(work, parent)) {
                    node->push_back({key, child.second});
                } else {
                    addAt(work, path, child.second);
                }
                continue;
            }
            if (boost::optional<pt::ptree&> node = nodeAt(work, parent)) {
                // The path below the root; paths shorter than the root name leave nothing, the root itself.
                const std::size_t rootPart = root_.size() + 1;
                const std::string below = path.size() > rootPart ? path.substr(rootPart) : std::string();
                if (exists(below)) {
                    logger.warnStream() << "Duplicate settings \"" << path
                                        << "\".  Duplicate undesired copies may be made";
                }
                node->push_back({key, child.second});
            } else {
                addAt(work, path, child.second);
            }
        }
    }
    replaceTree(std::move(work));
}

bool SettingsManager::overwrite(const SettingsManager& other) {
    pathResetToRoot();
    if (path_ != other.path_) {
        lastError_ = "Can't overwrite settings manager, root paths don't match";
        logger.errorStream() << lastError_;
        return false;
    }
    pt::ptree work(tree_);
    std::deque<QueuedSubtree> queue{{&other.tree_, std::string()}};
    while (!queue.empty()) {
        const QueuedSubtree item = queue.front();
        queue.pop_front();
        for (const auto& child : *item.subtree) {
            const std::string path = childPath(item.childPathPrefix, child.first);
            if (!child.second.empty()) {
                queue.push_back({&child.second, path});
            } else {
                // Replaces the value of the first node at the path and drops its children, or creates it.
                putAt(work, path, child.second);
            }
        }
    }
    replaceTree(std::move(work));
    return true;
}

pt::ptree& SettingsManager::addChild(const std::string& path, const pt::ptree& subtree) {
    pathResetToRoot();
    return tree_.add_child(rootRelative(path), subtree);
}

pt::ptree& SettingsManager::putChild(const std::string& path, const pt::ptree& subtree) {
    pathResetToRoot();
    return tree_.put_child(rootRelative(path), subtree);
}

void SettingsManager::add_child(const std::string& path, const pt::ptree& subtree) {
    currentNode().add_child(dotted(path), subtree);
}

void SettingsManager::put_child(const std::string& path, const pt::ptree& subtree) {
    currentNode().put_child(dotted(path), subtree);
}

}  // namespace varnello
