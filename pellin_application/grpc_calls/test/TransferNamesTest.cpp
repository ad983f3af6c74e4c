// The names of the file transfers as tables: the files no transfer reaches, the general files an
// upload may not replace, the upload's target; and one upload's file (temporary file, space rule).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "streaming/FileUpload.h"
#include "streaming/TransferNames.h"

namespace {

using namespace varnello::pellin::grpc_server::streaming;
namespace fs = std::filesystem;

// The first tests run tables of file names through the transfer checks: which names are reserved
// or refused, what a download looks up, and where an upload is stored. The checks work on the
// name's parts, so "./", doubled slashes and backslashes do not hide a reserved file, and ".."
// counts when it is a whole part, not inside a name such as "a..b". The later tests take a
// FileUpload through open, write and commit. Its data stays apart from the target until the
// commit, and a write that would leave too little free space is refused.
TEST(TransferNamesTest, ReservedAndRefusedNames) {
    struct Case {
        const char* name;
        bool reserved;  // by every transfer
        bool refused;   // by a general upload
    };
    const Case cases[] = {
        {"license/secure.vault", true, true},
        {"license/secure.vault.key", true, true},
        {"./license//secure.vault", true, true},
        {"license\\secure.vault", true, true},
        {"location/sensor_secure.vault", true, true},
        {"location/x/../sensor_secure.vault.key", true, true},
        {"ptz_camera.key", true, true},
        {"./ptz_camera.key", true, true},
        {"pellin.server.lock", false, true},
        {"pellin.server.log", false, true},
        {"pellin.server.status.xml", false, false},  // the file monitor's own reserved names
        {"pellin.server.logging.properties", false, false},
        {"other.log", false, true},
        {"license/secure.vault.bak", false, false},
        {"notes.txt", false, false},
        {"log.txt", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isTransferReserved(c.name), c.reserved) << c.name;
        EXPECT_EQ(isUploadRefused(c.name), c.refused) << c.name;
    }
    for (const char* name : {"..", "a/..", "../x", "a/../../b", "a\\..\\b"}) {
        EXPECT_TRUE(hasParentPart(name)) << name;
    }
    for (const char* name : {"a..b", "..a", "a/b..", "."}) {
        EXPECT_FALSE(hasParentPart(name)) << name;
    }
}

TEST(TransferNamesTest, DownloadNames) {
    struct Case {
        const char* requested;
        const char* base;
        int code;
        const char* name;  // the name looked up below the base, or the refusal's text
    };
    // The name is brought to one form before it is checked, which is why the refusal of
    // "./ptz_camera.key" quotes it without the "./". The reserved names apply relative to the
    // root: the same key name below "datasets" is allowed. A ".." part is refused even where it
    // would stay inside the base, as in "a/..".
    const Case cases[] = {
        {"notes.txt", "", 0, "notes.txt"},
        {"./a//b.txt", "", 0, "a/b.txt"},
        {"/etc/passwd", "", 0, "etc/passwd"},  // below the root, never a path of its own
        {"a\\b", "datasets", 0, "a/b"},
        {"", "", 0, ""},
        {"..", "", 3, "Invalid file name"},
        {"a/..", "", 3, "Invalid file name"},
        {"../../x.log", "", 3, "Invalid file name"},
        {"rec/..\\..", "datasets", 3, "Invalid file name"},
        {"license/secure.vault", "", 7, "Can't use system reserved file name: license/secure.vault"},
        {"./ptz_camera.key", "", 7, "Can't use system reserved file name: ptz_camera.key"},
        {"ptz_camera.key", "datasets", 0, "ptz_camera.key"},  // datasets/ptz_camera.key is no key
    };
    for (const Case& c : cases) {
        const TransferName checked = checkTransferName(c.requested, c.base);
        EXPECT_EQ(checked.status.code, c.code) << c.requested;
        // The name column serves both results: the looked-up name when the code is 0, the status
        // text otherwise.
        EXPECT_EQ(c.code == 0 ? checked.name : checked.status.text, c.name) << c.requested;
    }
    // The archive is a single file name, so separators of both kinds become underscores:
    // "site/day1" gives "site_day1.zip".
    EXPECT_EQ(archiveNameOf("site/day1"), "site_day1.zip");
    EXPECT_EQ(archiveNameOf("a\\b"), "a_b.zip");
}

TEST(TransferNamesTest, UploadTargets) {
    struct Case {
        int type;
        const char* name;
        int code;
        const char* stored;
        const char* path;
    };
    // Types 0 and 1 store under a fixed name in the location folder, so the client's own name
    // matters for its ending and for the refusals. Type 5 keeps the last part of the name below
    // the root. Both the full name and that last part are checked: "license/secure.vault" is
    // refused for its path, although just "secure.vault" would be stored, and
    // "tool/ptz_camera.key" for what it would become at the root.
    const Case cases[] = {
        {0, "C:\\tool\\my calibration.xml", 0, "pellin.calib.temp.xml", "/r/location/pellin.calib.temp.xml"},
        {0, "calibration.json", 3, "", ""},
        {1, "folder/site.ini", 0, "pellin.tzsettings.temp.ini", "/r/location/pellin.tzsettings.temp.ini"},
        {1, "site.xml", 3, "", ""},
        {5, "a/b/notes.txt", 0, "notes.txt", "/r/notes.txt"},
        {5, "folder/", 3, "", ""},
        {5, "", 3, "", ""},
        {2, "pellin.server.log", 3, "", ""},
        {3, "x.yrec", 3, "", ""},
        // The download's rule in this direction too: a ".." part, a file no transfer reaches.
        {5, "../escape.bin", 3, "", ""},
        {0, "..\\calib.xml", 3, "", ""},
        {5, "license/secure.vault", 7, "", ""},
        {5, "ptz_camera.key", 7, "", ""},
        {5, "tool/ptz_camera.key", 7, "", ""},  // whose last part is the key at the root
        {5, "license/secure.vault.bak", 0, "secure.vault.bak", "/r/secure.vault.bak"},
    };
    for (const Case& c : cases) {
        const UploadTarget target = chooseUploadTarget(c.type, c.name, "/r");
        EXPECT_EQ(target.status.code, c.code) << c.name;
        EXPECT_EQ(target.storedName, c.stored) << c.name;
        EXPECT_EQ(target.path, c.path) << c.name;
    }
    // These refusals share a few codes, so the texts are checked separately. "a\" ends in a
    // separator and leaves no last part, which makes the name empty.
    EXPECT_EQ(chooseUploadTarget(0, "x.txt", "/r").status.text, "Invalid file name");
    EXPECT_EQ(chooseUploadTarget(4, "x.txt", "/r").status.text, "Unsupported file type");
    EXPECT_EQ(chooseUploadTarget(5, "a\\", "/r").status.text, "Empty file name");
    EXPECT_EQ(chooseUploadTarget(5, "../escape.bin", "/r").status.text, "Invalid file name");
    EXPECT_EQ(chooseUploadTarget(5, "tool/ptz_camera.key", "/r").status.text,
              "Can't use system reserved file name: ptz_camera.key");
}

// Gives each test a folder holding one target file with the text "old". The members are
// initialised in the order they are declared, and target_ is built from folder_, so folder_ has to
// stay in front of it.
class FileUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what an earlier run with the same process number may have left, since the tests
        // count the folder's entries.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        std::ofstream(target_) << "old";
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string read() const {
        std::ifstream in(target_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Counts what lies in the folder, so a leftover temporary file there shows up as one entry too
    // many.
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), {})); }

    fs::path folder_ = fs::temp_directory_path() / ("file_upload_" + std::to_string(::getpid()));
    std::string target_ = (folder_ / "t.bin").string();
    // Ten bytes above the minimum, so a write of 10 just fits and one more byte does not.
    std::uintmax_t free_ = MIN_FREE_BYTES + 10;
    // Stands in for the disk query. It reads free_ through this at each call, so a test can change
    // the free space between two writes, and it checks that the question is about the target's
    // folder.
    FreeSpaceQuery query_ = [this](const std::string& folder) {
        EXPECT_EQ(fs::path(folder), folder_);
        return free_;
    };
};

TEST_F(FileUploadTest, ReplacesTheTargetOnlyWhenCommitted) {
    FileUpload upload(target_, "1", query_);
    ASSERT_EQ(upload.open("t.bin").code, 0);
    EXPECT_EQ(upload.write("abc").code, 0);
    EXPECT_EQ(upload.write("de").code, 0);
    EXPECT_EQ(read(), "old");  // until the commit
    EXPECT_EQ(upload.commit().code, 0);
    EXPECT_EQ(read(), "abcde");
    EXPECT_EQ(entries(), 1u);
}

// Covers the ways an upload can end without a commit: the object is destroyed, or abandon() is
// called after a refusal. Either way the folder holds what it held before.
TEST_F(FileUploadTest, ACutOrFailedUploadLeavesTheOldTargetAsItWas) {
    {
        FileUpload cut(target_, "1", query_);
        ASSERT_EQ(cut.open("t.bin").code, 0);
        EXPECT_EQ(cut.write("abc").code, 0);
    }
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(read(), "old");
    FileUpload low(target_, "2", query_);
    ASSERT_EQ(low.open("t.bin").code, 0);
    EXPECT_EQ(low.write(std::string(10, 'x')).code, 0);  // leaves exactly the minimum
    // Nothing really shrinks the reported space, so the test subtracts the 10 bytes just written.
    // free_ now equals the minimum: one more byte would go below it and is refused with 8, while
    // an empty write still passes.
    free_ -= 10;
    const TransferStatus refused = low.write(std::string(1, 'x'));
    EXPECT_EQ(refused.code, 8);
    EXPECT_EQ(refused.text, "Low disk space");
    EXPECT_EQ(low.write("").code, 0);
    free_ = 5;  // below the minimum already
    // With the space already below the minimum even an empty write is refused, so the check does
    // not depend on there being data.
    EXPECT_EQ(low.write("").code, 8);
    // Needed because low lives until the end of the test; its temporary data would otherwise still
    // be there when the entries are counted.
    low.abandon();
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(read(), "old");
    // Starts the last case without a target and with the space restored, so that an uncommitted
    // upload can be shown to create none.
    fs::remove(target_);
    free_ = MIN_FREE_BYTES + 10;
    {
        FileUpload none(target_, "3", query_);
        ASSERT_EQ(none.open("t.bin").code, 0);
        EXPECT_EQ(none.write("abc").code, 0);
    }
    EXPECT_EQ(entries(), 0u);  // no new target either
}

// A folder stands where the target should be. The refusal comes from open(), before data is
// accepted, and the folder is still there afterwards.
TEST_F(FileUploadTest, ATargetThatIsNoFileIsRefused) {
    fs::remove(target_);
    fs::create_directories(target_);
    FileUpload upload(target_, "1", query_);
    EXPECT_EQ(upload.open("t.bin").text, "Invalid file path: not file ");
    EXPECT_TRUE(fs::is_directory(target_));
}

}  // namespace
