/*
 * Builds upgraded settings out of three trees. The result starts as a copy of the customer's tree,
 * then its replaceable sections are swapped for the template's, and finally the customer's values
 * are written back into those sections wherever the template still has a place for them. The swap
 * has to come before the write-back, or it would wipe the restored values. Around the merge stand
 * small string helpers that choose a template, name a backup and compare versions.
 */
#include <pellin/settings_conversion/UpgradeMerge.h>

#include <deque>
#include <vector>

#include <logging_manager/Logger.h>

namespace varnello {
namespace pellin {
namespace upgrade {

namespace pt = boost::property_tree;

const char* const REPLACED_SECTIONS[8] = {"StaticCloudPipeline", "ClusterPipeline",    "TrackerPipeline",
                                          "OutputFilter",        "MultiLidarPipeline", "MultiCloudPipeline",
                                          "MaskingDetector",     "WeatherAlert"};
// Dotted paths under the settings root, carried over whole. A list of zones repeats one key, and
// the leaf walk reaches only the first child of each name, so it could not keep several zones
// apart.
const char* const KEPT_SUBTREES[2] = {"StaticCloudPipeline.ExclusionZones", "StaticCloudPipeline.InclusionZones"};

namespace {

constexpr const char* SETTINGS_ROOT = "Settings";

// Keys are followed one by one (first child of each name), never parsed from a dotted text, so a
// key that itself holds a '.' cannot lead the walk astray.
pt::ptree* firstAtKeys(pt::ptree& root, const std::vector<std::string>& keys) {
    pt::ptree* node = &root;
    for (const std::string& key : keys) {
        const auto found = node->find(key);
        if (found == node->not_found()) {
            return nullptr;
        }
        node = &found->second;
    }
    return node;
}

std::string joinedPath(const std::string& prefix, const std::string& key) {
    return prefix.empty() ? key : prefix + "." + key;
}

// One inner node still to be visited. The node pointer refers into the customer's tree, which must
// outlive the walk. The target is found through resultKeys alone; resultPath is its dotted form
// for the log.
struct PendingLeafWalk {
    const pt::ptree* node;
    std::string customerPath;
    std::string resultPath;
    std::vector<std::string> resultKeys;
};

void assignOneLeaf(pt::ptree& resultSection, const std::string& customerPath, const std::string& value,
                   const std::string& resultPath, const std::vector<std::string>& resultKeys, const Logger& logger) {
    // Boost's XML reader stores comments as nodes with this word in their key; they carry no
    // setting, so they are passed over.
    if (customerPath.find("xmlcomment") != std::string::npos) {
        return;
    }
    const std::string line = "assignLeaf:<--:" + customerPath + ":" + value + ":-->:" + resultPath;
    logger.debug(line);
    pt::ptree* target = firstAtKeys(resultSection, resultKeys);
    // The template decides which settings exist: a customer leaf without a counterpart is logged
    // and dropped, never added.
    if (target == nullptr) {
        logger.debug(line + " -- DELETED node");
        return;
    }
    logger.debug("assignLeaf:-->:" + resultPath + ":" + target->data() + ":" + value);
    if (target->data() != value) {
        target->data() = value;
        logger.debug("assignLeaf:-->:" + resultPath + ":" + value + " assigned");
    }
}

}  // namespace

std::string templateForProfile(const std::string& profile) {
    // The match is case-sensitive and the order counts: a profile holding both words, such as
    // "vehicle_person", gets the vehicle template.
    if (profile.find("vehicle") != std::string::npos) {
        return "settings/vehicle_tracking_settings.xml";
    }
    if (profile.find("person") != std::string::npos) {
        return "settings/person_tracking_settings.xml";
    }
    return "settings/general_tracking_settings.xml";
}

std::string backupPathOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // Searching from the last slash keeps a directory name from matching: "/a.xml/site.xml"
    // becomes "/a.xml/site_orig.xml". Text after the marker is dropped, and a name without one
    // just gets "_orig" appended.
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t marker = path.find(".xml", nameStart);
    if (marker == std::string::npos) {
        return path + "_orig";
    }
    return path.substr(0, marker) + "_orig.xml";
}

bool isVersionCurrent(const std::string& customerVersion, const std::string& templateVersion) {
    return !(customerVersion < templateVersion);
}

// Walks the customer's section breadth first with a queue and hands each childless node to
// assignOneLeaf. Siblings of the same name resolve to the same first target, so the last one
// visited sets the value.
void assignLeaves(pt::ptree& resultSection, const pt::ptree& customerSection, const std::string& sectionName,
                  const Logger& logger) {
    logger.debug("assignLeaf:" + sectionName);
    std::deque<PendingLeafWalk> pending;
    pending.push_back({&customerSection, std::string(), std::string(), {}});
    while (!pending.empty()) {
        // Moved out before the pop, which destroys the queue's front element.
        const PendingLeafWalk current = std::move(pending.front());
        pending.pop_front();
        for (const auto& [key, child] : *current.node) {
            // The key is renamed at whatever depth it occurs, on the result side only:
            // Classifier.x in the customer's section is written to TrackableClassifier.x.
            const std::string resultKey = key == "Classifier" ? "TrackableClassifier" : key;
            const std::string customerPath = joinedPath(current.customerPath, key);
            const std::string resultPath = joinedPath(current.resultPath, resultKey);
            std::vector<std::string> resultKeys = current.resultKeys;
            resultKeys.push_back(resultKey);
            if (!child.empty()) {
                pending.push_back({&child, customerPath, resultPath, std::move(resultKeys)});
            } else {
                assignOneLeaf(resultSection, customerPath, child.data(), resultPath, resultKeys, logger);
            }
        }
    }
}

void replaceTemplateSections(pt::ptree& result, const pt::ptree& templateTree, const Logger& logger) {
    pt::ptree& settings = result.get_child(SETTINGS_ROOT);
    const pt::ptree& templateSettings = templateTree.get_child(SETTINGS_ROOT);
    for (const char* section : REPLACED_SECTIONS) {
        logger.debug(std::string("merge:2:") + section);
        const auto fromTemplate = templateSettings.find(section);
        if (fromTemplate == templateSettings.not_found()) {
            // A section the template lacks stays as the customer had it.
            continue;
        }
        // Erasing removes all children of that name, so exactly one copy remains; it is appended,
        // which moves the section behind the untouched ones.
        settings.erase(section);
        settings.push_back({section, fromTemplate->second});
    }
}

void fillFromCustomer(pt::ptree& result, const pt::ptree& freshCustomer, const Logger& logger) {
    pt::ptree& settings = result.get_child(SETTINGS_ROOT);
    const pt::ptree& customerSettings = freshCustomer.get_child(SETTINGS_ROOT);
    for (const char* section : REPLACED_SECTIONS) {
        logger.debug(std::string("merge:3:") + section);
        const auto fromCustomer = customerSettings.find(section);
        const auto inResult = settings.find(section);
        if (fromCustomer != customerSettings.not_found() && inResult != settings.not_found()) {
            assignLeaves(inResult->second, fromCustomer->second, section, logger);
        }
    }
    for (const char* subtree : KEPT_SUBTREES) {
        logger.debug(std::string("merge:4:1:") + subtree);
        const auto kept = customerSettings.get_child_optional(subtree);
        if (kept) {
            logger.debug(std::string("merge:4:2:") + subtree);
            // Runs after the leaf walk and so overrides what that wrote inside these subtrees.
            // When the customer has no such subtree, the one already in the result stays.
            settings.put_child(subtree, *kept);
        } else {
            logger.debug(std::string("merge:4:0:node") + subtree + " is not defined");
        }
    }
}

pt::ptree mergeUpgrade(const pt::ptree& customer, const pt::ptree& freshCustomer, const pt::ptree& templateTree,
                       const Logger& logger) {
    pt::ptree result = customer;
    logger.debug("merge:1:");
    replaceTemplateSections(result, templateTree, logger);
    fillFromCustomer(result, freshCustomer, logger);
    return result;
}

}  // namespace upgrade
}  // namespace pellin
}  // namespace varnello
