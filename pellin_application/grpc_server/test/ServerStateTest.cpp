/*
 * Checks how the server state is written to an XML file and read back, either for a report or to
 * restore a pipeline. Free functions turn a record into text and back; ServerStateFile adds the
 * handling on disk, and FakePipeline supplies the current values and counts what a restore asks
 * for. LIVE_RUNNING ties the two directions together, as expected output of the writer and as
 * input of the restore tests. The fixture gives each test an empty folder and a low log level,
 * since several outcomes are told apart by their log text.
 */
#include <pellin_application/grpc_server/ServerState.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace varnello::pellin::grpc_server;

// A pipeline that answers with fixed values and records what the restore asks of it.
struct FakePipeline : ServerStatePipeline {
    // What current() returns, and so what an update writes. The two ports below are answered
    // separately, which lets a test give the file one port and the live pipeline another.
    ServerStateRecord now;
    int configurationPort = 17176;
    int monitorPort = -1;
    bool initializeResult = true;
    int initializeCalls = 0;
    int startCalls = 0;
    // A copy of the record given to the latest initialize call, for comparison after the restore.
    ServerStateRecord initializedWith;

    ServerStateRecord current() override { return now; }
    int configurationClientPort() override { return configurationPort; }
    int monitorClientPort() override { return monitorPort; }
    bool initialize(const ServerStateRecord& restored) override {
        ++initializeCalls;
        initializedWith = restored;
        return initializeResult;
    }
    bool start() override {
        ++startCalls;
        return true;
    }
};

std::string readFile(const fs::path& path) {
    // Binary mode leaves line ends as they are, so the content can be compared byte for byte.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Replaces earlier content; the temporary stream is closed when the statement ends, so the next
// reader gets the full text.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ServerStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Some of the expected messages are at debug level, so the default level has to let them
        // through.
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
        folder_ = fs::temp_directory_path() / ("server_state_test_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        path_ = (folder_ / "pellin.server.status.xml").string();
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
    std::string path_;
    FakePipeline pipeline_;
};

// A live state that is capturing, in full. The restore cases derive their variants by searching
// for pieces of this text, so a change here has to be followed there.
const char* const LIVE_RUNNING = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                 "<state>\n"
                                 "  <mode>0</mode>\n"
                                 "  <settings_file>/data/site/settings.xml</settings_file>\n"
                                 "  <replay_path/>\n"
                                 "  <record_path>/data/rec</record_path>\n"
                                 "  <start_time>0</start_time>\n"
                                 "  <replay_factor>1</replay_factor>\n"
                                 "  <start_paused>false</start_paused>\n"
                                 "  <compression_level>3</compression_level>\n"
                                 "  <track_csv_file/>\n"
                                 "  <output_trackable_points>false</output_trackable_points>\n"
                                 "  <version>2.4.449</version>\n"
                                 "  <is_capturing>true</is_capturing>\n"
                                 "  <is_paused>false</is_paused>\n"
                                 "  <configuration_client_port_number>17176</configuration_client_port_number>\n"
                                 "  <monitor_client_port_number>-1</monitor_client_port_number>\n"
                                 "</state>\n";

TEST_F(ServerStateTest, FileHasTheElementsInTheWritersOrderAndForms) {
    ServerStateRecord record;
    record.settingsFile = "/data/site/settings.xml";
    record.recordPath = "/data/rec";
    record.compressionLevel = 3;
    record.isCapturing = true;
    record.configurationClientPort = 17176;
    // Fields the test does not set show their defaults: replay factor 1, monitor port -1, and
    // empty paths as self-closed elements. The comparison is exact, down to the indentation and
    // the final newline.
    EXPECT_EQ(formatServerState(record), LIVE_RUNNING);

    ServerStateRecord replay;
    replay.mode = 1;
    replay.startTime = 0.1f;
    replay.replayFactor = 2.5f;
    const std::string text = formatServerState(replay);
    // 0.1 has no exact float form, so nine significant digits are written, enough to read the same
    // float back; 2.5 is exact and stays short.
    EXPECT_NE(text.find("<start_time>0.100000001</start_time>"), std::string::npos) << text;
    EXPECT_NE(text.find("<replay_factor>2.5</replay_factor>"), std::string::npos) << text;
}

TEST_F(ServerStateTest, PathsWithLeadingTrailingOrDoubledBlanksReadBackExactly) {
    // Covers a leading, a trailing and a doubled blank, blanks alone, a mix of these, and a single
    // blank inside the path.
    for (const char* path : {" /data/site.xml", "/data/site.xml ", "/data/my  site.xml", "  ", " a  b ", "/a b.xml"}) {
        ServerStateRecord record;
        // Playback mode, because the recording name checked below is empty in live mode.
        record.mode = 1;
        record.settingsFile = path;
        record.replayPath = std::string("/datasets/") + path;
        record.recordPath = path;
        record.trackCsvFile = path;
        const std::string text = formatServerState(record);
        const ServerStateRecord read = parseServerState(text);
        EXPECT_EQ(read.settingsFile, record.settingsFile) << text;
        EXPECT_EQ(read.replayPath, record.replayPath) << text;
        EXPECT_EQ(read.recordPath, record.recordPath) << text;
        EXPECT_EQ(read.trackCsvFile, record.trackCsvFile) << text;
        EXPECT_EQ(parseServerStateReport(text, "/datasets/").settingsFile, record.settingsFile) << text;
        // The report takes the recordings folder off the replay path, and what follows it must
        // come back with its blanks: the folder plus "/data/site.xml " gives "/data/site.xml "
        // again.
        EXPECT_EQ(parseServerStateReport(text, "/datasets/").yrecName, path) << text;
    }
    // A hand-edited file is read trimmed and folded, as before; a plain value is written plainly.
    const ServerStateRecord edited = parseServerState(
        "<state><mode>0</mode><settings_file>\n    /data/my   site.xml\n  </settings_file><replay_path/>"
        "<record_path> /r </record_path><track_csv_file/></state>");
    // The line breaks and outer blanks go, and the three blanks inside the path become one.
    EXPECT_EQ(edited.settingsFile, "/data/my site.xml");
    EXPECT_EQ(edited.recordPath, "/r");
    // A default record, with its empty paths, gets no xml:space attribute at all.
    EXPECT_EQ(formatServerState(ServerStateRecord{}).find("xml:space"), std::string::npos);
}

TEST_F(ServerStateTest, RestoreReadingAcceptsBothBooleanFormsAndDefaultsWhatDoesNotConvert) {
    const ServerStateRecord record = parseServerState(
        "<state><mode>0</mode><settings_file>s.xml</settings_file><replay_path/><record_path/>"
        "<start_time>abc</start_time><start_paused>1</start_paused><compression_level>x</compression_level>"
        "<track_csv_file/><output_trackable_points>yes</output_trackable_points><is_capturing>0</is_capturing>"
        "</state>");
    // The texts abc and x do not convert and give 0, the absent replay factor gives 1, and yes is
    // not an accepted boolean form and gives false. None of them stops the reading, unlike the
    // missing elements in the last check.
    EXPECT_EQ(record.startTime, 0.0f);
    EXPECT_EQ(record.replayFactor, 1.0f);
    EXPECT_TRUE(record.startPaused);
    EXPECT_EQ(record.compressionLevel, 0);
    EXPECT_FALSE(record.outputTrackablePoints);
    EXPECT_FALSE(record.isCapturing);
    EXPECT_THROW(parseServerState("<state><mode>0</mode></state>"), std::runtime_error) << "required elements";
}

TEST_F(ServerStateTest, RecordingNameIsTheReplayPathBelowTheRecordingsFolder) {
    struct Case {
        const char* name;
        int mode;
        const char* replayPath;
        const char* expected;
    };
    // The trailing slash is part of the prefix, so the first case comes out as site/rec1.yrec,
    // without a slash in front.
    const std::string recordings = "/var/lib/varnello/pellin/datasets/";
    // A name comes out for mode 1 and a path that begins with the folder and goes on after it. The
    // same text further inside a path does not count, and the folder itself leaves nothing over.
    const Case cases[] = {
        {"inside the folder", 1, "/var/lib/varnello/pellin/datasets/site/rec1.yrec", "site/rec1.yrec"},
        {"outside the folder", 1, "/home/user/rec1.yrec", ""},
        {"the folder itself", 1, "/var/lib/varnello/pellin/datasets/", ""},
        {"the folder's text later in the path", 1, "/mnt/var/lib/varnello/pellin/datasets/rec1.yrec", ""},
        {"live mode", 0, "/var/lib/varnello/pellin/datasets/site/rec1.yrec", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recordingName(c.mode, c.replayPath, recordings), c.expected) << c.name;
    }
}

TEST_F(ServerStateTest, UpdateReplacesTheFileWithOwnerWritableModeAndKeepsOtherElements) {
    // The doc element beside the state has to survive, while the old state with mode 1 gives way
    // to the pipeline's, whose mode is the default 0.
    writeFile(path_, "<?xml version=\"1.0\"?><doc/><state><mode>1</mode></state>");
    // Starting from 0777 shows that the update sets the mode itself and does not carry over the
    // old file's bits.
    fs::permissions(path_, fs::perms::all);
    pipeline_.now.isCapturing = true;
    pipeline_.now.settingsFile = "/a/settings.xml";
    ServerStateFile file(path_);
    file.update(&pipeline_);

    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644U);
    const std::string text = readFile(path_);
    EXPECT_NE(text.find("<doc/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<settings_file>/a/settings.xml</settings_file>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<mode>1</mode>"), std::string::npos) << text;
    for (const auto& entry : fs::directory_iterator(folder_)) {
        EXPECT_EQ(entry.path().filename(), "pellin.server.status.xml") << "no temporary file stays behind";
    }
}

TEST_F(ServerStateTest, FailuresLeaveThePreviousFileAndSayWhy) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        bool withPipeline;
        const char* warning;
    };
    // Each warning is looked for as a part of the log text, so a case can leave out the tail of
    // the message, such as the parser's own wording.
    const Case cases[] = {
        {"an empty file", "", true, "Error occured while updating server status file; What:No such node (state)"},
        {"no state element", "<other/>", true, "Error occured while updating server status file; What:No such node"},
        {"not XML", "<state>", true, "Error occured while updating server status file; What:"},
        {"no pipeline", "<state/>", false, "Failed to update server state file since the pipeline hasn't initialized"},
    };
    for (const Case& c : cases) {
        writeFile(path_, c.content);
        ScopedLogCapture capture;
        ServerStateFile file(path_);
        file.update(c.withPipeline ? &pipeline_ : nullptr);
        // Each failure has to come before the file is replaced, so the text read back equals the
        // text written above.
        EXPECT_EQ(readFile(path_), c.content) << c.name;
        EXPECT_TRUE(capture.containsAll({"[warn] GrpcServer: ", c.warning})) << c.name;
    }
}

TEST_F(ServerStateTest, AFileThatCannotBeCreatedIsReportedAndReadingThenThrows) {
    const std::string missing = (folder_ / "no_such_folder" / "pellin.server.status.xml").string();
    ScopedLogCapture capture;
    ServerStateFile file(missing);
    // The parent folder does not exist, so no file can be created. The update logs that and
    // returns; read has no report to give in this situation and throws.
    file.update(&pipeline_);
    EXPECT_TRUE(capture.contains("[warn] GrpcServer: Failed to create Server State File: "
                                 "Could not create server state file"));
    // Caught by hand because the message is compared in full, path included. FAIL leaves the test
    // if nothing was thrown.
    try {
        file.read(&pipeline_);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Server State File cannot be created at " + missing);
    }
    EXPECT_THROW(file.read(nullptr), std::runtime_error);
}

TEST_F(ServerStateTest, ReadWritesAMissingFileFirstAndTakesThePortsOfNow) {
    ServerStateFile file(path_);
    pipeline_.now.isCapturing = true;
    pipeline_.now.isPaused = true;
    pipeline_.now.mode = 1;
    pipeline_.now.settingsFile = "/s.xml";
    pipeline_.now.configurationClientPort = 1;  // what the file holds
    // The file is missing, so read first writes it from the current record, with configuration
    // port 1 inside. The report still gives 17176, because the ports are asked of the pipeline and
    // not taken from the file.
    const ServerStateReport report = file.read(&pipeline_);
    EXPECT_TRUE(fs::exists(path_));
    EXPECT_EQ(report.mode, 1);
    EXPECT_TRUE(report.isCapturing);
    EXPECT_TRUE(report.isPaused);
    EXPECT_EQ(report.settingsFile, "/s.xml");
    // The test does not set the version. LIVE_RUNNING holds the same number, so both change
    // together.
    EXPECT_EQ(report.version, "2.4.449");
    EXPECT_EQ(report.configureClientPort, 17176);
    EXPECT_EQ(report.monitorClientPort, -1);

    writeFile(path_, "<state><mode>0</mode></state>");
    EXPECT_THROW(file.read(&pipeline_), std::runtime_error) << "settings_file is required";
    writeFile(path_, "<state");
    EXPECT_THROW(file.read(&pipeline_), std::runtime_error);
}

TEST_F(ServerStateTest, RestoreOutcomes) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        bool initializeResult;
        RestoreOutcome outcome;
        int initializeCalls;
        int startCalls;
        bool fileStays;
        const char* log;
    };
    const std::string running = LIVE_RUNNING;
    std::string stopped = running;
    // The counts are the lengths of the texts replaced: 18 characters here, 7 for the mode and 23
    // for the settings path. A wrong count would leave or swallow neighbouring characters and
    // spoil the XML.
    stopped.replace(stopped.find("<is_capturing>true"), 18, "<is_capturing>false");
    std::string playback = running;
    playback.replace(playback.find("<mode>0"), 7, "<mode>1");
    std::string noSettings = running;
    noSettings.replace(noSettings.find("/data/site/settings.xml"), 23, "");
    std::string controlReference = running;
    controlReference.replace(controlReference.find("/data/site/settings.xml"), 23, "/data/a&#;b.xml");
    std::string deep = "<state>";
    // 30,000 levels with 3 characters to open and 4 to close make 210,000 characters, or 210,015
    // with the state element: small in size, yet far deeper than 256 levels.
    for (int level = 0; level < 30'000; ++level) {
        deep += "<a>";
    }
    for (int level = 0; level < 30'000; ++level) {
        deep += "</a>";
    }
    deep += "</state>";
    // The table shows which files survive. One that cannot be read as a state is removed; one that
    // is read but skipped, for playback mode or an empty settings path, stays, and so does one
    // whose initialisation fails. The pipeline is started only if initialize succeeded and the
    // state was capturing. The strings behind the c_str() pointers must outlive the table.
    const Case cases[] = {
        {"no file", nullptr, true, RestoreOutcome::NothingRestored, 0, 0, false,
         "[debug] GrpcServer: Server state file doesn't exists"},
        {"a running live state", running.c_str(), true, RestoreOutcome::Restored, 1, 1, true,
         "[debug] GrpcServer: Restored from server state file"},
        {"a stopped live state", stopped.c_str(), true, RestoreOutcome::Restored, 1, 0, true,
         "[debug] GrpcServer: Restored from server state file"},
        {"a playback state", playback.c_str(), true, RestoreOutcome::NothingRestored, 0, 0, true,
         "[warn] GrpcServer: Skipped recovery from Playback Mode"},
        {"no settings file", noSettings.c_str(), true, RestoreOutcome::NothingRestored, 0, 0, true,
         "[warn] GrpcServer: Uninitialized settings file path, skip recovery"},
        {"a failing initialisation", running.c_str(), false, RestoreOutcome::Failed, 1, 0, true,
         "(settings file /data/site/settings.xml); removing the state file starts afresh"},
        {"an empty file", "", true, RestoreOutcome::NothingRestored, 0, 0, false,
         "[warn] GrpcServer: Error occured while parsing server state file. What:No such node (state.mode)"},
        {"a control character by reference", controlReference.c_str(), true, RestoreOutcome::NothingRestored, 0, 0,
         false,
         "[warn] GrpcServer: Error occured while parsing server state file. What:<unspecified file>: reference to "
         "character 0, which is no XML character"},
        {"not XML", "<state><mode>", true, RestoreOutcome::NothingRestored, 0, 0, false,
         "[warn] GrpcServer: Error occured while parsing server state file. What:"},
        // Far under the size cap, but the property tree's own reader recurses once per level.
        {"elements nested 30,000 deep", deep.c_str(), true, RestoreOutcome::NothingRestored, 0, 0, false,
         "[warn] GrpcServer: Error occured while parsing server state file. What:<unspecified file>: document "
         "nested deeper than 256 levels"},
    };
    for (const Case& c : cases) {
        // Each case begins without a file and with a fresh pipeline, so the call counts do not add
        // up across cases. Null content leaves the file absent, which differs from an empty file:
        // that one is parsed, fails and is removed.
        fs::remove(path_);
        if (c.content != nullptr) {
            writeFile(path_, c.content);
        }
        FakePipeline pipeline;
        pipeline.initializeResult = c.initializeResult;
        ScopedLogCapture capture;
        ServerStateFile file(path_);
        EXPECT_EQ(file.restore(&pipeline), c.outcome) << c.name;
        EXPECT_EQ(pipeline.initializeCalls, c.initializeCalls) << c.name;
        EXPECT_EQ(pipeline.startCalls, c.startCalls) << c.name;
        EXPECT_EQ(fs::exists(path_), c.fileStays) << c.name;
        EXPECT_TRUE(capture.contains(c.log)) << c.name;
    }
}

// A restore that fails fails the start, and every later one while the file stays: the error says
// which file holds the start back and that removing it starts afresh.
TEST_F(ServerStateTest, AFailingRestoreNamesTheStateFileAndTheWayOut) {
    writeFile(path_, LIVE_RUNNING);
    pipeline_.initializeResult = false;
    ScopedLogCapture capture;
    ServerStateFile file(path_);
    EXPECT_EQ(file.restore(&pipeline_), RestoreOutcome::Failed);
    // The whole list is compared, so this failure has to log exactly one message, even with the
    // default level at trace.
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"[error] GrpcServer: Failed to initialize PipelineManager from the server "
                                       "state file " +
                                       path_ +
                                       " (settings file /data/site/settings.xml); removing the state file "
                                       "starts afresh"});
    EXPECT_TRUE(fs::exists(path_));
}

TEST_F(ServerStateTest, RestoreHandsTheRecordedValuesToThePipeline) {
    writeFile(path_, LIVE_RUNNING);
    ServerStateFile file(path_);
    ASSERT_EQ(file.restore(&pipeline_), RestoreOutcome::Restored);
    EXPECT_EQ(pipeline_.initializedWith.settingsFile, "/data/site/settings.xml");
    EXPECT_EQ(pipeline_.initializedWith.recordPath, "/data/rec");
    EXPECT_EQ(pipeline_.initializedWith.compressionLevel, 3);
    // The file is still there after the successful restore, so this failure comes from the null
    // pipeline and not from a missing file.
    EXPECT_EQ(file.restore(nullptr), RestoreOutcome::Failed);
}

TEST_F(ServerStateTest, RemoveDeletesTheFileAndLogsAFailure) {
    writeFile(path_, LIVE_RUNNING);
    ServerStateFile file(path_);
    file.remove();
    EXPECT_FALSE(fs::exists(path_));
    file.remove();  // nothing to remove: quiet

    // A folder with something in it makes a plain removal fail whatever rights the user has, so
    // the test also works for root.
    fs::create_directories(fs::path(path_) / "inside");  // a folder that cannot be removed as a file
    ScopedLogCapture capture;
    file.remove();
    EXPECT_TRUE(fs::exists(path_));
    EXPECT_EQ(capture.count("[warn] GrpcServer: "), 1U);
}

TEST_F(ServerStateTest, AnOversizedFileIsRefused) {
    std::string big = "<state><mode>0</mode><settings_file>";
    // The filler alone is as long as the limit, so the tags around it push the text over. The XML
    // is well formed and has its settings file, which leaves the size as the reason for both
    // readers to refuse it.
    big.append(MAX_SERVER_STATE_FILE_BYTES, 'a');
    big += "</settings_file></state>";
    EXPECT_THROW(parseServerState(big), std::runtime_error);
    EXPECT_THROW(parseServerStateReport(big, "/"), std::runtime_error);
}

}  // namespace
