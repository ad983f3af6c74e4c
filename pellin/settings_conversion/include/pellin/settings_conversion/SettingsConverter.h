#pragma once

// The upgrade of a customer settings file to the structure and version of the current template.
// The pipeline initialisation calls upgradeXML on the settings file just before it loads it. The
// upgrade never throws: every failure is logged and leaves the file as it was (the backup and the
// result are written through a replacing file, so a failed write never cuts a file). Files it
// writes are read and write for owner and group only (0660); it changes no folder.
// Threading: one converter per call on the caller's thread; two upgrades of one file must not run
// at the same time.

#include <string>

#include <boost/property_tree/ptree.hpp>

#include <logging_manager/LoggedComponent.h>

namespace varnello {
namespace pellin {

// Upgrades the settings file at path in place; a backup "<name>_orig.xml" is written beside it
// first. Files without a "CustomerAlgoSettings" profile, or not older than the template, stay.
void upgradeXML(const std::string& path);

class SettingsConverter : public LoggedComponent {
public:
    // programDirectory: the folder below which "settings/" holds the templates; empty for the folder
    // of the running program.
    explicit SettingsConverter(const std::string& path, const std::string& programDirectory = std::string());

    // The whole upgrade; catches and logs every exception.
    void convert();
    // Reads the file at the path (or, when nothing is there, the file of that name in the program's
    // "settings/" folder, then in the install root's); a read failure is logged and leaves the tree.
    void LoadXML();
    // Builds this converter's tree from the two loaded converters (reads the customer file again).
    void merge(const SettingsConverter& customer, const SettingsConverter& templateConverter);
    // Writes the tree to path through a replacing file with permissions 0660; failures are logged.
    void SaveXML(const std::string& path);

    const std::string& path() const { return path_; }
    const boost::property_tree::ptree& tree() const { return tree_; }

private:
    std::string programDirectory() const;
    std::string templatePathFor(const std::string& profile) const;
    std::string fileToRead() const;
    void convertLoaded();

    std::string path_;
    std::string programDirectory_;
    boost::property_tree::ptree tree_;
};

}  // namespace pellin
}  // namespace varnello
