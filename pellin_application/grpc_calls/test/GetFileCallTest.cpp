// GetFile against a python3-grpcio client: log and general files with their chunk counts, a
// recording folder archived and checked with python3's zipfile (and gone afterwards), the
// refusals of the reserved files and of names leaving their folder, and too little space.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <pellin_application/grpc_server/AsyncGrpcServerRequest.h>
#include <pellin_application/grpc_server/GRPCServerFileMonitor.h>
#include <pellin_application/grpc_server/PellinServiceCalls.h>

#include "CallsServer.h"
#include "streaming/GetFileCall.h"

namespace {

using GetFileCallTest = CallsServer;
using Lines = std::vector<std::string>;

// Creates the parent folders too, so a test can name a nested path directly. Byte i is i % 253, a
// pattern that sameAsWritten below rebuilds to tell whether a file was touched; size 0 gives an
// empty file.
void writeFile(const std::filesystem::path& file, std::size_t size) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) {
        out.put(static_cast<char>(i % 253));
    }
}

// The sizes sit around the 1048576-byte chunk: exactly one chunk gives 1 with no empty chunk after
// it, an empty file gives 0, and 2097157 bytes give two full chunks and one of 5 bytes, so 3. For
// type 2 the server log comes back whatever name was asked for, and a leading "./" is dropped from
// the name in the answer.
TEST_F(GetFileCallTest, FilesAndTheirChunks) {
    writeFile(root_ / "pellin.server.log", 10);
    writeFile(root_ / "exact.bin", 1048576);
    writeFile(root_ / "empty.bin", 0);
    writeFile(root_ / "big.bin", 1048576 * 2 + 5);
    EXPECT_EQ(run({"get a 2 -", "get a 2 nothing.log", "get a 5 exact.bin", "get a 5 empty.bin", "get a 5 big.bin",
                   "get a 5 ./missing.bin", "get a 0 x.xml", "get - 5 exact.bin"}),
              (Lines{"pellin.server.log,10,1,1,10|0|", "pellin.server.log,10,1,1,10|0|",
                     "exact.bin,1048576,1,1,1048576|0|", "empty.bin,0,0,0,0|0|", "big.bin,2097157,3,3,2097157|0|",
                     "missing.bin,0,0,0,0|5|File missing.bin not found", ",0,0,0,0|3|Unsupported file type",
                     "-|16|Client  doesn't have enough permission for GetFileCall"}));
}

// Covers both the direct names and spellings that lead to the same file, such as "./" or a doubled
// slash, as well as whole folders that hold a reserved file. Names with ".." are refused as
// invalid, even "datasets/..", which would end inside the root folder.
TEST_F(GetFileCallTest, RefusedNames) {
    for (const char* file : {"license/secure.vault", "license/secure.vault.key", "location/sensor_secure.vault",
                             "location/sensor_secure.vault.key", "ptz_camera.key", "user.access.log",
                             "userLogs/user.activity.log", "datasets/rec/ptz_camera.key"}) {
        // All the reserved files exist, so a refusal cannot be mistaken for a file that was not
        // found.
        writeFile(root_ / file, 4);
    }
    const std::string reserved = "7|Can't use system reserved file name: ";
    Lines lines = run({"get a 5 license/secure.vault", "get a 2 ./license//secure.vault.key",
                       "get a 5 location/sensor_secure.vault", "get a 2 location/sensor_secure.vault.key",
                       "get a 5 ptz_camera.key", "get a 4 license", "get a 6 location", "get a 5 user.access.log",
                       "get a 5 ./user.access.log", "get a 5 userLogs/user.activity.log", "get a 5 ..", "get a 2 a/..",
                       "get a 3 ../license", "get a 5 datasets/..", "get a 3 ../ptz_camera.key"});
    // The folder's first reserved file in the file system's order: the vault or its key.
    ASSERT_EQ(lines.size(), 15u);
    // The vault's name is the beginning of its key's name, so this one prefix accepts either. The
    // entry is then replaced by a fixed word, which lets the whole list be compared exactly below.
    EXPECT_EQ(lines[6].rfind(",0,0,0,0|" + reserved + "location/sensor_secure.vault", 0), 0u) << lines[6];
    lines[6] = "location";
    EXPECT_EQ(
        lines,
        (Lines{",0,0,0,0|" + reserved + "license/secure.vault", ",0,0,0,0|" + reserved + "license/secure.vault.key",
               ",0,0,0,0|" + reserved + "location/sensor_secure.vault",
               ",0,0,0,0|" + reserved + "location/sensor_secure.vault.key", ",0,0,0,0|" + reserved + "ptz_camera.key",
               ",0,0,0,0|" + reserved + "license/secure.vault", "location",
               "-|3|Unsupported request. Use USER_ACTIVITY_LOG for the API instead.",
               "-|3|Unsupported request. Use USER_ACTIVITY_LOG for the API instead.",
               "-|3|Unsupported request. Use USER_ACTIVITY_LOG for the API instead.", ",0,0,0,0|3|Invalid file name",
               ",0,0,0,0|3|Invalid file name", ",0,0,0,0|3|Invalid file name", ",0,0,0,0|3|Invalid file name",
               ",0,0,0,0|3|Invalid file name"}));
}

TEST_F(GetFileCallTest, ARecordingFolderIsArchived) {
    // 3145745 bytes, the size the zipfile check expects: three full chunks and 17 bytes more.
    writeFile(root_ / "datasets" / "site" / "day1" / "LidarA.y00", 1048576 * 3 + 17);
    writeFile(root_ / "datasets" / "site" / "day1" / "settings.xml", 50);
    // Lies in a subfolder and must be missing from the archive, which takes only the files
    // directly in the folder.
    writeFile(root_ / "datasets" / "site" / "day1" / "inner" / "skipped.bin", 5);
    writeFile(root_ / "userLogs" / "a.log", 20);
    // Files of the users' own under the archives' names: never written, sent or removed.
    writeFile(root_ / "datasets" / "site_day1.zip", 7);
    writeFile(root_ / "userLogs.zip", 9);
    const std::string out = (base_ / "got.zip").string();
    // The C++ literal holds a single backslash. Both this spelling and the slash used further down
    // must lead to the same folder and to the name site_day1.zip, with the separator turned into
    // an underscore.
    const Lines lines = run({"get a 3 site\\day1 " + out, "get a 4 userLogs", "get a 3 nowhere"});
    ASSERT_EQ(lines.size(), 3u);
    // Only the name and the status are compared, as the test does not fix the compressed size.
    EXPECT_EQ(lines[0].rfind("site_day1.zip,", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("|0|"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("userLogs.zip,", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("nowhere.zip,", 0), 0u) << lines[2];
    const std::string check = "/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                              "assert z.testzip() is None; "
                              "assert sorted(i.filename for i in z.infolist())==['LidarA.y00','settings.xml']; "
                              "assert z.getinfo('LidarA.y00').file_size==3145745\" " +
                              out;
    EXPECT_EQ(std::system(check.c_str()), 0);
    // Rebuilds writeFile's pattern for the given size and compares the whole content, so a
    // replaced, truncated or extended file is noticed.
    const auto sameAsWritten = [](const std::filesystem::path& file, std::size_t size) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string written;
        for (std::size_t i = 0; i < size; ++i) {
            written.push_back(static_cast<char>(i % 253));
        }
        return bytes == written;
    };
    EXPECT_TRUE(sameAsWritten(root_ / "datasets" / "site_day1.zip", 7));
    EXPECT_TRUE(sameAsWritten(root_ / "userLogs.zip", 9));
    // No archive is left beside the folders once sent.
    for (const auto& folder : {root_, root_ / "datasets"}) {
        // The listing does not go into subfolders, so both places are visited: the root, where
        // userLogs lies, and datasets, where the recordings lie.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            EXPECT_EQ(entry.path().filename().string().find(".download-"), std::string::npos) << entry.path();
        }
    }
    // A second download of the same folder, after the first: archived afresh.
    const Lines again = run({"get a 3 site/day1"});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].rfind("site_day1.zip,", 0), 0u) << again[0];
}

TEST_F(GetFileCallTest, AnArchiveBeingBuiltForAnotherDownloadIsRefused) {
    using varnello::pellin::grpc_server::GRPCServerFileMonitor;
    writeFile(root_ / "datasets" / "rec" / "LidarA.y00", 1000);
    writeFile(root_ / "datasets" / "rec.zip", 10);  // another download's archive, reserved by it
    GRPCServerFileMonitor& monitor = GRPCServerFileMonitor::getInstance();
    // An owner id for the lock that stands for the other download; the same value has to be given
    // again to unlock.
    const std::uint64_t other = 0xFFFFFFFFFFFFull;
    ASSERT_TRUE(monitor.tryLockFile(3, "rec.zip", other));
    // The refusal comes from the lock and not from the existing rec.zip: that file is still there
    // when the same request succeeds after the unlock.
    EXPECT_EQ(run({"get a 3 rec"}), Lines{"rec.zip,0,0,0,0|10|Failed to create zip file for YRec rec"});
    EXPECT_TRUE(std::filesystem::exists(root_ / "datasets" / "rec.zip"));  // the other one's stays
    monitor.unlockFile(3, "rec.zip", other);
    const Lines after = run({"get a 3 rec"});
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].find("|0|"), std::string::npos) << after[0];
}

TEST_F(GetFileCallTest, TooLittleSpaceForTheArchive) {
    using namespace varnello::pellin::grpc_server;
    writeFile(root_ / "datasets" / "rec" / "LidarA.y00", 1000);
    // A server whose downloads see a volume with less free space than twice the folder.
    ServerParts parts;
    // The factory is replaced before the parts are moved into the server below. The replacement
    // keeps the row's permission and differs in the free space it reports: 1999 bytes, one less
    // than twice the 1000-byte folder.
    ASSERT_TRUE(replaceCallFactory(parts.calls, "GetFile", [](GrpcAsyncServer& server, const CallRow& row) {
        return std::make_unique<streaming::GetFileCall>(&server, row.permission, 1024,
                                                        [](const std::string&) -> std::uintmax_t { return 1999; });
    }));
    GrpcAsyncServer small(manager_, true, "127.0.0.1", 0, std::move(parts));
    ASSERT_TRUE(small.run());
    // run() connects to port_, so from here on the scenario reaches this second server. The
    // fixture's own server keeps running on its old port until TearDown.
    port_ = small.listeningPort();
    EXPECT_EQ(run({"get a 3 rec", "get a 4 datasets/rec"}),
              (Lines{"rec.zip,0,0,0,0|10|Failed to create zip file for YRec rec",
                     "-|10|Failed to create zip file for datasets/rec"}));
    small.shutdown();
    // A refused download must not leave a partial archive behind under the recording's name.
    EXPECT_FALSE(std::filesystem::exists(root_ / "datasets" / "rec.zip"));
}

}  // namespace
