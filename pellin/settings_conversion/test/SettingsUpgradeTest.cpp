/*
 * Runs whole settings upgrades on real files in a scratch folder and checks what is left on disk
 * and in the log. A test builds the folder with its templates, writes a customer file, runs the
 * converter on it and reads the customer file and its backup back. Contents are compared byte for
 * byte where a file must stay untouched, and as parsed trees where only structure, order and
 * values count. One test calls the path and version helpers directly, and the last hands the
 * written file to a Python parser.
 */
#include <pellin/settings_conversion/SettingsConverter.h>
#include <pellin/settings_conversion/UpgradeMerge.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/xml_parser.hpp>

#include <unistd.h>

#include <logging_manager/testing/LogCapture.h>

namespace varnello::pellin {
namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

// Whitespace is trimmed so that an indented file on disk and a one-line literal give equal trees.
// Comments stay in the tree as nodes and children keep their order, so both take part in a
// comparison. Malformed text throws, which fails the calling test.
pt::ptree parsedXml(const std::string& text) {
    std::istringstream in(text);
    pt::ptree tree;
    pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
    return tree;
}

// Reads in binary so that comparisons see the exact bytes. A file that cannot be opened gives an
// empty string, not an error.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parent folders are created first because an ofstream does not create them. The stream is a
// temporary, so the file is flushed and closed when the statement ends and the upgrade can read it
// at once.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string settingsXml(const std::string& body) { return "<Settings>" + body + "</Settings>"; }

// A scratch folder with a program folder (its settings/ holds the three templates) and a customer
// file beside it; removed at the end of the test.
class UpgradeFolder {
public:
    // Lays out the program folder only; each test writes its own customer file. The three
    // templates share version 2.1 and templateBody and differ in Name.
    explicit UpgradeFolder(const std::string& templateBody) {
        // The process id keeps parallel test runs apart, and the counter keeps apart the folders
        // made within one run.
        root_ = fs::temp_directory_path() /
                ("settings_upgrade_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        // Clears what an earlier process with the same id may have left, so that no old backup or
        // customer file is taken for a result.
        fs::remove_all(root_);
        for (const char* name : {"vehicle", "person", "general"}) {
            writeFile(program() / "settings" / (std::string(name) + "_tracking_settings.xml"),
                      settingsXml("<Version>2.1</Version><Name>" + std::string(name) + "</Name>" + templateBody));
        }
    }
    ~UpgradeFolder() {
        // With an error code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code error;
        fs::remove_all(root_, error);
    }
    fs::path program() const { return root_ / "program"; }
    fs::path customer() const { return root_ / "site.xml"; }
    fs::path backup() const { return root_ / "site_orig.xml"; }
    // Makes a new converter for each call, so a second upgrade can learn of the first only through
    // the files.
    void upgrade(const fs::path& path) const { SettingsConverter(path.string(), program().string()).convert(); }

private:
    static inline int counter_ = 0;
    fs::path root_;
};

// Holds one of each thing the merge treats differently: a comment, a nested section, a plain value
// and a list whose entries share a key.
const std::string TEMPLATE_TRACKER = "<TrackerPipeline><!--template note--><TrackableClassifier><useSub>false</useSub>"
                                     "</TrackableClassifier><gate>1</gate><List><e>1</e><e>2</e></List>"
                                     "</TrackerPipeline>";
// The zones stand before the range here, while a customer case has them the other way round; the
// expected results follow this order.
const std::string TEMPLATE_STATIC = "<StaticCloudPipeline><ExclusionZones><Zone3d>template</Zone3d></ExclusionZones>"
                                    "<range>50</range></StaticCloudPipeline>";

TEST(SettingsUpgradeTest, CustomerAndTemplatePairs) {
    // The templateBody goes into all three templates, after their Version and Name. When upgraded
    // is false, expectedBody is not looked at.
    struct Case {
        const char* name;
        std::string customerBody;
        std::string templateBody;
        bool upgraded;
        std::string expectedBody;  // the whole result's "Settings" when upgraded
    };
    // Names neither vehicle nor person, so the general template is used. Without a profile text no
    // upgrade takes place, as the first two cases show.
    const std::string profile = "<CustomerAlgoSettings>general.xml</CustomerAlgoSettings>";
    // Child order counts in the results: Version keeps its place if the customer had one and is
    // otherwise appended last. In the list case the customer's 5 and then 6 both go into the
    // template's first entry, so 1 becomes 6 and the second entry stays 2. Customer leaves that
    // the template lacks, such as old, disappear, but sections outside the replaced ones, such as
    // Mine, survive.
    const std::vector<Case> cases = {
        {"no profile", "<Version>1.0</Version><TrackerPipeline><gate>5</gate></TrackerPipeline>", TEMPLATE_TRACKER,
         false, ""},
        {"empty profile", "<CustomerAlgoSettings/><TrackerPipeline><gate>5</gate></TrackerPipeline>", TEMPLATE_TRACKER,
         false, ""},
        {"text order: 2.9 is not older than 2.10", profile + "<Version>2.9</Version>", "", false, ""},
        {"equal versions", profile + "<Version>2.1</Version>", "", false, ""},
        {"missing customer version is 2.0, older than 2.1", profile + "<Sensors><Lidar>a</Lidar></Sensors>", "", true,
         profile + "<Sensors><Lidar>a</Lidar></Sensors><Version>2.1</Version>"},
        {"values, renamed classifier, dropped leaf, customer comment, list into first entry",
         profile + "<Version>2.0</Version><TrackerPipeline><!--customer note--><Classifier><useSub>true</useSub>"
                   "</Classifier><gate>7</gate><old>9</old><List><e>5</e><e>6</e></List></TrackerPipeline>",
         TEMPLATE_TRACKER, true,
         profile + "<Version>2.1</Version><TrackerPipeline><!--template note--><TrackableClassifier><useSub>true"
                   "</useSub></TrackableClassifier><gate>7</gate><List><e>6</e><e>2</e></List></TrackerPipeline>"},
        {"template-only section added at the end, other sections kept in place",
         profile + "<Mine>1</Mine><WeatherAlert><on>1</on></WeatherAlert><Rules><r>1</r></Rules>",
         "<NotReplaced>t</NotReplaced><ClusterPipeline><k>3</k></ClusterPipeline>", true,
         profile + "<Mine>1</Mine><WeatherAlert><on>1</on></WeatherAlert><Rules><r>1</r></Rules>"
                   "<ClusterPipeline><k>3</k></ClusterPipeline><Version>2.1</Version>"},
        {"customer exclusion zones replace the template's whole",
         profile + "<StaticCloudPipeline><range>80</range><ExclusionZones><Zone3d>a</Zone3d><Zone3d>b</Zone3d>"
                   "</ExclusionZones></StaticCloudPipeline>",
         TEMPLATE_STATIC, true,
         profile + "<StaticCloudPipeline><ExclusionZones><Zone3d>a</Zone3d><Zone3d>b</Zone3d></ExclusionZones>"
                   "<range>80</range></StaticCloudPipeline><Version>2.1</Version>"},
        {"without customer zones the template's stay",
         profile + "<StaticCloudPipeline><range>80</range></StaticCloudPipeline>", TEMPLATE_STATIC, true,
         profile + "<StaticCloudPipeline><ExclusionZones><Zone3d>template</Zone3d></ExclusionZones>"
                   "<range>80</range></StaticCloudPipeline><Version>2.1</Version>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so a backup left by one case cannot satisfy or spoil the
        // next.
        UpgradeFolder folder(c.templateBody);
        const std::string original = settingsXml(c.customerBody);
        writeFile(folder.customer(), original);
        folder.upgrade(folder.customer());
        if (!c.upgraded) {
            // Comparing bytes also catches a file that was merely written again with a different
            // layout, which a comparison of trees would miss.
            EXPECT_EQ(fileText(folder.customer()), original);
            EXPECT_FALSE(fs::exists(folder.backup()));
            continue;
        }
        // The backup must hold the same elements, comments and order as the original, but its
        // whitespace may differ.
        EXPECT_EQ(parsedXml(fileText(folder.backup())), parsedXml(original));
        pt::ptree expected = parsedXml(settingsXml(c.expectedBody));
        // The whole tree is compared, so a surplus element fails as well as a missing one. The raw
        // text is printed on failure.
        EXPECT_EQ(parsedXml(fileText(folder.customer())), expected) << fileText(folder.customer());
    }
}

TEST(SettingsUpgradeTest, ProfilesBackupsAndVersions) {
    // The profile is searched for a word, not matched whole: "my_vehicle_setup" gives vehicle.
    // With both words present vehicle wins over person, and a text with neither, such as "people",
    // falls back to general.
    const std::vector<std::pair<std::string, std::string>> profiles = {
        {"my_vehicle_setup", "settings/vehicle_tracking_settings.xml"},
        {"people", "settings/general_tracking_settings.xml"},
        {"person_and_vehicle", "settings/vehicle_tracking_settings.xml"},
        {"person.xml", "settings/person_tracking_settings.xml"},
        {"general", "settings/general_tracking_settings.xml"},
    };
    for (const auto& [profile, expected] : profiles) {
        EXPECT_EQ(upgrade::templateForProfile(profile), expected) << profile;
    }
    // The name is cut where ".xml" begins and "_orig.xml" is put on, so "a.xml.old" becomes
    // "a_orig.xml". A name without ".xml" just gets "_orig".
    const std::vector<std::pair<std::string, std::string>> backups = {
        {"site.xml", "site_orig.xml"},
        {"a.xml.old", "a_orig.xml"},
        {"settings", "settings_orig"},
        // The folder's name is no file name: the backup stays inside the folder.
        {"/data/site.xml.d/site.xml", "/data/site.xml.d/site_orig.xml"},
        {"/data/site.xml.d/plain", "/data/site.xml.d/plain_orig"},
    };
    for (const auto& [path, expected] : backups) {
        EXPECT_EQ(upgrade::backupPathOf(path), expected) << path;
    }
    struct Versions {
        const char* customer;
        const char* templateVersion;
        bool current;
    };
    // Versions compare as text, character by character. For "2.9" against "2.10" the third
    // characters decide: '9' is greater than '1', so 2.9 counts as current, and the reverse pair
    // does not. Equal versions are current.
    for (const Versions& v : {Versions{"2.0", "2.1", false}, Versions{"2.9", "2.10", true},
                              Versions{"2.1", "2.1", true}, Versions{"2.10", "2.9", false}}) {
        EXPECT_EQ(upgrade::isVersionCurrent(v.customer, v.templateVersion), v.current)
            << v.customer << " against " << v.templateVersion;
    }
}

TEST(SettingsUpgradeTest, ProfilePicksTheTemplateFile) {
    UpgradeFolder folder("<ClusterPipeline><k>1</k></ClusterPipeline>");
    // There is no Version, which counts as 2.0, so the 2.1 template is applied.
    writeFile(folder.customer(), settingsXml("<CustomerAlgoSettings>my_vehicle_setup</CustomerAlgoSettings>"));
    folder.upgrade(folder.customer());
    // Only the replaced sections come from the template: its Name stays out.
    const pt::ptree result = parsedXml(fileText(folder.customer()));
    // The customer file had no such section, so the value 1 can only come from a template.
    EXPECT_EQ(result.get<std::string>("Settings.ClusterPipeline.k"), "1");
    EXPECT_FALSE(result.get_child_optional("Settings.Name"));
}

TEST(SettingsUpgradeTest, SecondUpgradeChangesNothingAndFilesAre0660) {
    UpgradeFolder folder(TEMPLATE_TRACKER);
    writeFile(folder.customer(),
              settingsXml("<CustomerAlgoSettings>x</CustomerAlgoSettings><TrackerPipeline><gate>3</gate>"
                          "</TrackerPipeline>"));
    // Starts with every permission granted, so the 0660 checked below has to be set by the
    // upgrade.
    fs::permissions(folder.customer(), fs::perms::all);
    const fs::path folderPath = folder.customer().parent_path();
    // Gives the folder a mode that differs from 0660, so that a change of permissions reaching
    // beyond the files would show.
    fs::permissions(folderPath, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Read back from the file system, so the later check compares with the mode really in force.
    const fs::perms folderBefore = fs::status(folderPath).permissions();

    folder.upgrade(folder.customer());
    const std::string first = fileText(folder.customer());
    const std::string backup = fileText(folder.backup());
    // The first run wrote version 2.1 into the customer file, so this run finds equal versions and
    // must stop before writing.
    folder.upgrade(folder.customer());
    EXPECT_EQ(fileText(folder.customer()), first);
    // A second backup would hold the already upgraded text and the customer's original would be
    // lost; this check would notice.
    EXPECT_EQ(fileText(folder.backup()), backup);

    const fs::perms readWriteOwnerGroup =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write;
    EXPECT_EQ(fs::status(folder.customer()).permissions(), readWriteOwnerGroup);
    EXPECT_EQ(fs::status(folder.backup()).permissions(), readWriteOwnerGroup);
    EXPECT_EQ(fs::status(folderPath).permissions(), folderBefore);
}

TEST(SettingsUpgradeTest, PathWithoutFolderIsSearchedAndWrittenWhereItWasNamed) {
    UpgradeFolder folder(TEMPLATE_TRACKER);
    const std::string original = settingsXml("<CustomerAlgoSettings>x</CustomerAlgoSettings>");
    // The file exists only among the program's settings, not in the folder that becomes the
    // working directory.
    writeFile(folder.program() / "settings" / "elsewhere.xml", original);
    // The working directory belongs to the whole process. It is put back after the upgrade so that
    // later tests do not run in a scratch folder that has been removed.
    const fs::path previous = fs::current_path();
    fs::current_path(folder.customer().parent_path());
    folder.upgrade("elsewhere.xml");
    fs::current_path(previous);
    // Input comes from the program's settings folder, but result and backup land in the working
    // directory, where the bare name points.
    const fs::path written = folder.customer().parent_path() / "elsewhere.xml";
    EXPECT_EQ(parsedXml(fileText(written)).get<std::string>("Settings.Version"), "2.1");
    EXPECT_EQ(parsedXml(fileText(folder.customer().parent_path() / "elsewhere_orig.xml")), parsedXml(original));
    // The copy that served as input must keep its exact bytes.
    EXPECT_EQ(fileText(folder.program() / "settings" / "elsewhere.xml"), original);
}

TEST(SettingsUpgradeTest, FailuresAreLoggedAndLeaveTheFile) {
    // One capture spans all three blocks, so each check names texts that belong to its own
    // failure.
    ScopedLogCapture log;
    {
        UpgradeFolder folder(TEMPLATE_TRACKER);
        // The profile "x" selects the general template. It can be removed only now, because the
        // folder's constructor writes all three.
        fs::remove(folder.program() / "settings" / "general_tracking_settings.xml");
        const std::string original = settingsXml("<CustomerAlgoSettings>x</CustomerAlgoSettings>");
        writeFile(folder.customer(), original);
        folder.upgrade(folder.customer());
        EXPECT_EQ(fileText(folder.customer()), original);
        EXPECT_FALSE(fs::exists(folder.backup()));
        // Two messages are expected for the one missing template: the reader's about the file, and
        // the converter's about the Settings node it then does not find.
        EXPECT_TRUE(log.containsAll(
            {"[error] SettingsConverter: Load XML file ", "general_tracking_settings.xml", "failed:cannot open file"}));
        EXPECT_TRUE(log.containsAll({"convert XML file ", "failed:No such node (Settings)"}));
    }
    {
        // Nested past the reader's cap: refused as unreadable, not recursed through.
        UpgradeFolder folder(TEMPLATE_TRACKER);
        std::string nested;
        for (int i = 0; i < 5000; ++i)
            nested += "<a>";
        // Closes all 5000 elements, so the text is well formed and only its depth can be the
        // reason for refusing it.
        for (int i = 0; i < 5000; ++i)
            nested += "</a>";
        const std::string original = settingsXml("<CustomerAlgoSettings>x</CustomerAlgoSettings>" + nested);
        writeFile(folder.customer(), original);
        folder.upgrade(folder.customer());
        EXPECT_EQ(fileText(folder.customer()), original);
        EXPECT_TRUE(log.containsAll({"Load XML file ", "site.xml", "nested deeper"}));
    }
    {
        // The backup cannot be written (a folder is in its place): the upgrade goes on.
        UpgradeFolder folder(TEMPLATE_TRACKER);
        writeFile(folder.customer(), settingsXml("<CustomerAlgoSettings>x</CustomerAlgoSettings>"));
        // A folder at the backup's path makes opening that path for writing fail.
        fs::create_directories(folder.backup());
        folder.upgrade(folder.customer());
        EXPECT_TRUE(log.containsAll({"Save XML file ", "site_orig.xml", "failed:"}));
        // Version 2.1 shows that the customer file was upgraded even though no backup could be
        // saved.
        EXPECT_EQ(parsedXml(fileText(folder.customer())).get<std::string>("Settings.Version"), "2.1");
    }
}

TEST(SettingsUpgradeTest, UpgradedFileReadsBackWithAnotherParser) {
    UpgradeFolder folder(TEMPLATE_TRACKER);
    writeFile(folder.customer(), settingsXml("<CustomerAlgoSettings>x</CustomerAlgoSettings><Sensors><Lidar>"
                                             "a</Lidar></Sensors><TrackerPipeline><gate>4</gate></TrackerPipeline>"));
    folder.upgrade(folder.customer());
    // Script and output lie inside the scratch folder and are removed with it.
    const fs::path script = folder.program() / "read_back.py";
    // ElementTree drops comments by default; insert_comments keeps them so that the template's
    // note can be checked. The script prints the declaration, the tags in order, the gate with the
    // comments, and the first eight characters of the third line.
    writeFile(script, "import sys, xml.etree.ElementTree as ET\n"
                      "text = open(sys.argv[1], encoding='utf-8').read()\n"
                      "parser = ET.XMLParser(target=ET.TreeBuilder(insert_comments=True))\n"
                      "root = ET.fromstring(text, parser=parser)\n"
                      "print(text.splitlines()[0])\n"
                      "print(root.tag, [c.tag for c in root])\n"
                      "tracker = root.find('TrackerPipeline')\n"
                      "print(tracker.find('gate').text, [c.text for c in tracker if c.tag is ET.Comment])\n"
                      "print(repr(text.splitlines()[2][:8]))\n");
    const fs::path output = folder.program() / "read_back.txt";
    // Python's error output goes into the same file, so a failing script's message appears in the
    // assertion below.
    const std::string command =
        "/usr/bin/python3 " + script.string() + " " + folder.customer().string() + " > " + output.string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << fileText(output);
    // Gate 4 is the customer's and the note is the template's. The last line is four spaces and
    // "<Cus", so declaration and root each take one line and children are indented by four.
    EXPECT_EQ(fileText(output), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                "Settings ['CustomerAlgoSettings', 'Sensors', 'TrackerPipeline', 'Version']\n"
                                "4 ['template note']\n"
                                "'    <Cus'\n");
}

}  // namespace
}  // namespace varnello::pellin
