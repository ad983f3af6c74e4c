// SwitchToConfigMode against python3-grpcio clients: one owner at a time, its configure-only
// calls, release on cancellation, the refusal of a caller without a client id.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

/// Waits (bounded) until the file exists.
bool appears(const std::filesystem::path& file) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(file);
}

// A stream of the owner that the frame refuses (secured mode, an address not allowed) took no
// grant, so its end must leave the owner's mode alone.
TEST_F(ConfigModeCallTest, AStreamRefusedByTheFrameReleasesNothing) {
    auto& contract = varnello::messaging::CyberSecurityContract::instance();
    contract.updateSecureMode(1);
    contract.updateIpAllPortsAllowed("127.0.0.1", true);
    const std::filesystem::path held = base_ / "held", refusing = base_ / "refusing", refused = base_ / "refused",
                                back = base_ / "back";
    std::string ownerAfterRefusal = "not seen";
    std::thread toggle([&] {
        if (appears(held)) {
            contract.updateIpAllPortsAllowed("127.0.0.1", false);
            std::ofstream(refusing.string()).close();
            if (appears(refused)) {
                ownerAfterRefusal = server_->grpcServer().getConfigModeClientUuid();
            }
        }
        contract.updateIpAllPortsAllowed("127.0.0.1", true);
        std::ofstream(back.string()).close();
    });
    const Lines lines = run({"open a1 a", "signal " + held.string(), "await " + refusing.string(), "open a2 a",
                             "signal " + refused.string(), "await " + back.string(), OWNER_CALL});
    toggle.join();
    contract.updateIpAllPortsAllowed("127.0.0.1", false);
    contract.updateSecureMode(0);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[3], "a2 16|Client a doesn't have enough permission for SwitchConfigModeCall");
    EXPECT_EQ(lines[6], ADMITTED);
    EXPECT_EQ(ownerAfterRefusal, "a");
}

TEST_F(ConfigModeCallTest, ACallerWithoutClientIdIsRefused) {
    EXPECT_EQ(run({"open n -", "open a1 a"}),
              (Lines{"n 16|Client  doesn't have enough permission for SwitchConfigModeCall", "a1 granted"}));
}

}  // namespace
