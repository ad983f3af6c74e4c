// The play and recording calls against python3-grpcio clients, as a table of requests in order
// (each answer depends on the state the ones before left): the refusals while stopped, StartPlay's
// path checks and a playback replaced by the next, the recording parameters with relative,
// escaping and absolute paths, and the recording switch in playback.

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "CallsServer.h"
#include "testing/TreePath.h"

namespace {

namespace fs = std::filesystem;

// Each entry put under datasets draws a different answer from StartPlay: sample holds a
// settings.xml and starts, nosettings is a directory without one, and afile exists but is no
// directory, so it is refused as a path.
class PlayCallTest : public CallsServer {
protected:
    void SetUp() override {
        CallsServer::SetUp();
        // The copy creates sample itself but no missing parent, so the base SetUp must have made
        // datasets by now.
        fs::copy(varnello::test_support::treePath(VARNELLO_SAMPLE_DIR "/recording"), root_ / "datasets" / "sample",
                 fs::copy_options::recursive);
        fs::create_directories(root_ / "datasets" / "nosettings");
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // the first request.
        std::ofstream(root_ / "datasets" / "afile") << "x";
    }
};

// An answer reads as status code, message and JSON reply with bars between; a refusal has nothing
// after the last bar. 14 is gRPC's UNAVAILABLE.
const std::string NOT_RUNNING = "14|Server side pipeline is not running.  Please start play first.|";

TEST_F(PlayCallTest, StartStopAndRecordingInTurn) {
    // Outside datasets and not created here, so finding the directory at the end shows that the
    // accepted request made it.
    const std::string absolute = (base_ / "elsewhere").string();
    // Refused starts leave the pipeline stopped, so the first sample start still begins from
    // there. From datasets, ../.. and sample/../../.. both lead to the parent of root_; the second
    // shows that beginning with a real recording does not help. A LIVE start fails with 10 while
    // stopped but with 6 during playback, so its two rows cannot trade places. Reading the
    // parameters after each accepted change shows path and compression level replaced together, 3
    // then 1.
    expectAnswers({
        {"call StopPlay owner {}",
         "14|Server side pipeline is not running. \\nUnable to stop play before starting to play.|"},
        {"call GetRecordingStatus owner {}", NOT_RUNNING},
        {"call SetRecordingParams owner {\"record_path\":\"r\"}", NOT_RUNNING},
        {"call GetRecordingParams owner {}", NOT_RUNNING},
        {"call ResetTrack owner {}", NOT_RUNNING},
        {"call StartPlay owner {\"mode\":\"LIVE\"}", "10|Error: The specified settings file does not exist.|"},
        {"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"../..\"}", "5|Invalid Yrec path|"},
        {"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"sample/../../..\"}", "5|Invalid Yrec path|"},
        {"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"" + (root_ / "datasets" / "sample").string() +
             "\"}",
         "5|Invalid Yrec path|"},
        {"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"\"}", "5|Invalid Yrec path|"},
        {"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"afile\"}", "5|Invalid Yrec path|"},
        {"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"nosettings\"}",
         "5|Could not find settings file of the Yrec:nosettings|"},
        {"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"sample\"}", "0||{\"result\":true}"},
        {"call StartPlay owner {\"mode\":\"LIVE\"}", "6|Playbackis running and cannot start another play.|"},
        {"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"sample\"}", "0||{\"result\":true}"},
        {"call GetRecordingStatus owner {}", "0||{}"},
        {"call SetRecordingParams owner {\"record_path\":\"rec1\",\"compression_level\":3}", "0||{}"},
        {"call GetRecordingParams owner {}", "0||{\"compressionLevel\":3,\"recordPath\":\"rec1\"}"},
        {"call SetRecordingParams owner {\"record_path\":\"../escape\"}", "14|Invalid record path: ../escape|"},
        {"call SetRecordingParams owner {\"record_path\":\"\"}", "14|Invalid record path: |"},
        {"call SetRecordingParams owner {\"record_path\":\"" + absolute + "\",\"compression_level\":1}", "0||{}"},
        {"call GetRecordingParams owner {}", "0||{\"compressionLevel\":1,\"recordPath\":\"" + absolute + "\"}"},
        {"call SetRecordingStatus owner {\"status\":\"START\"}", "1|Cannot record in playback mode.|"},
        {"call ResetTrack owner {}", "0||{\"result\":true}"},
        {"call StartPlay other {\"mode\":\"LIVE\"}",
         "16|Client other doesn't have enough permission for StartPlayCall|"},
        {"call StopPlay owner {}", "0||{\"result\":true}"},
        {"call GetRecordingStatus owner {}", NOT_RUNNING},
    });
    EXPECT_TRUE(fs::is_directory(root_ / "datasets" / "rec1"));
    EXPECT_TRUE(fs::is_directory(absolute));
    // This is root_/escape, where the refused ../escape would have landed; a refusal must leave no
    // directory behind.
    EXPECT_FALSE(fs::exists(root_ / "datasets" / ".." / "escape"));
}

}  // namespace
