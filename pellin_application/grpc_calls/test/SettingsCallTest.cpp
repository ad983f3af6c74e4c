// The Settings call against a python3-grpcio client: the real server replaying a copy of the
// sample recording whose settings name the test's template; gets in XML and JSON, a set that the
// rebuilt pipeline and the settings file then show, and the refusals.

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "CallsServer.h"
#include "TemplateFile.h"
#include "testing/TreePath.h"

namespace {

using Lines = std::vector<std::string>;

const char CALL_TEMPLATE[] = "<Settings><ClusterPipeline><CCClusterer><cellSize><min>0.1</min><max>5</max>"
                             "<type>double</type></cellSize></CCClusterer></ClusterPipeline></Settings>";

class SettingsCallTest : public CallsServer {
protected:
    /// Replays a copy of the sample recording whose settings name the template.
    void startReplay() {
        const std::filesystem::path folder = root_ / "datasets" / "rec";
        std::filesystem::copy(varnello::test_support::treePath(VARNELLO_SAMPLE_DIR "/recording"), folder);
        settingsFile_ = (folder / "settings.xml").string();
        std::ifstream in(settingsFile_);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text.replace(text.find("<Sensors>"), 0,
                     "<Version>2.1</Version><CustomerAlgoSettings>" + template_.path() + "</CustomerAlgoSettings>");
        // Current, so that the start-up upgrade leaves the file as it is.
        std::ofstream(settingsFile_) << text;
        ASSERT_TRUE(manager_->initializePlaybackModeWithDefaults(settingsFile_, folder.string(), false, true));
        ASSERT_TRUE(manager_->start(true));
    }
    std::string fileText() const {
        std::ifstream in(settingsFile_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    TemplateFile template_{"settings_call", CALL_TEMPLATE};
    std::string settingsFile_;
};

const char GET_XML[] = "settings owner 2 1 <Settings><ClusterPipeline/></Settings>";
const char GET_JSON[] = R"(settings owner 2 2 {"Settings":{"ClusterPipeline":{"CCClusterer":{"cellSize":""}}}})";

TEST_F(SettingsCallTest, GetAndSetWhileReplaying) {
    EXPECT_EQ(run({"open_until o owner", GET_XML}),
              (Lines{"o granted", "9|PipelineManager is stopped. Make sure to start play before sending Settings "
                                  "requests||"}));
    startReplay();
    const Lines lines =
        run({"settings owner 2 1 <Settings><ClusterPipeline/></Settings>", "open_until o owner", GET_XML, GET_JSON,
             "settings owner 1 1 <Settings><ClusterPipeline><CCClusterer><cellSize>0.7</cellSize>"
             "</CCClusterer></ClusterPipeline></Settings>",
             GET_JSON,
             "settings owner 1 2 {\"Settings\":{\"ClusterPipeline\":{\"CCClusterer\":{\"cellSize\":"
             "\"9\"}}}}",
             "settings owner 1 2 {\"Other\":1}", "settings owner 1 0 <Settings/>",
             "settings owner 0 1 <Settings><a>1</a></Settings>", "settings owner 2 1",
             "settings owner 1 1 <Settings><ClusterPipeline><CCClusterer><cellSize>0.2"});
    ASSERT_EQ(lines.size(), 12u) << lines.back();
    EXPECT_EQ(lines[0], "16|Client owner doesn't have enough permission for SettingsCall||");
    EXPECT_EQ(lines[2], "0||2,1,-|<?xml version=\"1.0\" encoding=\"utf-8\"?>\\n<Settings>\\n    <ClusterPipeline>\\n"
                        "        <CCClusterer>\\n            <cellSize>\\n                <value>0.5</value>\\n"
                        "                <min>0.1</min>\\n                <max>5</max>\\n"
                        "                <type>double</type>\\n                <text/>\\n            </cellSize>\\n"
                        "        </CCClusterer>\\n    </ClusterPipeline>\\n</Settings>\\n");
    EXPECT_EQ(lines[3], "0||2,2,-|{\"Settings\":{\"ClusterPipeline\":{\"CCClusterer\":{\"cellSize\":{\"value\":\"0.5\","
                        "\"min\":\"0.1\",\"max\":\"5\",\"type\":\"double\",\"text\":\"\"}}}}}\\n");
    EXPECT_EQ(lines[4], "0||0,0,true|");
    EXPECT_NE(lines[5].find("\"value\":\"0.7\""), std::string::npos) << lines[5];
    EXPECT_EQ(lines[6], "10|Invalid Message Schema. Invalid parameter: ClusterPipeline.CCClusterer.cellSize Value: 9 "
                        "Range(min/max): 0.1/5||");
    EXPECT_EQ(lines[7], "10|Invalid Message Schema. ||");
    EXPECT_EQ(lines[8], "10|Invalid Message Schema. Unsupported Settings stream format||");
    EXPECT_EQ(lines[9], "10|Invalid Message Schema. Unsupported Settings Command||");
    EXPECT_EQ(lines[10], "10|XML Parsing or Validation Failed. Empty settings document||");
    EXPECT_EQ(lines[11], "10|XML Parsing or Validation Failed. Incomplete settings document||");  // and kept 0.7
    EXPECT_TRUE(manager_->isRunning());
    EXPECT_TRUE(std::regex_search(fileText(), std::regex("<cellSize>0.7</cellSize>"))) << fileText();

    // A read-only settings file: refused, and the file stays as it was.
    std::filesystem::permissions(settingsFile_, std::filesystem::perms::owner_read);
    EXPECT_EQ(run({"open_until o owner", "settings owner 1 1 <Settings><ClusterPipeline><CCClusterer><cellSize>0.9"
                                         "</cellSize></CCClusterer></ClusterPipeline></Settings>"}),
              (Lines{"o granted", "10|Request Handling Failed. Settings file permission error.||"}));
    EXPECT_TRUE(std::regex_search(fileText(), std::regex("<cellSize>0.7</cellSize>")));
    manager_->stop(true);
}

// Sets (each rebuilding the replaying pipeline), uploads and downloads from three clients at once,
// while the replay runs: every answer is the one it gets alone, and the last set is the one kept.
// (Run under ThreadSanitizer, this is the transfer and settings calls' concurrency check.)
TEST_F(SettingsCallTest, SetsUploadsAndDownloadsAtOnceDuringAReplay) {
    startReplay();
    std::ofstream(root_ / "notes.txt") << "abcdef";
    const auto set = [](const std::string& size) {
        return "settings owner 1 1 <Settings><ClusterPipeline><CCClusterer><cellSize>" + size +
               "</cellSize></CCClusterer></ClusterPipeline></Settings>";
    };
    auto owner = std::async(std::launch::async, [&] {
        return run({"open_until o owner", set("0.6"), set("0.7"), set("0.8"), "signal " + (base_ / "sets").string(),
                    "await " + (base_ / "transfers").string()},
                   "sets.txt");
    });
    auto uploads = std::async(std::launch::async, [&] {
        Lines lines;
        for (int i = 0; i < 4; ++i) {
            const Lines one = run({"put owner 5 upload" + std::to_string(i) + ".txt 2 0:ab 1:cd"}, "uploads.txt");
            lines.insert(lines.end(), one.begin(), one.end());
        }
        return lines;
    });
    const Lines downloads =
        run({"get any 5 notes.txt", "get any 2 -", "get any 5 notes.txt", "get any 5 notes.txt"}, "downloads.txt");
    const Lines uploaded = uploads.get();
    std::ofstream(base_ / "transfers").close();
    const Lines sets = owner.get();
    ASSERT_EQ(sets.size(), 6u) << (sets.empty() ? "" : sets.back());
    EXPECT_EQ(sets[0], "o granted");
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(sets[i], "0||0,0,true|") << i;
    }
    // An upload before the configure mode was granted is refused as a whole; every other passes.
    ASSERT_EQ(uploaded.size(), 4u);
    for (const std::string& line : uploaded) {
        EXPECT_TRUE(line == "0,1,2|0|" || line.find("|16|") != std::string::npos) << line;
    }
    EXPECT_EQ(uploaded.back(), "0,1,2|0|");
    ASSERT_EQ(downloads.size(), 4u);
    EXPECT_EQ(downloads[0], "notes.txt,6,1,1,6|0|");
    EXPECT_EQ(downloads[1].rfind("pellin.server.log,", 0), 0u) << downloads[1];
    EXPECT_EQ(downloads[3], downloads[0]);
    EXPECT_TRUE(manager_->isRunning());
    EXPECT_TRUE(std::regex_search(fileText(), std::regex("<cellSize>0.8</cellSize>"))) << fileText();
    manager_->stop(true);
}

}  // namespace
