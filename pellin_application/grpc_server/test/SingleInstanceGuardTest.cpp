/*
 * Takes the guard on a root folder inside a temporary directory and checks both the result code
 * and what is left on disk. The fixture gives every test its own base folder, and the guard itself
 * has to create the two levels below it. Contention is tested with several guards in one process.
 * The refusal cases put something unsuitable in place before the guard is asked.
 */
#include <pellin_application/grpc_server/SingleInstanceGuard.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace varnello::pellin::grpc_server;

class SingleInstanceGuardTest : public ::testing::Test {
protected:
    // Process id and test name keep parallel runs apart, and the first remove_all clears what an
    // aborted run with the same id may have left. The permissions are set explicitly so that the
    // base folder's mode does not depend on the umask.
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("guard_test_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        fs::create_directories(base_);
        fs::permissions(base_, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(base_); }

    // Joining an empty last part adds a trailing separator, so the text ends in "pellin/" and a
    // file name can be appended directly. It also means that the first parent_path() of this path
    // only drops the separator.
    std::string root() const { return (base_ / "varnello" / "pellin" / "").string(); }

    fs::path base_;
};

TEST_F(SingleInstanceGuardTest, CreatesTheRootWithItsParentsForOwnerAndGroupOnly) {
    // With a umask of 0 the modes on disk are exactly the ones the guard asked for; a usual umask
    // could hide a mode that is too wide. It is put back before the first ASSERT, which would
    // leave the test on failure.
    const mode_t old = ::umask(0);
    SingleInstanceGuard guard;
    const GuardResult result = guard.take(root());
    ::umask(old);
    ASSERT_EQ(result, GUARD_TAKEN) << guard.lastError();
    for (const fs::path& folder : {base_ / "varnello", base_ / "varnello" / "pellin"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask drops the file type bits. Both levels are checked because the guard made both.
        EXPECT_EQ(info.st_mode & 0777, 0750U) << folder;
    }
    struct stat file {};
    ASSERT_EQ(::stat(guard.lockPath().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0644U);
    EXPECT_EQ(guard.lockPath(), root() + "pellin.server.lock");
}

// flock locks belong to the open file, so a second guard in the same process meets the first as
// another process would.
TEST_F(SingleInstanceGuardTest, SecondGuardFindsTheLockHeldUntilTheFirstReleasesIt) {
    SingleInstanceGuard first;
    ASSERT_EQ(first.take(root()), GUARD_TAKEN);
    SingleInstanceGuard second;
    EXPECT_EQ(second.take(root()), GUARD_HELD);
    second.close();  // the held path only closes: the first keeps its lock
    SingleInstanceGuard third;
    // Would be GUARD_TAKEN if closing the second guard had dropped the first one's lock. The same
    // object succeeds two lines on, so a guard that met a held lock can try again.
    EXPECT_EQ(third.take(root()), GUARD_HELD);
    first.release();
    EXPECT_EQ(third.take(root()), GUARD_TAKEN);
}

TEST_F(SingleInstanceGuardTest, DestroyingTheHolderReleasesTheLock) {
    {
        // Neither release() nor close() is called, so only the destructor can free the lock.
        SingleInstanceGuard holder;
        ASSERT_EQ(holder.take(root()), GUARD_TAKEN);
    }
    SingleInstanceGuard next;
    EXPECT_EQ(next.take(root()), GUARD_TAKEN);
}

TEST_F(SingleInstanceGuardTest, RefusesUnsafeLockFiles) {
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& root);
    };
    const Case cases[] = {
        {"a symbolic link in place of the lock file",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             // The link dangles on purpose: an open that followed it and created its target would
             // leave "elsewhere" behind, which the loop checks for.
             fs::create_symlink(folder / "elsewhere", folder / "pellin.server.lock");
         }},
        {"a folder in place of the lock file",
         [](const fs::path& folder) { fs::create_directories(folder / "pellin.server.lock"); }},
        {"a root folder writable by everybody",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::all);
         }},
        {"a file in place of the root folder",
         [](const fs::path& folder) {
             // For a root of "varnello/pellin/" two parent_path() calls give "varnello", which is
             // created, and one gives "varnello/pellin", which becomes a file.
             fs::create_directories(folder.parent_path().parent_path());
             std::ofstream(folder.parent_path()).put('x');
         }},
    };
    for (const Case& c : cases) {
        // Each case starts without the folders, or the obstacle of the previous one would decide
        // the result.
        fs::remove_all(base_ / "varnello");
        c.prepare(fs::path(root()));
        SingleInstanceGuard guard;
        EXPECT_EQ(guard.take(root()), GUARD_UNAVAILABLE) << c.name;
        EXPECT_FALSE(guard.lastError().empty()) << c.name;
        EXPECT_FALSE(fs::exists(base_ / "varnello" / "pellin" / "elsewhere")) << c.name;
    }
}

}  // namespace
