// The checks of recording names and record paths from clients, and the shortening of a stored
// record path below the datasets folder.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "CallPaths.h"

namespace {

using namespace varnello::pellin::grpc_server;

TEST(CallPathsTest, ANameStaysBelowItsFolderOrIsRefused) {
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
        try {
            resolveRecordPath(refused, "/root/datasets");
            ADD_FAILURE() << refused;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), std::string("Invalid record path: ") + refused);
        }
    }
}

TEST(CallPathsTest, AStoredPathIsShortenedOnlyBelowTheDatasets) {
    const std::pair<const char*, const char*> cases[] = {
        {"/root/datasets/rec", "rec"}, {"/root/datasets", ""}, {"/root/datasets2/rec", "/root/datasets2/rec"},
        {"/mnt/disk", "/mnt/disk"},    {"rec", "rec"},         {"/root/datasets/a/b", "a/b"},
    };
    for (const auto& [path, shortened] : cases) {
        EXPECT_EQ(shortenRecordPath(path, "/root/datasets"), shortened) << path;
    }
}

}  // namespace
