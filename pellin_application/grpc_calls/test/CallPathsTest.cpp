// The checks of recording names and record paths from clients, and the shortening of a stored
// record path below the datasets folder.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "CallPaths.h"

namespace {

using namespace varnello::pellin::grpc_server;

TEST(CallPathsTest, MissingFoldersBelowTheRootAreMadeWithTheRootsModes) {
    namespace fs = std::filesystem;
    // The process id keeps test runs at the same time out of each other's folders; leftovers under
    // the same id are removed first.
    const fs::path base = fs::temp_directory_path() / ("call_paths_" + std::to_string(::getpid()));
    const fs::path root = base / "varnello" / "pellin";
    fs::remove_all(base);
    fs::create_directories(root);
    // Equals 0750. The modes are set explicitly, since those given at creation depend on the
    // umask.
    const fs::perms modes = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    fs::permissions(root, modes);
    const char* before = std::getenv("VARNELLO_PROGRAM_DATA");
    // Copied because setenv may invalidate the pointer getenv returned. Afterwards the pointer
    // serves only to tell an unset variable from an empty one.
    const std::string saved = before ? before : "";
    ::setenv("VARNELLO_PROGRAM_DATA", base.c_str(), 1);
    // An empty result means success; otherwise it is the error text.
    EXPECT_EQ(makeFolderBelowRoot((root / "location").string()), "");
    // The empty last part adds a trailing slash, which must not matter. Both a and b are missing
    // here, and each must get the root's modes, not just the last.
    EXPECT_EQ(makeFolderBelowRoot((root / "a" / "b" / "").string()), "");
    EXPECT_EQ(fs::status(root / "location").permissions(), modes);
    EXPECT_EQ(fs::status(root / "a").permissions(), modes);
    EXPECT_EQ(fs::status(root / "a" / "b").permissions(), modes);
    EXPECT_EQ(makeFolderBelowRoot((root / "location").string()), "");  // an existing one is kept
    std::ofstream((root / "file").string()) << "x";
    // A regular file stands where a parent folder is needed, so an error text is expected.
    EXPECT_NE(makeFolderBelowRoot((root / "file" / "sub").string()), "");
    if (before) {
        ::setenv("VARNELLO_PROGRAM_DATA", saved.c_str(), 1);
    } else {
        ::unsetenv("VARNELLO_PROGRAM_DATA");
    }
    fs::remove_all(base);
}

TEST(CallPathsTest, ANameStaysBelowItsFolderOrIsRefused) {
    // Two dots count only as a whole path part: a..b is accepted, while x/../y is refused although
    // it would end up below the folder.
    const std::pair<const char*, bool> cases[] = {
        {"sample", true}, {"site/day1", true}, {"a..b", true},  {"./x", true},   {"", false},         {"..", false},
        {"../x", false},  {"x/../y", false},   {"x/..", false}, {"/abs", false}, {"//host/x", false},
    };
    for (const auto& [name, safe] : cases) {
        EXPECT_EQ(isSafeRelativeName(name), safe) << name;
    }
}

TEST(CallPathsTest, RecordPathsResolveBelowTheDatasetsUnlessAbsolute) {
    EXPECT_EQ(resolveRecordPath("rec", "/root/datasets"), "/root/datasets/rec");
    EXPECT_EQ(resolveRecordPath("/mnt/disk", "/root/datasets"), "/mnt/disk");
    for (const char* refused : {"", "..", "a/../../b"}) {
        // ADD_FAILURE is reached only if nothing was thrown. The expected text repeats the path as
        // given, so for the empty one it ends after the colon and space.
        try {
            resolveRecordPath(refused, "/root/datasets");
            ADD_FAILURE() << refused;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), std::string("Invalid record path: ") + refused);
        }
    }
}

TEST(CallPathsTest, AStoredPathIsShortenedOnlyBelowTheDatasets) {
    // The prefix must end at a path border: /root/datasets2/rec begins with the same characters
    // but stays whole. The datasets folder itself shortens to an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"/root/datasets/rec", "rec"}, {"/root/datasets", ""}, {"/root/datasets2/rec", "/root/datasets2/rec"},
        {"/mnt/disk", "/mnt/disk"},    {"rec", "rec"},         {"/root/datasets/a/b", "a/b"},
    };
    for (const auto& [path, shortened] : cases) {
        EXPECT_EQ(shortenRecordPath(path, "/root/datasets"), shortened) << path;
    }
}

}  // namespace
