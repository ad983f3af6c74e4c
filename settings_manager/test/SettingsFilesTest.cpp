/*
 * Exercises loading, merging and saving settings as XML and JSON, through narrow and wide file
 * names and through streams. The fixture gives each test a fresh temporary folder and removes it
 * afterwards. A test writes a file or fills a store, runs the operation, and compares the saved
 * text, the logged lines and getLastError(). The failure tests hold the store to one rule: a
 * failed load or merge leaves content and cursor as they were, and a failed save leaves the old
 * file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <settings_manager/SettingsManager.h>

#include "SettingsLog.h"

namespace fs = std::filesystem;

namespace varnello {
namespace {

// Gathers what a round trip could lose: a comment, attributes, an element with nothing but an
// attribute, runs of blanks inside a text, and an element without content.
const char* const SAMPLE_XML = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                               "<Settings>\n"
                               "    <!-- sensors of the site -->\n"
                               "    <Sensors count=\"2\">\n"
                               "        <Sensor name=\"front\">\n"
                               "            <ip>10.0.0.1</ip>\n"
                               "        </Sensor>\n"
                               "        <Sensor name=\"rear\"/>\n"
                               "    </Sensors>\n"
                               "    <title>  two   words  </title>\n"
                               "    <empty/>\n"
                               "    <last>x</last>\n"
                               "</Settings>\n";

class SettingsFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::settingsLog().clear();
        // mkdtemp overwrites the six X characters in place, so this must be a writable array and
        // not a pointer to a literal. folder_ takes the name only after the call has succeeded.
        char pattern[] = "/tmp/settings_files_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // One test takes the write permission from the folder, and remove_all could not delete its
        // entries then, so the owner's rights are added first. The error_code overloads report
        // failures there instead of throwing out of TearDown.
        std::error_code ignored;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder_, ignored);
    }

    std::string file(const std::string& name) const { return (folder_ / name).string(); }
    // The folder name is plain ASCII, so it widens character by character.
    std::wstring wideFile(const std::wstring& name) const {
        const std::string folder = folder_.string();
        return std::wstring(folder.begin(), folder.end()) + L"/" + name;
    }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

    // A file that cannot be opened gives an empty string, so a match with non-empty text also
    // shows that the file exists.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Saving logs too: each call adds "Save stream" and "XML saved" at debug level, which a test
    // that compares the whole debug log has to count.
    static std::string xml(const SettingsManager& store) {
        std::ostringstream out;
        EXPECT_TRUE(store.saveStream(out, SettingsManager::XML));
        return out.str();
    }

    static std::string json(const SettingsManager& store) {
        std::ostringstream out;
        EXPECT_TRUE(store.saveStream(out, SettingsManager::JSON));
        return out.str();
    }

    static std::vector<std::string> lines(const std::string& level) {
        return test::settingsLog().messagesOf(level, "SettingsManager");
    }

    fs::path folder_;
};

TEST_F(SettingsFilesTest, XmlRoundTripKeepsAttributesCommentsAndEmptyValues) {
    write(file("in.xml"), SAMPLE_XML);
    SettingsManager store;
    ASSERT_TRUE(store.loadXML(file("in.xml"))) << store.getLastError();
    // Blanks at both ends are trimmed and inner runs shrink to one, while the comment text checked
    // below keeps its outer blanks.
    EXPECT_EQ(store.get<std::string>("title"), "two words");
    // Attributes are kept under a child literally named <xmlattr>, and comments under
    // <xmlcomment>. The angle brackets belong to the key.
    EXPECT_EQ(store.get<std::string>("Sensors.<xmlattr>.count"), "2");
    EXPECT_EQ(store.get<std::string>("<xmlcomment>"), " sensors of the site ");
    ASSERT_TRUE(store.saveXML(file("out.xml"))) << store.getLastError();
    const std::string saved = read(file("out.xml"));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Settings>\n    <!--", 0), 0u) << saved;

    SettingsManager again;
    ASSERT_TRUE(again.loadXML(file("out.xml")));
    // Blanks dropped on reading are replaced by fresh indentation on saving, so the trees are
    // compared through their saved text and not through the bytes of in.xml.
    EXPECT_EQ(xml(again), xml(store));
    EXPECT_EQ(json(again), json(store));
    // The xml and json calls above add the last four pairs of lines. Both arguments of a
    // comparison use the same format, so the list holds whichever of them is evaluated first.
    EXPECT_EQ(lines("debug"), (std::vector<std::string>{
                                  "LoadXML " + file("in.xml"), "XML loaded", "SaveXML: " + file("out.xml"), "XML saved",
                                  "LoadXML " + file("out.xml"), "XML loaded", "Save stream", "XML saved", "Save stream",
                                  "XML saved", "Save stream", "JSON saved", "Save stream", "JSON saved"}));
}

TEST_F(SettingsFilesTest, XmlWriterIndentsWithFourBlanks) {
    SettingsManager store;
    store.set<std::string>("A.b", "1");
    EXPECT_EQ(
        xml(store),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Settings>\n    <A>\n        <b>1</b>\n    </A>\n</Settings>\n");
}

TEST_F(SettingsFilesTest, LoadFailuresKeepTheStoreAndTheReason) {
    write(file("broken.xml"), "<Settings><a></Settings>");
    write(file("broken.json"), "{\"Settings\": ");
    // This one is well-formed JSON but a single value, unlike the two cut or mismatched documents
    // above.
    write(file("value.json"), "\"Settings\"");
    struct Case {
        std::string label;
        std::function<bool(SettingsManager&)> load;
        std::string firstLine;
        // Empty where the parser words the message; the loop then checks only that there is some
        // text.
        std::string reason;
    };
    const std::string missing = file("missing.xml");
    // The wide overload puts no name into its messages, hence the two blanks in "Load XML file
    // failed" and the "<unspecified file>" in its reason.
    const Case cases[] = {
        {"missing xml", [&](SettingsManager& s) { return s.loadXML(missing); }, "Load XML file " + missing + " failed",
         missing + ": cannot open file"},
        {"missing json", [&](SettingsManager& s) { return s.loadJSON(missing); },
         "Load json file " + missing + " failed", missing + ": cannot open file"},
        {"missing wide xml", [&](SettingsManager& s) { return s.loadXML(wideFile(L"missing.xml")); },
         "Load XML file  failed", "<unspecified file>: read error"},
        {"broken xml", [&](SettingsManager& s) { return s.loadXML(file("broken.xml")); },
         "Load XML file " + file("broken.xml") + " failed", ""},
        {"broken json", [&](SettingsManager& s) { return s.loadJSON(file("broken.json")); },
         "Load json file " + file("broken.json") + " failed", ""},
        {"broken stream",
         [&](SettingsManager& s) {
             std::istringstream in("<a>");
             return s.loadStream(in, SettingsManager::XML);
         },
         "Load stream failed", ""},
        // A lone value reads as JSON but could never be saved again.
        {"lone value json", [&](SettingsManager& s) { return s.loadJSON(file("value.json")); },
         "Load json file " + file("value.json") + " failed",
         file("value.json") + "(1): a settings document must be a JSON object or array, not a single value"},
        {"lone value stream",
         [&](SettingsManager& s) {
             std::istringstream in("12.5");
             return s.loadStream(in, SettingsManager::JSON);
         },
         "Load stream failed",
         "<unspecified file>(1): a settings document must be a JSON object or array, not a single value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SettingsManager store;
        // Content and a moved cursor are prepared first, so a load that had replaced the tree or
        // reset the cursor before failing would be noticed.
        store.set<std::string>("A.b", "kept");
        store.pathPush("A");
        // The capture still holds the error lines of the previous case, and exactly two are
        // expected below: the failed operation, then the reason.
        test::settingsLog().clear();
        EXPECT_FALSE(c.load(store));
        EXPECT_EQ(store.path(), "Settings.A");
        EXPECT_EQ(store.get<std::string>("b"), "kept");
        // This has to be an ASSERT, because the next checks index into the list.
        ASSERT_EQ(lines("error").size(), 2u);
        EXPECT_EQ(lines("error")[0], c.firstLine);
        EXPECT_EQ(lines("error")[1], store.getLastError());
        if (!c.reason.empty()) {
            EXPECT_EQ(store.getLastError(), c.reason);
        } else {
            EXPECT_FALSE(store.getLastError().empty());
        }
    }
}

TEST_F(SettingsFilesTest, SuccessfulLoadClearsTheErrorAndResetsTheCursor) {
    write(file("config.xml"), "<Config><v>1</v></Config>");
    SettingsManager store;
    EXPECT_FALSE(store.loadXML(file("missing.xml")));
    EXPECT_FALSE(store.getLastError().empty());
    store.pathPush("A.B");
    ASSERT_TRUE(store.loadXML(file("config.xml")));
    EXPECT_TRUE(store.getLastError().empty());
    EXPECT_EQ(store.path(), "Settings");
    // The mark set by pushing A.B belonged to the replaced tree. If the load kept it, this pop
    // would use a position that no longer exists.
    store.pathPop();
    EXPECT_EQ(store.path(), "Settings");
    // The document has no Settings node, so the load appends an empty one after Config, and the
    // cursor stands there.
    EXPECT_EQ(json(store), "{\"Config\":{\"v\":\"1\"},\"Settings\":\"\"}\n");
}

TEST_F(SettingsFilesTest, StreamsChooseTheFormatByTheExactWord) {
    SettingsManager store;
    std::ostringstream asJson;
    std::ostringstream lowerCase;
    ASSERT_TRUE(store.saveStream(asJson, "JSON"));
    ASSERT_TRUE(store.saveStream(lowerCase, "json"));
    EXPECT_EQ(asJson.str(), "{\"Settings\":\"\"}\n");
    // The lower-case word does not select JSON: the save succeeds and writes XML.
    EXPECT_EQ(lowerCase.str().rfind("<?xml", 0), 0u);

    std::istringstream json("{\"Settings\":{\"port\":80,\"on\":true,\"list\":[1,2]}}");
    ASSERT_TRUE(store.loadStream(json, SettingsManager::JSON));
    EXPECT_EQ(store.get<int>("port"), 80);
    // The list has two unnamed elements, but the count is of nodes named list below the cursor,
    // which is 1.
    EXPECT_EQ(store.getChildCount("list"), 1);
    std::ostringstream out;
    store.saveStream(out, SettingsManager::JSON);
    // The tree stores text only, so the number and the boolean are saved as quoted strings.
    // get<int> above converted "80" at the moment of reading.
    EXPECT_EQ(out.str(), "{\"Settings\":{\"port\":\"80\",\"on\":\"true\",\"list\":[\"1\",\"2\"]}}\n");
    EXPECT_TRUE(lines("debug").size() >= 2);
    EXPECT_EQ(lines("debug").back(), "JSON saved");
}

TEST_F(SettingsFilesTest, StreamOperatorsUseXml) {
    SettingsManager store;
    store.set<std::string>("v", "1");
    std::stringstream buffer;
    buffer << store;
    SettingsManager copy;
    buffer >> copy;
    EXPECT_EQ(copy.get<std::string>("v"), "1");
    std::istringstream broken("<Settings>");
    // The element is never closed, so the extraction fails. That shows in getLastError(), and the
    // value read before stays in place.
    broken >> copy;
    EXPECT_FALSE(copy.getLastError().empty());
    EXPECT_EQ(copy.get<std::string>("v"), "1");
}

TEST_F(SettingsFilesTest, JsonCannotHoldAValueWithChildren) {
    SettingsManager store;
    store.set<std::string>("A", "value");
    // A now has a text of its own and a child. JSON has no form for such a node, so both the
    // stream save and the file save must refuse it.
    store.set<std::string>("A.b", "child");
    const std::string reason = "ptree contains data that cannot be represented in JSON format";
    std::ostringstream out;
    EXPECT_FALSE(store.saveStream(out, SettingsManager::JSON));
    EXPECT_EQ(store.getLastError(), "<unspecified file>: " + reason);
    EXPECT_EQ(lines("error")[0], "SaveStream failed");

    write(file("old.json"), "previous");
    EXPECT_FALSE(store.saveJSON(file("old.json")));
    EXPECT_EQ(store.getLastError(), file("old.json") + ": " + reason);
    EXPECT_EQ(read(file("old.json")), "previous");  // a failed save leaves the old file
    // old.json must be the only entry, which means that the failed save left no partial file
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(SettingsFilesTest, SaveReplacesTheFileOnlyWhenTheWriteSucceeds) {
    SettingsManager store;
    store.set<std::string>("v", "1");
    const std::string target = file("settings.xml");
    write(target, "old content");
    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(store.saveXML(target));
    EXPECT_EQ(read(target), xml(store));
    // The replaced file had mode 0640, and the new content must appear under the same mode: read
    // and write for the owner, read for the group, nothing for others. The mask leaves only the
    // permission bits to compare.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(store.saveJSON(file("settings.json")));
    EXPECT_EQ(read(file("settings.json")), "{\"Settings\":{\"v\":\"1\"}}\n");
    ASSERT_TRUE(store.saveXML(wideFile(L"wide \u00e9.xml")));
    EXPECT_EQ(read(file("wide \xc3\xa9.xml")), xml(store));  // the wide name as UTF-8
    SettingsManager reloaded;
    ASSERT_TRUE(reloaded.loadXML(wideFile(L"wide \u00e9.xml")));
    EXPECT_EQ(xml(reloaded), xml(store));
    // The three entries are settings.xml, settings.json and the file with the wide name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 3);  // no leftovers

    // A link stays a link; the file it points to gets the new content.
    fs::create_symlink("settings.json", file("link.json"));
    // The value changes so that the save through the link can be told from the earlier content.
    // The link's target is relative and is resolved in the link's own folder.
    store.set<std::string>("v", "2");
    ASSERT_TRUE(store.saveJSON(file("link.json")));
    EXPECT_TRUE(fs::is_symlink(file("link.json")));
    EXPECT_EQ(read(file("settings.json")), "{\"Settings\":{\"v\":\"2\"}}\n");
}

TEST_F(SettingsFilesTest, SaveFailuresNameTheFileAndKeepTheOldOne) {
    SettingsManager store;
    const std::string inMissingFolder = file("no/such/settings.xml");
    EXPECT_FALSE(store.saveXML(inMissingFolder));
    EXPECT_EQ(store.getLastError(), inMissingFolder + ": cannot open file");
    EXPECT_EQ(lines("error")[0], "Save XML file " + inMissingFolder + " failed");

    EXPECT_FALSE(store.saveJSON(inMissingFolder));
    EXPECT_EQ(store.getLastError(), inMissingFolder + ": cannot open file");

    EXPECT_FALSE(store.saveXML(wideFile(L"no/such/settings.xml")));
    // As with loads, the wide overload reports no name, and the reason is a write error instead of
    // a file that cannot be opened.
    EXPECT_EQ(store.getLastError(), "<unspecified file>: write error");

    // A wide name that is no valid text names no file: nothing is written under a stand-in name.
    const std::wstring surrogate(1, static_cast<wchar_t>(0xD800));
    // The value 0xD800 is a lone surrogate, which is no character and has no valid UTF-8 form, so
    // the conversion of the name fails before a file is touched.
    EXPECT_FALSE(store.saveXML(wideFile(L"bad " + surrogate + L".xml")));
    EXPECT_EQ(store.getLastError(), "file name is not valid Unicode");
    EXPECT_FALSE(store.loadXML(wideFile(L"bad " + surrogate + L".xml")));
    EXPECT_EQ(store.getLastError(), "file name is not valid Unicode");
    // The folder is still empty, so the failed saves created neither the missing folders nor a
    // partial file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 0);

    EXPECT_FALSE(store.saveXML(folder_.string()));  // a folder is never replaced by a file
    EXPECT_TRUE(fs::is_directory(folder_));

    if (::geteuid() != 0) {  // root writes into read-only folders anyway
        const std::string target = file("locked.xml");
        write(target, "old content");
        // Read and execute still allow the old file to be read but no entry to be created. The
        // save fails although the target itself is writable, because it needs to make a new file
        // in the folder.
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
        EXPECT_FALSE(store.saveXML(target));
        EXPECT_EQ(store.getLastError(), target + ": cannot open file");
        EXPECT_EQ(read(target), "old content");
    }
}

TEST_F(SettingsFilesTest, AddXmlMergesWithLeavesFirstAndKeepsThisStoreOnFailure) {
    write(file("in.xml"), "<Settings><S><x>1</x></S><a>2</a></Settings>");
    SettingsManager loaded;
    ASSERT_TRUE(loaded.loadXML(file("in.xml")));
    EXPECT_EQ(json(loaded), "{\"Settings\":{\"S\":{\"x\":\"1\"},\"a\":\"2\"}}\n");
    SettingsManager merged;
    ASSERT_TRUE(merged.addXML(file("in.xml")));
    // Loading kept the document's order, S before a. Merging puts a, which has no children, before
    // the branch S, so the same input gives a different text.
    EXPECT_EQ(json(merged), "{\"Settings\":{\"a\":\"2\",\"S\":{\"x\":\"1\"}}}\n");

    SettingsManager store;
    store.set<std::string>("keep", "1");
    store.pathPush("A");
    // A failed merge reports only through its return value. Unlike a failed load it leaves
    // getLastError() empty, so callers have to test the result.
    EXPECT_FALSE(store.addXML(file("missing.xml")));
    EXPECT_FALSE(store.addJSON(file("missing.xml")));
    EXPECT_FALSE(store.addXML(wideFile(L"missing.xml")));
    std::istringstream broken("{");
    EXPECT_FALSE(store.addStream(broken, SettingsManager::JSON));
    EXPECT_TRUE(store.getLastError().empty());
    EXPECT_EQ(store.path(), "Settings.A");
    // The empty A comes from the push above and not from a merge.
    EXPECT_EQ(json(store), "{\"Settings\":{\"keep\":\"1\",\"A\":\"\"}}\n");
}

TEST_F(SettingsFilesTest, AddJsonWithoutSettingsAddsASecondRootNode) {
    write(file("plain.json"), "{\"other\":{\"v\":\"1\"}}");
    SettingsManager store;
    store.set<std::string>("mine", "1");
    ASSERT_TRUE(store.addJSON(file("plain.json")));
    // The document holds only other, yet an empty Settings comes with it, as in a load without
    // that root. Next to the existing one it makes a duplicate key in the saved JSON and causes
    // the warning checked below.
    EXPECT_EQ(json(store), "{\"Settings\":{\"mine\":\"1\"},\"Settings\":\"\",\"other\":{\"v\":\"1\"}}\n");
    // The cursor still refers to the first Settings node, so the empty second one does not hide
    // the value.
    EXPECT_EQ(store.get<std::string>("mine"), "1");
    EXPECT_EQ(lines("warn"),
              std::vector<std::string>{"Duplicate settings \"Settings\".  Duplicate undesired copies may be made"});
}

}  // namespace
}  // namespace varnello
