// The step-by-step archive: one buffer per step, a file per entry named by its file name, an
// archive that python3's zipfile and unzip accept with every file's bytes.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "streaming/DataBufferZip.h"

namespace {

using varnello::pellin::grpc_server::streaming::DataBufferZip;
namespace fs = std::filesystem;

// Each test gets a fresh folder with three source files under rec; the archives and the check
// script go beside rec, so they never mix with the sources.
class DataBufferZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "rec");
        // Two and a half buffers, 2621440 bytes with the buffer of 1048576, so the last read of
        // this file is a partial one. The empty file and the 100-byte one cover the sizes below
        // one buffer.
        write("a.y00", DataBufferZip::BUFFER_SIZE * 2 + DataBufferZip::BUFFER_SIZE / 2);
        write("b.i00", 0);
        write("c.xml", 100);
    }
    void TearDown() override { fs::remove_all(folder_); }
    void write(const std::string& name, std::size_t size) {
        std::ofstream out(folder_ / "rec" / name, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i) {
            // The byte depends on the position and on the first letter of the name. The pattern
            // repeats every 251 bytes, which does not divide the buffer size, so swapped buffers
            // or files would change the content.
            out.put(static_cast<char>((i * 7 + name[0]) % 251));
        }
    }
    /// What python3's zipfile says of the archive: the entries' names and sizes, and testzip.
    int checkWithZipfile(const std::string& archive) const {
        // A failed assertion ends python3 with a non-zero status, which is what the caller
        // compares with 0. The names must be bare, without the rec folder, and the last line
        // compares every entry with its source byte for byte.
        const std::string script = "import sys,zipfile\n"
                                   "z=zipfile.ZipFile(sys.argv[1])\n"
                                   "assert z.testzip() is None\n"
                                   "names=sorted((i.filename,i.file_size) for i in z.infolist())\n"
                                   "assert names==[('a.y00',2621440),('b.i00',0),('c.xml',100)],names\n"
                                   "import pathlib\n"
                                   "for n,_ in names: assert z.read(n)==pathlib.Path(sys.argv[2],n).read_bytes()\n";
        const fs::path file = folder_ / "check.py";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before python3 reads it.
        std::ofstream(file) << script;
        return std::system(
            ("/usr/bin/python3 " + file.string() + " " + archive + " " + (folder_ / "rec").string()).c_str());
    }

    fs::path folder_ = fs::temp_directory_path() / ("data_buffer_zip_" + std::to_string(::getpid()));
};

TEST_F(DataBufferZipTest, OneBufferPerStepAndAValidArchive) {
    const std::string archive = (folder_ / "rec.zip").string();
    std::ofstream(archive) << "an old archive is replaced";
    DataBufferZip zip(archive);
    // With nothing queued, either answer of finished() is accepted; if it is true, a further step
    // must report false.
    EXPECT_FALSE(zip.finished() && zip.compress_one_buffer());
    for (const char* name : {"a.y00", "b.i00", "c.xml"}) {
        zip.push_file_path((folder_ / "rec" / name).string());
    }
    int steps = 0;
    while (!zip.finished()) {
        ASSERT_TRUE(zip.compress_one_buffer());
        ++steps;
        // Ends the loop with a failure should finished() never become true.
        ASSERT_LT(steps, 10);
    }
    EXPECT_EQ(steps, 5);  // three buffers, then one step for each small file
    EXPECT_FALSE(zip.compress_one_buffer());
    // The archive is closed before it is read: a zip's directory of entries stands at its end, and
    // readers look for it there.
    zip.zipFileClose();
    EXPECT_EQ(zip.zipFilePath(), archive);
    EXPECT_EQ(checkWithZipfile(archive), 0);
    EXPECT_EQ(std::system(("unzip -tq " + archive + " > /dev/null").c_str()), 0);
}

TEST_F(DataBufferZipTest, AllBuffersAndFailures) {
    DataBufferZip empty((folder_ / "empty.zip").string());
    EXPECT_FALSE(empty.compress_all_buffers());  // nothing to add
    DataBufferZip zip((folder_ / "all.zip").string());
    for (const char* name : {"a.y00", "b.i00", "c.xml"}) {
        zip.push_file_path((folder_ / "rec" / name).string());
    }
    EXPECT_TRUE(zip.compress_all_buffers());
    zip.zipFileClose();
    EXPECT_EQ(checkWithZipfile((folder_ / "all.zip").string()), 0);

    // A source file that does not exist makes the run fail, even though the archive's own folder
    // is there.
    DataBufferZip missing((folder_ / "missing.zip").string());
    missing.push_file_path((folder_ / "rec" / "gone").string());
    EXPECT_FALSE(missing.compress_all_buffers());
    // The archive's parent folders do not exist. Construction and queuing go through without a
    // check here, and the failure is expected from the first step.
    DataBufferZip nowhere((folder_ / "no" / "such" / "x.zip").string());
    nowhere.push_file_path((folder_ / "rec" / "c.xml").string());
    EXPECT_FALSE(nowhere.compress_one_buffer());
}

}  // namespace
