// SwitchToConfigMode against python3-grpcio clients: one owner at a time, its configure-only
// calls, release on cancellation, the refusal of a caller without a client id.

#include <filesystem>
#include <string>
#include <vector>

#include <message_board/CyberSecurityContract.h>

#include "CallsServer.h"
#include "testing/TreePath.h"

namespace {

using ConfigModeCallTest = CallsServer;
using Lines = std::vector<std::string>;

// A configure-only call whose answer shows that the frame admitted the caller: stopped, it is
// refused with the not-running text only after the permission passed.
const char OWNER_CALL[] = "call GetRecordingStatus a {}";
const char ADMITTED[] = "14|Server side pipeline is not running.  Please start play first.|";

TEST_F(ConfigModeCallTest, OneClientOwnsTheModeUntilItCancels) {
    EXPECT_EQ(run({"open a1 a", "open b1 b", OWNER_CALL, "call GetRecordingStatus b {}", "close a1", "open_until b2 b",
                   "call GetRecordingStatus a {}"}),
              (Lines{"a1 granted", "b1 6|Another client is already in Configure mode", ADMITTED,
                     "16|Client b doesn't have enough permission for GetRecordingStatusCall|", "a1 closed",
                     "b2 granted", "16|Client a doesn't have enough permission for GetRecordingStatusCall|"}));
    EXPECT_EQ(server_->grpcServer().getConfigModeClientUuid(), "");  // the scenario's end cancelled b2
}

TEST_F(ConfigModeCallTest, EveryStreamOfTheOwnerIsGrantedAndEachHoldsTheMode) {
    EXPECT_EQ(run({"open a1 a", "open a2 a", "close a1", OWNER_CALL, "close a2", "open_until b1 b"}),
              (Lines{"a1 granted", "a2 granted", "a1 closed", ADMITTED, "a2 closed", "b1 granted"}));
}

// Streams of the owner and of another client open and end while play calls run on another
// family's thread (the ThreadSanitizer run of this test is the one that matters).
TEST_F(ConfigModeCallTest, StreamsComeAndGoDuringPlayCalls) {
    std::filesystem::copy(varnello::test_support::treePath(VARNELLO_SAMPLE_DIR "/recording"),
                          root_ / "datasets" / "sample", std::filesystem::copy_options::recursive);
    const std::string start = "call StartPlay a {\"mode\":\"PLAYBACK\",\"yrec_name\":\"sample\"}";
    EXPECT_EQ(run({"open a1 a", "churn own a", "churn other b", start, "call Playback a {\"cmd\":\"PAUSE\"}",
                   "call Playback a {\"cmd\":\"RESUME\"}", "call GetRecordingStatus a {}", "call StopPlay a {}",
                   "stop own", "stop other", "call GetRecordingStatus a {}", "close a1", "open_until b1 b"}),
              (Lines{"a1 granted", "own churning", "other churning", "0||{\"result\":true}", "0||{\"result\":true}",
                     "0||{\"result\":true}", "0||{}", "0||{\"result\":true}", "own stopped one or more",
                     "other stopped one or more", ADMITTED, "a1 closed", "b1 granted"}));
}

// A stream of the owner that the frame refuses (secured mode, an address not allowed) took no
// grant, so its end must leave the owner's mode alone. The owner holds the mode without a stream
// of its own: a stream of its would be refused too at its next step while the address is not
// allowed, and its end would give the grant up as it should.
TEST_F(ConfigModeCallTest, AStreamRefusedByTheFrameReleasesNothing) {
    auto& contract = varnello::messaging::CyberSecurityContract::instance();
    contract.updateSecureMode(1);
    ASSERT_TRUE(server_->grpcServer().setConfigModeClientUuid("a"));
    const Lines refused = run({"open a2 a"});
    const std::string ownerAfterRefusal = server_->grpcServer().getConfigModeClientUuid();
    contract.updateIpAllPortsAllowed("127.0.0.1", true);
    const Lines admitted = run({OWNER_CALL});
    contract.updateIpAllPortsAllowed("127.0.0.1", false);
    contract.updateSecureMode(0);
    EXPECT_EQ(refused, Lines{"a2 16|Client a doesn't have enough permission for SwitchConfigModeCall"});
    EXPECT_EQ(ownerAfterRefusal, "a");
    EXPECT_EQ(admitted, Lines{ADMITTED});
}

TEST_F(ConfigModeCallTest, ACallerWithoutClientIdIsRefused) {
    EXPECT_EQ(run({"open n -", "open a1 a"}),
              (Lines{"n 16|Client  doesn't have enough permission for SwitchConfigModeCall", "a1 granted"}));
}

}  // namespace
