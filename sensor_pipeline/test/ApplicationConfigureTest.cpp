#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <sensor_pipeline/Application.h>
#include <sensor_pipeline/SensorInterface.h>

#include "ApplicationFixture.h"

namespace varnello {
namespace sensor_manager {
namespace {

using testing::CommandLine;
using testing::ScratchFolder;
using testing::StreamCapture;

// A program's entry: from configure on, a write to a peer that closed its end is an error of that
// write, not the end of the program by SIGPIPE (here, with the default disposition the program
// would start with, even a configure that ends the program sets it).
TEST(ApplicationConfigureTest, ConfigureIgnoresSigpipeForTheProcess) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGPIPE, &fallback, &before), 0);
    Application application;
    CommandLine line{"--help"};
    StreamCapture out(std::cout);
    EXPECT_FALSE(application.configure(line.argc(), line.argv()));
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGPIPE, &before, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST(ApplicationConfigureTest, HelpListsEveryOptionAndEndsTheProgram) {
    Application application;
    CommandLine line{"--help"};
    StreamCapture out(std::cout);
    EXPECT_FALSE(application.configure(line.argc(), line.argv()));
    const std::string text = out.text();
    EXPECT_EQ(text.rfind("sensor-app\nOptions:\n", 0), 0U) << text;
    for (const char* expected :
         {"-h [ --help ]", "Print help message", "-s [ --settings ] arg", "XML settings file", "--loglevel",
          "Set log level for console output", "--logprops arg", "Specify logging properties file", "-v [ --version ]",
          "Display version information", "--record-path arg", "--record-manually",
          "-z [ --compression-level ] arg (=1)", "--replay-path arg", "-r [ --replay-speed ] arg", "--paused", "--loop",
          "--use-indexing", "-t [ --start-time ] arg"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

// Failures of the command line end configure with their text on the standard error.
TEST(ApplicationConfigureTest, CommandLineFailuresWriteTheirTextToStandardError) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* start;     // the error text begins so
        bool withDescription;  // followed by a blank line and the options
    };
    const Case cases[] = {
        {"a level that names none", {"--ll", "verbose"}, "loglevel 'verbose' is not valid. \n", false},
        {"an unknown option", {"--bogus"}, "ERROR: unrecognised option '--bogus'\n\nOptions:\n", true},
        {"a value that is no number", {"--replay-speed", "fast"}, "ERROR: the argument ('fast') for option", true},
        {"a refused combination",
         {"--paused"},
         "ERROR: Invalid Input : Cannot specify --paused when not replaying.\n",
         false},
        {"a negative start", {"--start-time=-0.5"}, "ERROR: Invalid Input : Invalid --start-time specified.", false},
        {"a missing value", {"--settings"}, "ERROR: the required argument for option '--settings' is missing", true},
        // Words holding the library's own placeholders end in a text, not in an endless loop.
        {"an option named like a placeholder",
         {"--x%canonical_option%"},
         "ERROR: unrecognised option '--x%canonical_option%'\n\nOptions:\n",
         true},
        {"a value named like a placeholder",
         {"-z", "%value%"},
         "ERROR: the argument ('%value%') for option '--compression-level' is invalid",
         true},
    };
    for (const Case& c : cases) {
        Application application;
        std::vector<std::string> arguments = c.arguments;
        std::vector<char*> argv{const_cast<char*>("sensor-app")};
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        StreamCapture err(std::cerr);
        EXPECT_FALSE(application.configure(static_cast<int>(argv.size()), argv.data())) << c.name;
        const std::string text = err.text();
        EXPECT_EQ(text.rfind(c.start, 0), 0U) << c.name << ": " << text;
        EXPECT_EQ(text.find("\n\nOptions:\n") != std::string::npos, c.withDescription) << c.name << ": " << text;
    }
}

// Settings that the frames or the localization refuse leave configure as exceptions with texts that
// name what is wrong.
TEST(ApplicationConfigureTest, RefusedFramesAndLocalizationsThrowTheirTexts) {
    const std::string imuTransform = "<Transforms>" + testing::transform("imu", "Body", 1) + "</Transforms>";
    struct Case {
        const char* name;
        std::string settings;
        const char* text;
    };
    const Case cases[] = {
        {"a misspelt interpolation", "<Sensors><InterpolationMethod>Extrapolatd</InterpolationMethod></Sensors>",
         "'extrapolatd' is not a valid interpolation method. Use 'MostRecent', 'Interpolated', or 'Extrapolated'"},
        {"an unknown localization", "<Localization><type>GPS</type></Localization>",
         "Localization type 'gps' is not valid"},
        {"an INS without its frame", "<Localization><type>ins</type><INS><INSName>imu</INSName></INS></Localization>",
         "Localization requires transformation between frames 'imu' and 'Body'"},
        {"an INS the parser does not have",
         imuTransform + "<Localization><type>INS</type><INS><INSName>imu</INSName></INS></Localization>", "imu"},
        {"a localization without a type", "<Localization><Static/></Localization>", "type"},
    };
    for (const Case& c : cases) {
        ScratchFolder folder("refused");
        const std::string file = folder.file("settings.xml", "<Settings>" + c.settings + "</Settings>");
        Application application;
        CommandLine line{"--settings", file};
        try {
            application.configure(line.argc(), line.argv());
            ADD_FAILURE() << c.name << ": configured";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

// Used before configure, the application refuses rather than reaching for parts it has not built.
TEST(ApplicationConfigureTest, AnUnconfiguredApplicationRefusesToConnectOrStart) {
    Application application;
    SensorInterface interface;
    EXPECT_THROW(application.connect(interface), std::logic_error);
    EXPECT_THROW(application.start(), std::logic_error);
    application.stop();
}

TEST(ApplicationConfigureTest, WithoutSettingsTheApplicationRunsOnDefaultsWithoutLocalization) {
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    ScopedLogCapture log;
    Application application;
    CommandLine line{};
    ASSERT_TRUE(application.configure(line.argc(), line.argv()));
    EXPECT_TRUE(log.contains("[warn] SensorPipeline: No settings file specified - using defaults!"));
    EXPECT_TRUE(log.contains("[warn] SensorPipeline: No localization will be performed"));
    EXPECT_FALSE(application.isReplaying());
    ScopedLogCapture later;
    try {
        application.connectComplete([] {});
        ADD_FAILURE() << "connected in live mode";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error: Connecting to sensor pipeline completion signal but not in replay mode");
    }
    EXPECT_TRUE(
        later.contains("[error] SensorPipeline: Error: Connecting to sensor pipeline completion signal but not in "
                       "replay mode"));
    // A started live application without sensors stops at once; a stop before start does nothing.
    SensorInterface interface;
    application.connect(interface);
    application.stop();
    application.start();
    application.stop();
    application.stop();
}

TEST(ApplicationConfigureTest, AFileTheStoreCannotReadIsLoggedAndTheDefaultsStay) {
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    ScopedLogCapture log;
    ScratchFolder folder("unreadable");
    const std::string file = folder.file("settings.xml", "<Settings><Sensors>");
    Application application;
    CommandLine line{"--settings", file};
    ASSERT_TRUE(application.configure(line.argc(), line.argv()));
    EXPECT_TRUE(log.contains("[info] SensorPipeline: settingsFile: " + file));
    EXPECT_TRUE(log.contains("[error] SensorPipeline: Unable to load settings file " + file + ", using defaults"));
}

// Live recording: the recorder starts at once, so the application copies the settings into the
// first session folder itself.
TEST(ApplicationConfigureTest, TheFirstRecordingSessionHasItsSettingsFile) {
    ScratchFolder folder("record");
    const std::string settings = folder.file("settings.xml", "<Settings><Sensors/><Marker>first</Marker></Settings>");
    const std::string root = (folder.path() / "recordings").string();
    std::filesystem::create_directories(root);
    for (const char* level : {"0", "6"}) {
        Application application;
        CommandLine line{"--settings", settings, "--record-path", root, "-z", level};
        ASSERT_TRUE(application.configure(line.argc(), line.argv()));
    }
    int sessions = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        ++sessions;
        std::ifstream copy(entry.path() / "settings.xml");
        const std::string text((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("first"), std::string::npos) << entry.path();
    }
    EXPECT_GE(sessions, 1);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream input(path);
    return std::string((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
}

// The option wins over the setting, and what configure loaded stays in force after it: the log of
// the properties file the option names goes on receiving lines.
TEST(ApplicationConfigureTest, TheLoggingPropertiesOfTheOptionWinAndStayInForce) {
    ScratchFolder folder("logprops");
    const std::filesystem::path optionLog = folder.path() / "option.log";
    const std::filesystem::path settingLog = folder.path() / "setting.log";
    const std::string option = folder.file(
        "option.properties", "logToConsole=false\nlogToFile=true\nlogFile=" + optionLog.string() + "\ndefault=info\n");
    const std::string setting =
        folder.file("setting.properties",
                    "logToConsole=false\nlogToFile=true\nlogFile=" + settingLog.string() + "\ndefault=info\n");
    const std::string settings =
        folder.file("settings.xml", "<Settings><LoggingPropsFile>" + setting + "</LoggingPropsFile></Settings>");
    {
        Application application;
        CommandLine line{"--settings", settings, "--logprops", option};
        ASSERT_TRUE(application.configure(line.argc(), line.argv()));
        LoggingManager::getInstance().getLogger("Probe").warn("after configure");
        EXPECT_TRUE(testing::eventually([&] {
            const std::string text = readFile(optionLog);
            return text.find("SensorPipeline: loggingPropsFile: " + option) != std::string::npos &&
                   text.find("Probe: after configure") != std::string::npos;
        })) << readFile(optionLog);
    }
    EXPECT_FALSE(std::filesystem::exists(settingLog));
    // Without the option the setting is loaded.
    {
        Application application;
        CommandLine line{"--settings", settings};
        ASSERT_TRUE(application.configure(line.argc(), line.argv()));
        LoggingManager::getInstance().getLogger("Probe").warn("from the setting");
        EXPECT_TRUE(testing::eventually(
            [&] { return readFile(settingLog).find("Probe: from the setting") != std::string::npos; }));
    }
    std::istringstream console("logToConsole=true");
    LoggingManager::getInstance().loadProperties(console);
}

// A log level on the command line is not undone by the loggers' set-up, and a properties path set
// by a derived program that names no file is warned about on the standard output.
class PresetApplication : public Application {
public:
    explicit PresetApplication(std::string path) { loggingPropertiesPath = std::move(path); }
};

TEST(ApplicationConfigureTest, TheCommandLineLevelOutlivesTheLoggersSetUp) {
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::info);
    // No console sink: its thread would write into the captured standard output.
    ScratchFolder folder("level");
    const std::string quiet = folder.file("quiet.properties", "logToConsole=false\n");
    PresetApplication application("/nonexistent/logging.properties");
    CommandLine line{"--ll", "debug", "--logprops", quiet};
    StreamCapture out(std::cout);
    ASSERT_TRUE(application.configure(line.argc(), line.argv()));
    EXPECT_NE(out.text().find("WARNING: Logging properties file '/nonexistent/logging.properties' does not exist. "
                              "Using default logging properties.\n"),
              std::string::npos)
        << out.text();
    EXPECT_EQ(LoggingManager::getInstance().getDefaultLogLevel(), LogLevel::debug);
    ScopedLogCapture log;
    LoggingManager::getInstance().getLogger("Probe").debug("still debug");
    EXPECT_TRUE(log.contains("[debug] Probe: still debug"));
}

}  // namespace
}  // namespace sensor_manager
}  // namespace varnello
