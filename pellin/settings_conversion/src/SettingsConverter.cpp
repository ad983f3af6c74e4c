/*
 * Upgrades a customer settings file in place: it loads the file, picks a template by the profile
 * named in it, compares the two versions, and writes a backup and then the merged tree. The
 * customer file, the template and the second reading in merge each get a converter object of their
 * own, while the converter that runs convert holds the result. LoadXML and SaveXML log XML errors
 * themselves; what still escapes, such as the bad-path error of a tree without "Settings", ends in
 * convert. The order of steps matters: the backup goes out before the merge, and the version is
 * set after it.
 */
#include <pellin/settings_conversion/SettingsConverter.h>

#include <filesystem>
#include <system_error>

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <pellin/settings_conversion/UpgradeMerge.h>
#include <settings_manager/DocumentReader.h>
#include <settings_manager/ReplacingFile.h>

namespace varnello {
namespace pellin {

namespace pt = boost::property_tree;
namespace fs = std::filesystem;

namespace {

constexpr const char* CONVERTER_SETTINGS_ROOT = "Settings";
constexpr fs::perms UPGRADED_FILE_PERMISSIONS =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write;

// A path whose status cannot be read, for example below a folder without search permission, counts
// as absent, so fileToRead moves on to its next candidate instead of throwing. A folder counts as
// present, since only existence is tested.
bool anythingAt(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status);
}

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/opt/app/bin" gives "/opt/app"; a text without a slash comes back whole.
std::string textBeforeLastSlash(const std::string& text) {
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(0, slash);
}

std::string quotedVersion(const std::string& version) { return ":'" + version + "'"; }

}  // namespace

void upgradeXML(const std::string& path) {
    SettingsConverter converter(path);
    converter.convert();
}

SettingsConverter::SettingsConverter(const std::string& path, const std::string& programDirectory)
    : LoggedComponent("SettingsConverter"), path_(path), programDirectory_(programDirectory) {}

std::string SettingsConverter::programDirectory() const {
    if (!programDirectory_.empty()) {
        return programDirectory_;
    }
    // Looked up at each call when no folder was given. Boost throws when it cannot determine the
    // location, and during an upgrade that exception ends in convert.
    return boost::dll::program_location().parent_path().string();
}

std::string SettingsConverter::templatePathFor(const std::string& profile) const {
    return programDirectory() + "/" + upgrade::templateForProfile(profile);
}

std::string SettingsConverter::fileToRead() const {
    if (anythingAt(path_)) {
        return path_;
    }
    const std::string name = fileNameOf(path_);
    const std::string beside = programDirectory() + "/settings/" + name;
    if (anythingAt(beside)) {
        return beside;
    }
    // The last candidate is returned untested, so a file found nowhere shows up as a read failure
    // in LoadXML. For the program directory "/opt/app/bin" and the name "a.xml" it is
    // "/opt/app/varnello_pellin_server/settings/a.xml".
    return textBeforeLastSlash(programDirectory()) + "/varnello_pellin_server/settings/" + name;
}

void SettingsConverter::LoadXML() {
    logger.debug("LoadXML " + path_);
    const std::string file = fileToRead();
    logger.debug(std::string("LoadXML loading:") + (file == path_ ? "1" : "0") + ":" + file);
    try {
        // Parsing into a local tree and swapping only on success keeps the previous tree when the
        // reader throws halfway.
        pt::ptree parsed;
        // Without trimming, the indentation between elements would be read as text and written out
        // again by the next indented save.
        settings_manager::readXmlFile(file, parsed, pt::xml_parser::trim_whitespace);
        tree_.swap(parsed);
        logger.debug("XML loaded");
    } catch (const pt::xml_parser_error& error) {
        logger.error("Load XML file " + error.filename() + " failed:" + error.message());
    }
}

void SettingsConverter::SaveXML(const std::string& path) {
    logger.debug("SaveXML: " + path);
    try {
        // Each step must succeed before replaceTarget puts the new text in the target's place.
        // Closing comes first, so that a write error that shows only on flushing still stops the
        // replacement. The throws serve as jumps to the handler below, which logs them.
        settings_files::ReplacingFile file(path);
        if (!file.isOpen()) {
            throw pt::xml_parser_error("cannot open file", path, 0);
        }
        if (!file.setPermissions(UPGRADED_FILE_PERMISSIONS)) {
            throw pt::xml_parser_error("cannot set the file's permissions", path, 0);
        }
        pt::write_xml(file.stream(), tree_, pt::xml_writer_make_settings<std::string>(' ', 4, "utf-8"));
        if (!file.close()) {
            throw pt::xml_parser_error("write error", path, 0);
        }
        if (!file.replaceTarget()) {
            throw pt::xml_parser_error("cannot replace file", path, 0);
        }
        logger.debug("XML saved");
    } catch (const pt::xml_parser_error& error) {
        logger.error("Save XML file " + error.filename() + "failed:" + error.message());
    }
}

void SettingsConverter::merge(const SettingsConverter& customer, const SettingsConverter& templateConverter) {
    // A copy, so the customer's converter keeps the tree it loaded.
    tree_ = customer.tree_;
    logger.debug("merge:1:");
    // Must run before fillFromCustomer, which writes the customer's values into the sections put
    // in place here; the other way round, the template's values would overwrite them.
    upgrade::replaceTemplateSections(tree_, templateConverter.tree_, logger);
    logger.debug("merge:3:" + path_);
    SettingsConverter fresh(path_, programDirectory_);
    fresh.LoadXML();
    upgrade::fillFromCustomer(tree_, fresh.tree_, logger);
}

// The XML error is caught before std::exception, from which it also derives, because it carries
// the name of the file that failed; the general handler can name only path_.
void SettingsConverter::convert() {
    try {
        convertLoaded();
    } catch (const pt::xml_parser_error& error) {
        logger.error("convert XML file " + error.filename() + " failed:" + error.message());
    } catch (const std::exception& error) {
        logger.error("convert XML file " + path_ + " failed:" + error.what());
    } catch (...) {
        logger.error("convert XML file " + path_ + " failed");
    }
}

void SettingsConverter::convertLoaded() {
    logger.info("convert " + path_);
    logger.debug("convert:1");
    SettingsConverter customer(path_, programDirectory_);
    customer.LoadXML();
    // After a failed load the tree is empty and get_child throws, which ends the upgrade before
    // anything is written. The reference points into customer's tree, so customer must not be
    // loaded again while it is in use.
    const pt::ptree& customerSettings = customer.tree_.get_child(CONVERTER_SETTINGS_ROOT);
    const std::string profile = customerSettings.get<std::string>("CustomerAlgoSettings", "");
    logger.debug(std::string("convert:2:") + (profile.empty() ? "1" : "0"));
    if (profile.empty()) {
        logger.debug("XML has no <CustomerAlgoSettings>, not a subject to be upgraded");
        return;
    }
    logger.debug("convert:3:" + profile);
    const std::string templatePath = templatePathFor(profile);
    logger.debug("convert:3:" + templatePath);
    logger.debug("convert:4:" + templatePath);
    SettingsConverter templateConverter(templatePath, programDirectory_);
    templateConverter.LoadXML();
    const std::string customerVersion = customerSettings.get<std::string>("Version", "");
    const std::string templateVersion =
        templateConverter.tree_.get_child(CONVERTER_SETTINGS_ROOT).get<std::string>("Version", "");
    logger.debug("convert:5" + quotedVersion(customerVersion) + quotedVersion(templateVersion));
    // A missing version gets a default for the comparison, while the debug line above shows it as
    // read. With neither version present, "2.0" is compared with "2.1" and the upgrade goes ahead.
    const std::string customerCompared = customerVersion.empty() ? upgrade::DEFAULT_CUSTOMER_VERSION : customerVersion;
    const std::string versionToWrite = templateVersion.empty() ? upgrade::DEFAULT_TEMPLATE_VERSION : templateVersion;
    const bool current = upgrade::isVersionCurrent(customerCompared, versionToWrite);
    if (current) {
        logger.info("isUpgraded() XML has been already upgraded:" + customerCompared + ":" + versionToWrite);
    } else {
        logger.info("isUpgraded() XML is upgrading:" + customerCompared + "->" + versionToWrite);
    }
    logger.debug(std::string("convert:5:") + (current ? "1" : "0") + quotedVersion(customerVersion) +
                 quotedVersion(versionToWrite));
    if (current) {
        logger.debug("XML has been already loaded & upgraded");
        return;
    }
    const std::string backupPath = upgrade::backupPathOf(path_);
    logger.debug("convert:6:" + backupPath);
    // The backup is the parsed tree written out again, not a byte copy, so its layout is that of
    // SaveXML.
    customer.SaveXML(backupPath);
    logger.debug("convert:7:");
    merge(customer, templateConverter);
    logger.debug("convert:8:" + versionToWrite);
    // Stores the same version that was compared above, so the next run against an unchanged
    // template finds the file current and stops. A file without a version, upgraded from a 2.1
    // template, now says 2.1.
    tree_.get_child(CONVERTER_SETTINGS_ROOT).put("Version", versionToWrite);
    logger.debug("convert:9:" + path_);
    SaveXML(path_);
    logger.debug("XML converted");
}

}  // namespace pellin
}  // namespace varnello
