// The server program end to end: real processes, each test with its own root folder.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ServerProcess.h"
#include "testing/PortLockEnvironment.h"
#include "testing/SignalDisposition.h"
#include "testing/TreePath.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using varnello::test_support::treePath;

const std::string PROGRAM = treePath(PELLIN_SERVER_PROGRAM);
const std::string SAMPLE = treePath(PELLIN_SAMPLE_DIR);
const std::string PYTHON = "/usr/bin/python3";

// The program's gRPC port (17177) and its security API's (8080) are fixed, and the sample's
// settings open the publishers' ports: held machine-wide while the tests run.
const auto* const SERVER_PORT_LOCKS = ::testing::AddGlobalTestEnvironment(
    new varnello::test_support::PortLockEnvironment({8080, 17161, 17175, 17176, 17177}));

class ServerProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("pellin_server_test_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all);
        root_ = folder_ / "varnello" / "pellin";
    }
    void TearDown() override {
        if (!HasFailure()) {
            fs::remove_all(folder_);
        }
    }

    std::unique_ptr<ServerProcess> start(const std::vector<std::string>& arguments,
                                         std::map<std::string, std::string> extra = {}) {
        extra.emplace("VARNELLO_PROGRAM_DATA", folder_.string());
        extra.emplace("NOTIFY_SOCKET", "");
        extra.emplace("INVOCATION_ID", "");
        extra.emplace("ALLOW_3RD_PARTY", "");
        return std::make_unique<ServerProcess>(PROGRAM, arguments, folder_, extra);
    }

    std::unique_ptr<ServerProcess> python(const std::vector<std::string>& arguments) {
        return std::make_unique<ServerProcess>(PYTHON, arguments, folder_, std::map<std::string, std::string>{});
    }

    fs::path stateFile() const { return root_ / "pellin.server.status.xml"; }

    // The server is up once its first state refresh has written the state file.
    bool waitUp(ServerProcess& server) {
        return waitFor([&] { return fs::exists(stateFile()) || !server.running(); }, 60s) && server.running();
    }

    std::vector<std::string> replayArguments(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> arguments = {"-s", SAMPLE + "/settings.xml", "--replay-path", SAMPLE + "/recording"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    fs::path folder_;
    fs::path root_;
};

TEST_F(ServerProgramTest, VersionAndHelp) {
    auto version = start({"-v"});
    EXPECT_EQ(version->waitExit(), 0);
    EXPECT_EQ(version->out(), "2.4.449\n");
    auto help = start({"--help", "--version"});
    EXPECT_EQ(help->waitExit(), 0);
    EXPECT_EQ(help->out().rfind("Pellin Server Application:\n", 0), 0U) << help->out();
    EXPECT_EQ(help->out().find("2.4.449"), std::string::npos);
    EXPECT_FALSE(fs::exists(root_ / "pellin.server.lock")) << "help never reaches the guard";
}

TEST_F(ServerProgramTest, CommandLineRefusals) {
    const std::string sample = SAMPLE + "/settings.xml";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* text;
        bool onError;  // the standard error, else the standard output
    };
    const Case cases[] = {
        {"an unknown option",
         {"--frobnicate"},
         0,
         "Error: unrecognised option '--frobnicate'\n\nPellin Server Application:",
         false},
        {"-e among others", {"-e", "-l"}, 0, "Error: unrecognised option '-e'", false},
        {"an upper-case level", {"--loglevel", "INFO"}, 1, "Invalid parameter 'loglevel': INFO\n", true},
        {"no settings file", {"-l", "-p"}, 1, "Please use -h to find more help on command options.\n", true},
        {"not an xml name",
         {"-s", "settings.XML"},
         1,
         "Please specify a valid xml settings file\nPlease use -h to find more help on command options.\n",
         true},
        {"a missing file",
         {"-s", (folder_ / "none.xml").string()},
         1,
         "Unable to load user specified configuration settings\n",
         true},
        {"record and replay",
         {"-s", sample, "--record-path", "/tmp", "--replay-path", SAMPLE + "/recording"},
         1,
         "Error: Cannot record and replay simultaneously\n",
         true},
        {"manual recording without a path",
         {"-s", sample, "--record-manually"},
         1,
         "Error: Must provide --record-path when --record-manually is specified\n",
         true},
        {"an admin reset",
         {"-a", "reset-admin", "admin", "secret"},
         0,
         "\nNo admin users reset! Reason: Username must have no spaces , at least 6  character(s)\n",
         true},
    };
    // The cases run side by side, each with a root folder of its own (a refusal after the argument
    // check has taken the single-instance lock of its root), so the test waits for one start-up.
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const fs::path root = folder_ / ("case_" + std::to_string(i));
        fs::create_directories(root);
        fs::permissions(root, fs::perms::owner_all);
        servers.push_back(start(cases[i].arguments, {{"VARNELLO_PROGRAM_DATA", root.string()}}));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(servers[i]->waitExit(), c.exitCode) << c.name;
        const std::string text = c.onError ? servers[i]->err() : servers[i]->out();
        EXPECT_NE(text.find(c.text), std::string::npos) << c.name << "\n" << text;
    }
}

TEST_F(ServerProgramTest, APasswordOnTheCommandLineIsWarnedAbout) {
    auto server = start({"-a", "reset-admin", "--adm-id", "admin", "--adm-pwd", "secret"});
    EXPECT_EQ(server->waitExit(), 0);
    EXPECT_NE(server->err().find("password on the command line can be read by other local users"), std::string::npos)
        << server->err();
}

TEST_F(ServerProgramTest, SecondInstanceSaysSoWithoutLineEnd) {
    auto first = start({});
    ASSERT_TRUE(waitUp(*first)) << first->out() << first->err();
    auto second = start({});
    EXPECT_EQ(second->waitExit(), 1);
    EXPECT_EQ(second->err(), "Pellin Server is already running. Quit the process and try this command again.");
    first->signal(SIGINT);
    EXPECT_EQ(first->waitExit(), 0);
    EXPECT_NE(first->out().find("State file removed, Pellin exits normally.\n"), std::string::npos)
        << first->out() << first->err();
    EXPECT_FALSE(fs::exists(stateFile()));
}

TEST_F(ServerProgramTest, AGuardThatCannotBeTakenEndsTheStartUp) {
    fs::create_directories(root_);
    fs::permissions(root_, fs::perms::all);  // anybody could replace the lock file
    auto server = start({});
    EXPECT_EQ(server->waitExit(), 1);
    EXPECT_EQ(server->err().rfind(
                  "Cannot take the single-instance lock " + (root_ / "pellin.server.lock").string() + ": ", 0),
              0U)
        << server->err();
    EXPECT_FALSE(fs::exists(stateFile()));
}

TEST_F(ServerProgramTest, SigtermKeepsTheStateFileSigintRemovesIt) {
    auto server = start(replayArguments({"-l"}));
    ASSERT_TRUE(waitUp(*server)) << server->out() << server->err();
    ASSERT_TRUE(waitFor([&] { return readWholeFile(stateFile()).find("<is_capturing>true") != std::string::npos; }))
        << readWholeFile(stateFile());
    server->signal(SIGTERM);
    EXPECT_EQ(server->waitExit(), 0) << server->out() << server->err();
    EXPECT_NE(server->out().find("Termination signal received , System signal number 15\n"), std::string::npos);
    EXPECT_EQ(server->out().find("State file removed"), std::string::npos);
    ASSERT_TRUE(fs::exists(stateFile()));
    struct stat info {};
    ASSERT_EQ(::stat(stateFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644U);
    const std::string state = readWholeFile(stateFile());
    EXPECT_NE(state.find("<mode>1</mode>"), std::string::npos) << state;
    EXPECT_NE(state.find("<settings_file>" + SAMPLE + "/settings.xml</settings_file>"), std::string::npos) << state;
    EXPECT_NE(state.find("<is_capturing>true</is_capturing>"), std::string::npos) << state;

    // A playback state is never restored; Ctrl-C then removes the file.
    auto restart = start({});
    ASSERT_TRUE(restart->waitOutput("Skipped recovery from Playback Mode")) << restart->out() << restart->err();
    ASSERT_TRUE(waitFor([&] { return readWholeFile(stateFile()).find("<settings_file/>") != std::string::npos; }))
        << readWholeFile(stateFile());
    restart->signal(SIGINT);
    EXPECT_EQ(restart->waitExit(), 0);
    EXPECT_NE(restart->out().find("Termination signal received , System signal number 2\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(stateFile()));
}

// A client of the trackables publisher that resets its connection while the server writes to it
// costs that client only: the server ignores SIGPIPE from its start (a console start has the default
// disposition, as the child here) and serves the next client.
TEST_F(ServerProgramTest, AClientThatResetsWhileTheServerWritesCostsThatClientOnly) {
    auto server = start(replayArguments({"-l"}));
    ASSERT_TRUE(waitUp(*server)) << server->out() << server->err();
    EXPECT_TRUE(varnello::test_support::ignoresSignal(server->pid(), SIGPIPE));
    auto peer = python({treePath(PELLIN_SERVER_TEST_DIR "/publisher_peer.py"), "17161", "30"});
    EXPECT_EQ(peer->waitExit(), 0) << peer->out() << peer->err();
    EXPECT_TRUE(server->running());
    server->signal(SIGINT);
    EXPECT_EQ(server->waitExit(), 0) << server->out() << server->err();
}

// The sample's trackables, read from outside as a user reads them, hold against its truth.csv in
// each of the replay's first two passes (the first starts with the background still to learn, the
// second with what the trackers kept from the first): the vehicle's box centre within 1.5 m at the
// median and the 95th percentile, and no trackable 5 m from every object. A vehicle box that grew
// over a person beside it and never shrank stood 2.7 m behind the vehicle (p95 3.04 m) and left a
// trackable 6.7 m from every object at 7.25 s into each pass from the second on.
TEST_F(ServerProgramTest, TheSamplesFirstTwoPassesHoldAgainstItsTruth) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // The sanitized chain runs two to three times slower (ThreadSanitizer more), and beside the
    // other tests of a full run it did not keep up with the recording's rate: its input queues
    // dropped frames and the figures judged the load (second pass p95 1.94 m under
    // AddressSanitizer, first pass 3.9 m under ThreadSanitizer). At half the rate (the peer
    // reads the recording's own time) it keeps up.
    const std::vector<std::string> pace = {"-l", "-r", "0.5"};
    const std::string seconds = "150";
    const auto exitBy = 170s;
#else
    const std::vector<std::string> pace = {"-l"};
    const std::string seconds = "75";
    const auto exitBy = 90s;
#endif
    auto server = start(replayArguments(pace));
    ASSERT_TRUE(waitUp(*server)) << server->out() << server->err();
    auto peer =
        python({treePath(PELLIN_SERVER_TEST_DIR "/sample_truth_peer.py"), "17161", SAMPLE + "/truth.csv", seconds});
    EXPECT_EQ(peer->waitExit(exitBy), 0) << peer->out() << peer->err();
    server->signal(SIGINT);
    EXPECT_EQ(server->waitExit(), 0) << server->out() << server->err();
}

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(ServerProgramTest, ALiveStateKeptBySigtermIsRestoredAtTheNextStart) {
    const std::string settings = SAMPLE + "/settings.xml";
    auto server = start({"-s", settings});
    ASSERT_TRUE(waitUp(*server)) << server->out() << server->err();
    ASSERT_TRUE(waitFor([&] { return readWholeFile(stateFile()).find("<is_capturing>true") != std::string::npos; }))
        << readWholeFile(stateFile());
    server->signal(SIGTERM);
    EXPECT_EQ(server->waitExit(), 0) << server->out() << server->err();
    const std::string kept = readWholeFile(stateFile());
    EXPECT_NE(kept.find("<mode>0</mode>"), std::string::npos) << kept;
    EXPECT_NE(kept.find("<settings_file>" + settings + "</settings_file>"), std::string::npos) << kept;
    EXPECT_NE(kept.find("<is_capturing>true</is_capturing>"), std::string::npos) << kept;

    // The refresh after the restart replaces the file (a new one is renamed over it): what it says
    // then is the restored pipeline's state.
    const ino_t before = inodeOf(stateFile());
    auto restart = start({});
    ASSERT_TRUE(waitFor([&] { return inodeOf(stateFile()) != before && inodeOf(stateFile()) != 0; }))
        << restart->out() << restart->err();
    const std::string restored = readWholeFile(stateFile());
    EXPECT_NE(restored.find("<settings_file>" + settings + "</settings_file>"), std::string::npos) << restored;
    EXPECT_NE(restored.find("<is_capturing>true</is_capturing>"), std::string::npos) << restored;
    restart->signal(SIGINT);
    EXPECT_EQ(restart->waitExit(), 0);
    EXPECT_FALSE(fs::exists(stateFile()));
}

// A restored pipeline runs from the settings file it was started with. Loading the location
// settings on top would put them into the store, and the next zone save would write them into that
// file: after a restore they are not loaded at all. A start with nothing to restore does load them
// (the control: without a location settings file that attempt is logged).
TEST_F(ServerProgramTest, ARestoreSkipsTheLocationSettings) {
    const fs::path recorded = folder_ / "recorded.xml";
    fs::copy_file(SAMPLE + "/settings.xml", recorded);
    const std::string original = readWholeFile(recorded);
    const std::string locationLoad = "Load XML file " + (root_ / "location" / "settings.xml").string();

    auto server = start({"-s", recorded.string()});
    ASSERT_TRUE(waitUp(*server)) << server->out() << server->err();
    ASSERT_TRUE(waitFor([&] { return readWholeFile(stateFile()).find("<is_capturing>true") != std::string::npos; }))
        << readWholeFile(stateFile());
    server->signal(SIGTERM);
    ASSERT_EQ(server->waitExit(), 0) << server->out() << server->err();

    const ino_t before = inodeOf(stateFile());
    auto restart = start({});
    ASSERT_TRUE(waitFor([&] { return inodeOf(stateFile()) != before && inodeOf(stateFile()) != 0; }))
        << restart->out() << restart->err();
    ASSERT_NE(readWholeFile(stateFile()).find("<settings_file>" + recorded.string() + "</settings_file>"),
              std::string::npos)
        << "restored from the recorded file";
    restart->signal(SIGINT);
    ASSERT_EQ(restart->waitExit(), 0) << restart->out() << restart->err();
    EXPECT_EQ(restart->out().find(locationLoad), std::string::npos) << restart->out();
    EXPECT_EQ(readWholeFile(recorded), original);

    auto fresh = start({});
    ASSERT_TRUE(waitUp(*fresh)) << fresh->out() << fresh->err();
    fresh->signal(SIGINT);
    ASSERT_EQ(fresh->waitExit(), 0) << fresh->out() << fresh->err();
    EXPECT_NE(fresh->out().find(locationLoad), std::string::npos) << fresh->out();
}

// The state file says the server is up: a stop request sent the moment it appears (a supervisor
// stopping right after the start) finds the termination handler in place.
TEST_F(ServerProgramTest, ASigtermAsSoonAsTheStateFileAppearsEndsTheServerCleanly) {
    for (int round = 0; round < 3; ++round) {
        fs::remove(stateFile());
        auto server = start({});
        ASSERT_TRUE(waitFor(
            [&] {
                if (fs::exists(stateFile()) || !server->running()) {
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                return false;
            },
            60s))
            << server->out() << server->err();
        server->signal(SIGTERM);
        EXPECT_EQ(server->waitExit(), 0) << "round " << round << "\n" << server->out() << server->err();
        EXPECT_NE(server->out().find("Termination signal received , System signal number 15\n"), std::string::npos)
            << "round " << round << "\n"
            << server->out();
    }
}

// A client's open stream when the program itself is told to stop: the stream ends with
// CANCELLED (1) and an empty text, not with a broken connection.
TEST_F(ServerProgramTest, AnOpenStreamEndsCancelledWhenTheProgramGetsSigterm) {
    auto server = start({});
    ASSERT_TRUE(waitUp(*server)) << server->out() << server->err();
    const std::string stubs = (folder_ / "python_stubs").string();
    auto client = python(
        {treePath(VARNELLO_GRPC_PEER), treePath(VARNELLO_PROTO_DIR), stubs, "17177", "stream", "PubSub", "client-a"});
    ASSERT_TRUE(client->waitOutput("OPEN\n")) << client->out() << client->err();
    // The stream's first event reaches the server's streaming loop well within this settle time;
    // the client keeps the stream open for far longer (its deadline is 20 s).
    std::this_thread::sleep_for(2s);
    server->signal(SIGTERM);
    EXPECT_EQ(server->waitExit(), 0) << server->out() << server->err();
    EXPECT_EQ(client->waitExit(), 0) << client->err();
    EXPECT_EQ(client->out(), "OPEN\n1|\n") << client->err();
}

TEST_F(ServerProgramTest, StateFileLayout) {
    auto server = start(replayArguments({"-l", "-p"}));
    ASSERT_TRUE(waitUp(*server)) << server->out() << server->err();
    ASSERT_TRUE(waitFor([&] { return readWholeFile(stateFile()).find("</state>") != std::string::npos; }));
    const std::string state = readWholeFile(stateFile());
    EXPECT_EQ(state.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<state>\n  <mode>", 0), 0U) << state;
    const std::vector<std::string> order = {"mode",
                                            "settings_file",
                                            "replay_path",
                                            "record_path",
                                            "start_time",
                                            "replay_factor",
                                            "start_paused",
                                            "compression_level",
                                            "track_csv_file",
                                            "output_trackable_points",
                                            "version",
                                            "is_capturing",
                                            "is_paused",
                                            "configuration_client_port_number",
                                            "monitor_client_port_number"};
    std::size_t at = 0;
    for (const std::string& element : order) {
        const std::size_t found = state.find("\n  <" + element, at);
        ASSERT_NE(found, std::string::npos) << element << "\n" << state;
        at = found + 1;
    }
    EXPECT_NE(state.find("<version>2.4.449</version>"), std::string::npos);
    server->signal(SIGINT);
    EXPECT_EQ(server->waitExit(), 0);
}

// Started from a folder without templates, in a root folder without a location yet: the program
// lists the templates beside it, and a location built from one of them starts live.
TEST_F(ServerProgramTest, TheProgramFindsItsTemplatesAndAFreshRootTakesALocation) {
    auto server = start({});
    ASSERT_TRUE(waitUp(*server)) << server->out() << server->err();
    const fs::path scenario = folder_ / "scenario.txt";
    std::ofstream(scenario)
        << "open_until o owner\ncall GetSettingsTemplateList owner {}\n"
           "add owner {\"clientStatus\":\"STARTED\"} ; {\"clientStatus\":\"SENT_LOCATION_INFO\",\"singleSensorLoc\":"
           "{\"settingsTemplateName\":\"vehicle_tracking_settings.xml\",\"sensorName\":\"front\",\"sensorHost\":"
           "\"127.0.0.1\",\"sensorModel\":\"K-Series (legacy)\"}} ; {\"clientStatus\":\"PROCESSING\"} ; "
           "{\"clientStatus\":\"SENT_ALL_DATA\"}\n"
           "call StartPlay owner {\"mode\":\"LIVE\"}\n";
    auto client = python({treePath(VARNELLO_CALLS_PEER), treePath(VARNELLO_PROTO_DIR),
                          (folder_ / "python_stubs").string(), "17177", scenario.string()});
    client->waitExit();
    const std::string out = client->out();
    for (const char* name : {"\"general_tracking_settings.xml\"", "\"person_tracking_settings.xml\"",
                             "\"vehicle_tracking_settings.xml\""}) {
        EXPECT_NE(out.find(name), std::string::npos) << out << client->err();
    }
    EXPECT_EQ(out.rfind("o granted\n0||{\"settingsTemplate\":[", 0), 0u) << out << client->err();
    EXPECT_NE(out.find("]}\nSTARTED,READY,READY,SUCCESS|0|\n0||{\"result\":true}\n"), std::string::npos)
        << client->err();
    server->signal(SIGINT);
    EXPECT_EQ(server->waitExit(), 0) << server->err();
}

TEST_F(ServerProgramTest, AnEmptyStateFileIsDroppedAtTheNextStart) {
    fs::create_directories(root_);
    fs::permissions(root_, fs::perms::owner_all);
    std::ofstream(stateFile()).close();
    auto server = start({});
    ASSERT_TRUE(server->waitOutput("Error occured while parsing server state file. What:"))
        << server->out() << server->err();
    ASSERT_TRUE(waitFor([&] { return readWholeFile(stateFile()).find("<state>") != std::string::npos; }))
        << "the refresh after the start writes a new one";
    server->signal(SIGINT);
    EXPECT_EQ(server->waitExit(), 0);
}

TEST_F(ServerProgramTest, ReplayWithCsvEndsByItselfAndCorrectsTheCompressionLevel) {
    const fs::path csv = folder_ / "out.csv";
    auto server = start(replayArguments({"-o", csv.string(), "-q", "-r", "10", "-c", "12"}));
    EXPECT_EQ(server->waitExit(120s), 0) << server->out() << server->err();
    EXPECT_NE(server->out().find("Range expected is between [0-9]. Default value is used : 12\n"), std::string::npos);
    EXPECT_NE(server->out().find("Exiting application\n"), std::string::npos) << server->out();
    EXPECT_TRUE(fs::exists(csv));
    EXPECT_GT(fs::file_size(csv), 0U);
}

TEST_F(ServerProgramTest, AnInvalidAuthValueIsReportedAndTheServerStarts) {
    auto server = start(replayArguments({"-l", "--auth", "usage"}));
    ASSERT_TRUE(waitUp(*server)) << server->out() << server->err();
    EXPECT_EQ(server->err().find("\nInvalid parameter: usage\n"), 0U) << server->err();
    server->signal(SIGINT);
    EXPECT_EQ(server->waitExit(), 0);
}

TEST_F(ServerProgramTest, ServiceModeByHandFailsWithTheServiceManagersCode) {
    auto server = start({"-e"});
    EXPECT_EQ(server->waitExit(), 1063 & 0xFF);
    EXPECT_NE(server->err().find("[0xE000000D] main failed with error: The service process could not connect to the "
                                 "service controller."),
              std::string::npos)
        << server->err();
}

TEST_F(ServerProgramTest, ServiceModeReportsReadyAndStoppingOnTheNotifySocket) {
    const std::string socketPath = (folder_ / "notify.sock").string();
    auto peer = python({treePath(PELLIN_SERVER_TEST_DIR "/notify_peer.py"), socketPath, "60"});
    ASSERT_TRUE(peer->waitOutput("bound\n", 30s)) << peer->err();
    auto server = start({"-e"}, {{"NOTIFY_SOCKET", socketPath}});
    ASSERT_TRUE(peer->waitOutput("READY=1|STATUS=running\n")) << peer->out() << server->out() << server->err();
    ASSERT_TRUE(waitUp(*server)) << server->out() << server->err();
    server->signal(SIGTERM);
    EXPECT_EQ(server->waitExit(), 0) << server->out() << server->err();
    EXPECT_TRUE(peer->waitOutput("STOPPING=1|STATUS=stop pending\n")) << peer->out();
    EXPECT_TRUE(peer->waitOutput("STOPPING=1|STATUS=stopped\n")) << peer->out();
    EXPECT_EQ(peer->waitExit(), 0);
    EXPECT_TRUE(fs::exists(stateFile())) << "a service stop keeps the state for the next start";
}

TEST_F(ServerProgramTest, ATakenPortEndsTheStartUp) {
    auto taker = python({treePath(PELLIN_SERVER_TEST_DIR "/port_taker.py"), "17177", "60"});
    ASSERT_TRUE(taker->waitOutput("bound\n", 30s)) << taker->err();
    auto server = start({});
    EXPECT_EQ(server->waitExit(), 1) << server->out() << server->err();
    EXPECT_NE((server->out() + server->err()).find("could not bind "), std::string::npos) << server->out();
    taker->signal(SIGKILL);
}

}  // namespace

// The reset on a terminal: prompts on it, the policy messages on the standard error, the password
// never echoed; a fresh root folder gets its vault first.
TEST_F(ServerProgramTest, ResetAdminOnATerminalAsksWithoutEcho) {
    auto reset = std::make_unique<ServerProcess>(
        PYTHON, std::vector<std::string>{treePath(PELLIN_SERVER_TEST_DIR "/reset_admin_pty.py"), PROGRAM}, folder_,
        std::map<std::string, std::string>{{"VARNELLO_PROGRAM_DATA", folder_.string()}, {"NOTIFY_SOCKET", ""}});
    ASSERT_EQ(reset->waitExit(), 0) << reset->err();
    const std::string out = reset->out();
    EXPECT_NE(out.find("Please enter new Admin User Name: "), std::string::npos) << out;
    EXPECT_NE(out.find("Please enter new Admin Password: "), std::string::npos) << out;
    EXPECT_NE(out.find("Admin user was reset!"), std::string::npos) << out;
    EXPECT_EQ(out.find("Admin#pw1"), std::string::npos) << "no echo\n" << out;
    EXPECT_NE(out.find("admin1"), std::string::npos) << "the name is echoed\n" << out;
    // The policy messages go to the standard error, not to the terminal.
    const std::string errorPart = out.substr(std::min(out.find("ERR:"), out.size()));
    EXPECT_NE(errorPart.find("Admin User Name: Username must have no spaces , at least 6  character(s)"),
              std::string::npos)
        << out;
    EXPECT_NE(errorPart.find("Admin Password: Password must have"), std::string::npos) << out;
    EXPECT_NE(out.find("CODE:0"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(root_ / "license" / "secure.vault"));
    EXPECT_EQ(fs::status(root_ / "license").permissions(), fs::perms::owner_all);
}

// The program serves the API on 8080; the first credentials secure it, and the next start applies
// the stored secured mode before anybody logs in (a gRPC call from the same address is refused).
TEST_F(ServerProgramTest, TheSecurityApiServesOnItsPortAndAStoredSecuredModeHoldsAfterARestart) {
    ASSERT_EQ(start({"-a", "reset-admin", "--adm-id", "admin1", "--adm-pwd", "Admin#pw1"})->waitExit(), 0);
    const std::string stubs = (folder_ / "python_stubs").string();
    const auto peer = [&](const std::string& command) {
        auto client = python({treePath(VARNELLO_SECURITY_PEER), command, "8080"});
        client->waitExit();
        return client->out() + client->err();
    };
    // Any answer but the refusal, an unreachable server or a lapsed deadline: the call classes behind
    // the permission may differ.
    const auto admitted = [](const std::string& code) {
        return !code.empty() && code != "16" && code != "14" && code != "4";
    };
    const auto grpcCall = [&] {
        auto client = python({treePath(VARNELLO_GRPC_PEER), treePath(VARNELLO_PROTO_DIR), stubs, "17177", "unary",
                              "GetServerState", "c1"});
        client->waitExit();
        // The status code: 16 is the refusal of an address not admitted.
        const std::string out = client->out();
        return out.substr(0, out.find('|'));
    };
    {
        auto server = start({});
        ASSERT_TRUE(waitUp(*server)) << server->out() << server->err();
        ASSERT_TRUE(waitFor([&] { return peer("secured") == "GetSecured 200 false true\n"; })) << peer("secured");
        auto curl = std::make_unique<ServerProcess>(
            "/usr/bin/curl",
            std::vector<std::string>{"-s", "-m", "10", "-o", "/dev/null", "-D", "-", "--digest", "-u",
                                     "admin1:Admin#pw1", "-H", "Y-Auth: GetToken", "http://127.0.0.1:8080/v2/login"},
            folder_, std::map<std::string, std::string>{});
        curl->waitExit();
        EXPECT_NE(curl->out().find("HTTP/1.1 200 OK"), std::string::npos) << curl->out();
        EXPECT_NE(curl->out().find("Y-Token: "), std::string::npos) << curl->out();
        EXPECT_TRUE(admitted(grpcCall())) << "unsecured: the call is admitted";
        EXPECT_EQ(peer("secure"), "SetCredentials 200 add\n");
        EXPECT_TRUE(admitted(grpcCall())) << "secured: the address that set the credentials is admitted";
        EXPECT_EQ(peer("secured"), "GetSecured 200 true true\n");
        server->signal(SIGINT);
        EXPECT_EQ(server->waitExit(), 0) << server->err();
    }
    auto server = start({});
    ASSERT_TRUE(waitUp(*server)) << server->out() << server->err();
    EXPECT_EQ(grpcCall(), "16") << "secured from the start, nobody admitted";
    ASSERT_TRUE(waitFor([&] { return peer("secured") == "GetSecured 200 true true\n"; })) << peer("secured");
    server->signal(SIGINT);
    EXPECT_EQ(server->waitExit(), 0) << server->err();
}
