/*
 * Exercises a file monitor's name refusals, its locks and its clean-up pass against real files.
 * Each test builds its own monitor on a path below the fixture's temporary root, which is emptied
 * before the test and removed after it. A lock is found by file type and name together and belongs
 * to an owner number; the clean-up pass spares a file that is locked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <pellin_application/grpc_server/GRPCServerFileMonitor.h>

namespace {

namespace fs = std::filesystem;
using namespace varnello::pellin::grpc_server;

class FileMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("grpc_file_monitor_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // SetUp creates only the root, so this folder is absent until a test makes it.
    fs::path datasets() const { return root_ / "datasets"; }

    fs::path root_;
};

TEST_F(FileMonitorTest, RefusesReservedAndUnsafeGeneralNamesOnly) {
    GRPCServerFileMonitor monitor(datasets().string());
    struct Case {
        const char* name;
        int type;
        bool locks;
    };
    const Case cases[] = {
        {"pellin.server.log", GENERAL_FILE_KIND, false},
        {"pellin.server.status.xml", GENERAL_FILE_KIND, false},
        {"pellin.server.logging.properties", GENERAL_FILE_KIND, false},
        {"pellin.server.log", LOG_FILE_KIND, true},
        {"", GENERAL_FILE_KIND, false},
        {"/", GENERAL_FILE_KIND, false},
        {"\\", GENERAL_FILE_KIND, false},
        {"../etc/passwd", GENERAL_FILE_KIND, false},
        {"a\\..\\b", GENERAL_FILE_KIND, false},
        {"sub/..", GENERAL_FILE_KIND, false},
        {"notes..txt", GENERAL_FILE_KIND, true},
        {"sub/file.txt", GENERAL_FILE_KIND, true},
        {"..", RECORDING_YREC_FILE_KIND, true},  // other types confine their names themselves
    };
    for (const Case& c : cases) {
        // All rows share one monitor and owner 1, so a lock left by an earlier row can't refuse a
        // later one.
        EXPECT_EQ(monitor.tryLockFile(c.type, c.name, 1), c.locks) << "'" << c.name << "' type " << c.type;
        if (!c.locks) {
            EXPECT_EQ(monitor.getLastError(), std::string("Can't use system reserved file name: ") + c.name);
        }
    }
}

TEST_F(FileMonitorTest, ALockBelongsToItsOwner) {
    GRPCServerFileMonitor monitor(datasets().string());
    ASSERT_TRUE(monitor.tryLockFile(GENERAL_FILE_KIND, "a.txt", 7));
    EXPECT_TRUE(monitor.tryLockFile(GENERAL_FILE_KIND, "a.txt", 7)) << "the owner again";
    EXPECT_FALSE(monitor.tryLockFile(GENERAL_FILE_KIND, "a.txt", 8));
    EXPECT_EQ(monitor.getLastError(), "The file is alreay occupied by other threads:a.txt");
    EXPECT_TRUE(monitor.tryLockFile(LOG_FILE_KIND, "a.txt", 8)) << "types are separate tables";
    // Owner 8 holds the same name under the other type, yet that gives it no right to release
    // owner 7's lock here.
    monitor.unlockFile(GENERAL_FILE_KIND, "a.txt", 8);
    EXPECT_TRUE(monitor.isLocked(GENERAL_FILE_KIND, "a.txt")) << "not its owner";
    monitor.unlockFile(GENERAL_FILE_KIND, "a.txt", 7);
    EXPECT_FALSE(monitor.isLocked(GENERAL_FILE_KIND, "a.txt"));
    EXPECT_TRUE(monitor.tryLockFile(GENERAL_FILE_KIND, "a.txt", 8));
}

TEST_F(FileMonitorTest, TheCleanerRemovesUnlockedZipCopiesOnly) {
    GRPCServerFileMonitor monitor(datasets().string());
    ASSERT_TRUE(monitor.tryLockFile(RECORDING_YREC_FILE_KIND, "kept.zip", 3));
    // Also creates the datasets folder itself, without which the streams below would fail to open
    // and write nothing, silently.
    fs::create_directories(datasets() / "folder.zip");
    for (const char* name : {"kept.zip", "gone.zip", "upper.ZIP", "record.yrec"}) {
        std::ofstream(datasets() / name) << "x";
    }
    // Of the three regular files ending in zip, only gone.zip goes: kept.zip is locked by owner 3,
    // and the suffix match is case-sensitive, which spares upper.ZIP.
    monitor.cleanOnce();
    EXPECT_TRUE(fs::exists(datasets() / "kept.zip"));
    EXPECT_FALSE(fs::exists(datasets() / "gone.zip"));
    EXPECT_TRUE(fs::exists(datasets() / "upper.ZIP"));
    EXPECT_TRUE(fs::exists(datasets() / "record.yrec"));
    EXPECT_TRUE(fs::is_directory(datasets() / "folder.zip")) << "only regular files";
}

TEST_F(FileMonitorTest, WithoutTheFolderAPassDoesNothing) {
    GRPCServerFileMonitor monitor((root_ / "missing").string());
    // A missing folder must neither make the pass throw nor be created by it.
    monitor.cleanOnce();
    EXPECT_FALSE(fs::exists(root_ / "missing"));
}

}  // namespace
