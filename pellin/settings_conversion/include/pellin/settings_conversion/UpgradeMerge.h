#pragma once

// The tree work of the settings upgrade: which template a profile picks, where the backup goes,
// whether a version is older, and the merge of a customer's settings into a template's. Plain
// functions over values without files, so they can be run on any tree. Thread-safe: no state.

#include <string>

#include <boost/property_tree/ptree.hpp>

class Logger;

namespace varnello {
namespace pellin {
namespace upgrade {

// Children of "Settings" that the template supplies, in the order they end up in.
extern const char* const REPLACED_SECTIONS[8];
// Subtrees under "Settings" that stay the customer's whole.
extern const char* const KEPT_SUBTREES[2];

constexpr const char* DEFAULT_CUSTOMER_VERSION = "2.0";
constexpr const char* DEFAULT_TEMPLATE_VERSION = "2.1";

// The template path relative to the program directory for a profile text: the first of
// vehicle, person, general that the profile contains, general when it contains none.
std::string templateForProfile(const std::string& profile);

// The backup path of a settings file: "_orig" before the first ".xml" of the file name (what
// followed it is dropped), or appended when the file name has none. Folders are left alone.
std::string backupPathOf(const std::string& path);

// True when the customer version does not sort before the template version as plain text
// (so "2.9" is not older than "2.10"); versions are compared as given.
bool isVersionCurrent(const std::string& customerVersion, const std::string& templateVersion);

// Carries the customer's leaf values of one section into the result's section of that name,
// breadth first: a path names the first child of each name, comments are not copied, the key
// "Classifier" becomes "TrackableClassifier", and a leaf without a place in the result is dropped
// (logged as DELETED). Never throws for a value.
void assignLeaves(boost::property_tree::ptree& resultSection, const boost::property_tree::ptree& customerSection,
                  const std::string& sectionName, const Logger& logger);

// The two halves of mergeUpgrade. replaceTemplateSections: every replaced section that the
// template has replaces the result's (all children of that name), appended to the end of
// "Settings" in table order. fillFromCustomer: the customer's values go into the replaced sections
// and the kept subtrees become the customer's where it has them.
void replaceTemplateSections(boost::property_tree::ptree& result, const boost::property_tree::ptree& templateTree,
                             const Logger& logger);
void fillFromCustomer(boost::property_tree::ptree& result, const boost::property_tree::ptree& freshCustomer,
                      const Logger& logger);

// The upgraded tree: the customer's tree in which every replaced section that the template has
// is the template's (moved to the end of "Settings"), filled with the values of freshCustomer
// (the customer file as read again), and the kept subtrees are freshCustomer's where it has them.
// Throws the property tree's bad-path error when one of the trees has no "Settings".
boost::property_tree::ptree mergeUpgrade(const boost::property_tree::ptree& customer,
                                         const boost::property_tree::ptree& freshCustomer,
                                         const boost::property_tree::ptree& templateTree, const Logger& logger);

}  // namespace upgrade
}  // namespace pellin
}  // namespace varnello
