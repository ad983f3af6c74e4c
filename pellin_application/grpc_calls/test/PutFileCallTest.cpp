// PutFile against a python3-grpcio client: the answers of an upload, its refusals, the second
// upload of one target, and cut or failed uploads leaving no target.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <pellin_application/grpc_server/PellinServiceCalls.h>

#include "CallsServer.h"
#include "streaming/PutFileCall.h"

namespace {

using PutFileCallTest = CallsServer;
using Lines = std::vector<std::string>;

// Runs scripted uploads from a client and checks both the answers and what is left on disk. A
// script line gives the client, a type number, the target name, the chunk count and the chunks as
// index:data; its answer joins the numbers sent back, the status and the message with "|". One
// test covers many uploads on the fixture's server, one swaps in a server short of disk space, and
// one checks that an old target survives and that a missing folder is made. Uploads with count 0
// settle late, so their files are checked only after a wait.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(PutFileCallTest, UploadsAndRefusals) {
    std::ofstream(root_ / "pellin.server.lock") << "lock";
    // Folders in a name are dropped: dir/notes.txt lands as notes.txt, so dir/twice.txt collides
    // with the held twice.txt. The lines depend on their order, since the hold must come before
    // the two refused uploads and "finish first" after them. The numbers sent back count messages,
    // not chunk indexes: cut.txt sends chunks 0 and 2 and still reads 0,1,2.
    expectAnswers({
        {"put owner 5 dir/notes.txt 3 0:ab 1:cd 2:ef", "0,1,2,3|0|"},
        {"put owner 0 C:\\tool\\calib.xml 0 0:<a/>", "0,1|0|"},
        {"put owner 0 calib.json 1 0:x", "0|3|Invalid file name"},
        {"put owner 1 site.xml 1 0:x", "0|3|Invalid file name"},
        {"put owner 2 pellin.server.log 1 0:x", "0|3|Unsupported file type"},
        {"put owner 5 pellin.server.lock 1 0:x", "0|14|File pellin.server.lock is occupied by another thread"},
        {"put owner 5 other.log 1 0:x", "0|14|File other.log is occupied by another thread"},
        {"put owner 5 ptz_camera.key 1 0:x", "0|7|Can't use system reserved file name: ptz_camera.key"},
        {"put owner 5 license/secure.vault 1 0:x", "0|7|Can't use system reserved file name: license/secure.vault"},
        {"put owner 5 ../escape.bin 1 0:x", "0|3|Invalid file name"},
        {"put owner 5 pellin.server.status.xml 1 0:x",
         "0|14|File pellin.server.status.xml is occupied by another thread"},
        {"put owner 5 cut.txt 3 0:ab 2:ef", "0,1,2|13|Inconsistent chunk index"},
        {"put owner 5 open.txt 0 0:ab 1:cd cancel", "0,1,2|cancelled|"},
        {"put owner 5 closed.txt 0 0:ab 1:cd", "0,1,2|0|"},
        {"put owner 5 empty.txt 2 0:ab 1:cd 2:ef", "0,1,2|0|ended"},
        {"put owner 5 twice.txt 2 0:ab hold first", "0,1|held|"},
        {"put owner 5 twice.txt 1 0:x", "0|14|File twice.txt is occupied by another thread"},
        {"put owner 5 dir/twice.txt 1 0:x", "0|14|File twice.txt is occupied by another thread"},
        {"finish first", "first|0|"},
    });
    EXPECT_EQ(contents(root_ / "notes.txt"), "abcdef");
    EXPECT_EQ(contents(root_ / "pellin.server.lock"), "lock");
    EXPECT_FALSE(std::filesystem::exists(root_ / "cut.txt"));  // a failed upload leaves no target
    EXPECT_FALSE(std::filesystem::exists(root_ / "ptz_camera.key"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "secure.vault"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "escape.bin"));
    EXPECT_FALSE(std::filesystem::exists(base_ / "varnello" / "escape.bin"));
    // Uploads without a count are decided when their calls are recycled (about 2 s): a bounded
    // wait until no temporary file is left.
    const auto temporaries = [this] {
        // Looks only at entries directly in root_, not in its subfolders.
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root_)) {
            count += entry.path().filename().string().find(".upload-") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    // At most 1000 waits of 10 ms, so about 10 s against the 2 s expected; the loop ends early
    // once the count is 0, and the check after it reports a timeout.
    for (int i = 0; i < 1000 && temporaries() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(temporaries(), 0);
    EXPECT_EQ(contents(root_ / "closed.txt"), "abcd");
    EXPECT_EQ(contents(root_ / "location" / "pellin.calib.temp.xml"), "<a/>");
    EXPECT_FALSE(std::filesystem::exists(root_ / "twice.txt"));  // closed before its count
    EXPECT_FALSE(std::filesystem::exists(root_ / "open.txt"));
    // The permission refusal comes before the first answer, hence nothing in front of the first
    // "|", unlike the refusals above that start with 0.
    EXPECT_EQ(run({"put owner 5 x.txt 1 0:x"}),
              Lines{"|16|Client owner doesn't have enough permission for PutFileCall"});
}

TEST_F(PutFileCallTest, AChunkThatCannotBeStoredEndsTheUploadWithItsStatus) {
    using namespace varnello::pellin::grpc_server;
    // A server whose uploads see room for the first chunk only. A chunk is answered before it is
    // stored: the store's failure must still end the call with its status and leave the old
    // target as it was.
    const std::string old("old\0bytes\n", 10);
    std::ofstream(root_ / "full.txt", std::ios::binary) << old;
    ServerParts parts;
    ASSERT_TRUE(replaceCallFactory(parts.calls, "PutFile", [](GrpcAsyncServer& server, const CallRow& row) {
        // The counter is shared because the lambda must be copyable and an atomic is not; each
        // call made by the factory starts again at 0.
        auto asked = std::make_shared<std::atomic<int>>(0);
        return std::make_unique<streaming::PutFileCall>(&server, row.permission, [asked](const std::string&) {
            // The first question gets the minimum plus 2 bytes, just enough for "ab"; later ones
            // get the bare minimum, so "cd" no longer fits.
            return streaming::MIN_FREE_BYTES + (asked->fetch_add(1) == 0 ? 2 : 0);
        });
    }));
    GrpcAsyncServer small(manager_, true, "127.0.0.1", 0, std::move(parts));
    ASSERT_TRUE(small.run());
    ASSERT_TRUE(small.setConfigModeClientUuid("owner"));
    // Port 0 lets the system choose, so the real port is known only after run(); storing it in
    // port_ points the client at this server.
    port_ = small.listeningPort();
    // Answer 2 acknowledges "cd" before its store fails; the third chunk gets no answer.
    EXPECT_EQ(run({"put owner 5 full.txt 3 0:ab 1:cd 2:ef"}), Lines{"0,1,2|8|Low disk space"});
    small.shutdown();
    EXPECT_EQ(contents(root_ / "full.txt"), old);
}

TEST_F(PutFileCallTest, AFailedUploadKeepsTheOldFileAndAFreshRootTakesACalibration) {
    namespace fs = std::filesystem;
    const std::string old("kept\r\n\0bytes", 12);
    std::ofstream(root_ / "keep.txt", std::ios::binary) << old;
    // A new installation: no location folder yet.
    fs::remove_all(root_ / "location");
    // Mode 0750 differs from the 0755 that a plain creation gives under the common umask 022, so
    // the last check shows that the new folder takes its mode from root_.
    const fs::perms modes = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    fs::permissions(root_, modes);
    expectAnswers({
        {"put owner 5 keep.txt 3 0:ab 2:ef", "0,1,2|13|Inconsistent chunk index"},
        {"put owner 5 keep.txt 0 0:ab 1:cd cancel", "0,1,2|cancelled|"},
        {"put owner 0 calib.xml 1 0:<a/>", "0,1|0|"},
    });
    EXPECT_EQ(contents(root_ / "keep.txt"), old);
    EXPECT_EQ(contents(root_ / "location" / "pellin.calib.temp.xml"), "<a/>");
    EXPECT_EQ(fs::status(root_ / "location").permissions(), modes);
}

}  // namespace
