/*
 * Runs the application module's configure() on whole command lines and checks its result, console
 * output, signals and the settings store it fills. The fixture writes two XML files to a temporary
 * folder. Its run() builds a new module and parser, connects recorders, captures the console
 * during configure() and returns the outcome, while module, parser and recorders stay in the
 * fixture for the test to inspect. The console streams, the logging manager and its default level
 * are shared by the whole process, so the capture gives the stream buffers back and TearDown()
 * restores the level.
 */
#include <core/MainApplicationModule.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/OstreamSink.h>
#include <settings_manager/SettingsManager.h>

#include <boost/program_options.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <unistd.h>

using namespace varnello;
using varnello::modules::MainApplicationModule;
using varnello::modules::OptionsParser;
namespace po = boost::program_options;

namespace {

/// Captures what the code under test prints on std::cout and std::cerr. The logging manager's
/// console sinks write to std::cout from writer threads of their own, and a stream's buffer must
/// not be swapped while another thread writes through it: the sinks are removed (which joins their
/// writers) before the swap and again, with any sinks the code under test built meanwhile, before
/// the buffers are given back. A console sink like the manager's first one is added afterwards.
class CapturedConsole {
public:
    CapturedConsole() {
        LoggingManager::getInstance().clearSinks();
        oldOut_ = std::cout.rdbuf(out_.rdbuf());
        oldErr_ = std::cerr.rdbuf(err_.rdbuf());
    }
    // Covers an early exit, such as an exception out of configure(). After an explicit end() it
    // does nothing.
    ~CapturedConsole() { end(); }
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;

    /// Ends the capture; what was printed stays readable.
    void end() {
        // A second pass would throw away the console sink added below, and any sink added since,
        // so only the first call acts.
        if (ended_) {
            return;
        }
        ended_ = true;
        LoggingManager::getInstance().clearSinks();
        std::cout.rdbuf(oldOut_);
        std::cerr.rdbuf(oldErr_);
        LoggingManager::getInstance().addSink(
            std::make_shared<OstreamSink>(LogStrategy::logger, &std::cout, false, consoleQueueSize), LogLevel::info);
    }
    std::string out() const { return out_.str(); }
    std::string err() const { return err_.str(); }

private:
    static constexpr std::uint64_t consoleQueueSize = 128;

    // The standard streams point into these two buffers during the capture. Members are destroyed
    // after the destructor body, so end() has detached them by then.
    std::ostringstream out_;
    std::ostringstream err_;
    std::streambuf* oldOut_ = nullptr;
    std::streambuf* oldErr_ = nullptr;
    bool ended_ = false;
};

// Adds one visible option and one positional word to the command line. The word is bound to the
// hidden option "input", so "recording.bin" ends up in the member input, while speed stays in the
// variables map until validate() checks it. The call counter shows a test whether configure() got
// as far as validation.
class InputParser : public OptionsParser {
public:
    InputParser() {
        visible_.add_options()("speed", po::value<double>(), "Replay speed");
        hidden_.add_options()("input", po::value<std::string>(&input), "Input file");
        positional_.add("input", 1);
    }
    const po::options_description& desc() const override { return visible_; }
    const po::options_description& hiddenDesc() const override { return hidden_; }
    const po::positional_options_description& positionalDesc() const override { return positional_; }
    void validate(const po::variables_map& variables) override {
        ++validations;
        // speed has no default, so its count is 0 when it is absent, and the short circuit then
        // keeps as<double>() from being called on an empty value. Zero is refused as well as
        // negative speeds.
        if (variables.count("speed") && variables["speed"].as<double>() <= 0.0) {
            throw InvalidInputError("speed must be positive");
        }
    }

    int validations = 0;
    std::string input;

private:
    po::options_description visible_{"Replay"};
    po::options_description hidden_{"Hidden"};
    po::positional_options_description positional_;
};

// Settings files of one test program, in a folder of its own below the system's temporary folder.
class TemporaryFolder {
public:
    // The process id in the name keeps test programs running at the same time apart. Tests within
    // one program reuse the same path one after the other, each creating and removing the folder.
    TemporaryFolder() : path_(std::filesystem::temp_directory_path() / ("core_test_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        // With an error code a failed removal is ignored. An exception leaving the destructor
        // would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name, const std::string& content) const {
        const std::string path = (path_ / name).string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out. A file of the same name is overwritten.
        std::ofstream(path) << content;
        return path;
    }
    // Only builds the path and creates nothing, so opening it for reading fails unless file() has
    // used the same name.
    std::string missing(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct Outcome {
    bool result;
    std::string out;
    std::string err;
};

class MainApplicationModuleTest : public ::testing::Test {
protected:
    // The two files overlap in part: gate is in both (1.5 and 4), age only in the first, Site only
    // in the second, and the Zones lists differ in length. This lets a test tell replaced, kept
    // and added values apart.
    void SetUp() override {
        algorithmFile = folder.file("algorithm.xml", "<Settings><Tracker><gate>1.5</gate><age>3</age></Tracker>"
                                                     "<Zones><Zone><name>old</name></Zone></Zones></Settings>");
        configurationFile = folder.file("configuration.xml", "<Settings><Tracker><gate>4</gate></Tracker>"
                                                             "<Site><name>north</name></Site><Zones>"
                                                             "<Zone><name>gate</name></Zone>"
                                                             "<Zone><name>yard</name></Zone></Zones></Settings>");
        // Saved because a command line with --log-level changes the level for the whole process,
        // and later tests would inherit it.
        level = LoggingManager::getInstance().getDefaultLogLevel();
    }
    void TearDown() override { LoggingManager::getInstance().setDefaultLogLevel(level); }

    // Takes the arguments without the program name. Each call replaces the module, parser and
    // recorders of the one before, so a test has to read them before it calls run() again.
    Outcome run(std::vector<std::string> args, std::shared_ptr<SettingsManager> store = nullptr,
                const std::string& node = "") {
        // A fresh module per command line: option values stay in a module after configure.
        module = std::make_unique<MainApplicationModule>();
        parser = std::make_shared<InputParser>();
        module->registerOptions(parser);
        validated = 0;
        handedOver.reset();
        module->connectValidated([this] { ++validated; });
        module->connectSettings([this](const std::shared_ptr<SettingsManager>& s) {
            handedOver = s;
            // The path is copied during the signal because the store is shared and its cursor
            // moves again: it reads "Settings.Tracker" here but "Settings" once configure() has
            // returned.
            handedOverPath = s->path();
        });
        // argv[0] is the program name, as in main(). Inserting it first matters, since the
        // pointers collected below would dangle if the strings moved afterwards.
        args.insert(args.begin(), "replay-tool");
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        CapturedConsole console;
        const bool result = module->configure(static_cast<int>(argv.size()), argv.data(), store, node);
        // Ending the capture before the texts are copied ensures that no sink writer is still
        // printing into them, and that later test output reaches the real console.
        console.end();
        return {result, console.out(), console.err()};
    }

    std::unique_ptr<MainApplicationModule> module;
    std::shared_ptr<InputParser> parser;
    int validated = 0;
    std::shared_ptr<SettingsManager> handedOver;
    std::string handedOverPath;
    TemporaryFolder folder;
    std::string algorithmFile;
    std::string configurationFile;
    LogLevel level = LogLevel::info;
};

}  // namespace

TEST_F(MainApplicationModuleTest, RefusedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string errorStart;
        int validations;
        int validated;
    };
    const std::string missing = "ERROR: the option '--configuration-settings' is required but missing\n\n";
    // The two counts show how far configure() got. 0 and 0 is a parse error, 1 and 0 a missing
    // required option or a refusal by the parser itself, and 1 and 1 a bad log level, which is
    // reported only after the validated signal. An empty file name counts as missing.
    const Case cases[] = {
        {{"--help", "--bogus"}, "ERROR: unrecognised option '--bogus'\n\n", 0, 0},
        // Words holding the option library's own placeholders: its error text would never end.
        {{"--x%canonical_option%"}, "ERROR: unrecognised option '--x%canonical_option%'\n\n", 0, 0},
        {{"-c", "x.xml", "--speed", "%value%"}, "ERROR: ", 0, 0},
        {{"-c", "x.xml", "--speed", "fast"}, "ERROR: ", 0, 0},
        {{}, missing, 1, 0},
        {{"-c", ""}, missing, 1, 0},
        {{"-c", "x.xml", "--speed=-1"}, "ERROR: Invalid input : speed must be positive\n", 1, 0},
        {{"-c", "x.xml", "--log-level", "INFO"}, "--log-level 'INFO' is not valid.\n", 1, 1},
        {{"-c", "x.xml", "--log-level", "notset"}, "--log-level 'notset' is not valid.\n", 1, 1},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args);
        const std::string joined = c.args.empty() ? "(none)" : c.args.front() + " ...";
        EXPECT_FALSE(r.result) << joined;
        // Only the start is compared, because some errors are followed by further text such as the
        // usage.
        EXPECT_EQ(r.err.substr(0, c.errorStart.size()), c.errorStart) << joined;
        EXPECT_EQ(parser->validations, c.validations) << joined;
        EXPECT_EQ(validated, c.validated) << joined;
    }
    // Compared in full: after a refusal by a parser no usage is printed.
    EXPECT_EQ(run({"-c", "x.xml", "--speed=-1"}).err, "ERROR: Invalid input : speed must be positive\n");
    const std::string usage = run({}).err;
    EXPECT_NE(usage.find("--algorithm-settings"), std::string::npos) << usage;  // the usage follows
}

TEST_F(MainApplicationModuleTest, HelpPrintsUsageOnly) {
    const Outcome r = run({"--help"});
    EXPECT_FALSE(r.result);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the output begins with the program name.
    EXPECT_EQ(r.out.rfind("replay-tool\n", 0), 0u);
    EXPECT_NE(r.out.find("Print help message"), std::string::npos);
    EXPECT_NE(r.out.find("Replay speed"), std::string::npos);
    EXPECT_EQ(r.out.find("Input file"), std::string::npos);  // hidden options stay hidden
    EXPECT_EQ(parser->validations, 0);
    ASSERT_TRUE(module->getSettingsManager());  // a fresh store exists whatever the outcome
}

TEST_F(MainApplicationModuleTest, ConfigurationTakesPriorityOverAlgorithmSettings) {
    auto given = std::make_shared<SettingsManager>();
    given->set<std::string>("Given.key", "kept");
    const Outcome r = run({"-a", algorithmFile, "-c", configurationFile, "recording.bin"}, given, "Tracker");
    ASSERT_TRUE(r.result) << r.err;
    EXPECT_EQ(validated, 1);
    EXPECT_EQ(parser->input, "recording.bin");

    const auto store = module->getSettingsManager();
    ASSERT_TRUE(store);
    EXPECT_EQ(store, given);  // filled in place, shared with the caller
    EXPECT_EQ(handedOver, store);
    EXPECT_EQ(handedOverPath, "Settings.Tracker");
    EXPECT_EQ(store->path(), "Settings");
    EXPECT_EQ(store->get<std::string>("Given.key"), "kept");
    // The algorithm file sets gate to 1.5 and the configuration file then overrides it with 4. The
    // age of 3 stays because the second file does not mention it.
    EXPECT_EQ(store->get<double>("Tracker.gate"), 4.0);
    EXPECT_EQ(store->get<int>("Tracker.age"), 3);
    EXPECT_EQ(store->get<std::string>("Site.name"), "north");

    // A list of the configuration file replaces the algorithm file's list whole, entry by entry.
    store->pathPush("Zones");
    // Had the lists been joined, there would be three entries with "old" first. The assertion
    // stops the test here, as the loop below relies on both entries being present.
    ASSERT_EQ(store->getChildCount("Zone"), 2);
    const char* const zones[] = {"gate", "yard"};
    for (int i = 0; i < 2; ++i) {
        store->pathPush("Zone", i);
        EXPECT_EQ(store->get<std::string>("name"), zones[i]);
        store->pathPop();
    }
    store->pathPop();
}

TEST_F(MainApplicationModuleTest, UnreadableSettingsFileIsAnError) {
    // The open element is never closed, so this file exists but does not parse.
    const std::string broken = folder.file("broken.xml", "<Settings><open></Settings>");
    const std::string absent = folder.missing("no-such-file.xml");
    struct Case {
        std::vector<std::string> args;
        std::string file;
    };
    const Case cases[] = {
        {{"-c", absent}, absent},
        {{"-a", absent, "-c", configurationFile}, absent},
        {{"-a", algorithmFile, "-c", broken}, broken},
    };
    for (const auto& c : cases) {
        handedOver.reset();
        const Outcome r = run(c.args);
        EXPECT_FALSE(r.result) << c.file;
        EXPECT_EQ(r.err.rfind("Unable to read settings file " + c.file + "\n", 0), 0u) << r.err;
        // The output has to be longer than its first line plus one more newline, so some reason
        // must follow the file name.
        EXPECT_GT(r.err.size(), ("Unable to read settings file " + c.file + "\n\n").size()) << "reason missing";
        EXPECT_FALSE(handedOver);
    }
}

// Level names are accepted in lower case: "debug" passes here, while "INFO" is refused above.
TEST_F(MainApplicationModuleTest, LogLevelSetsTheDefaultLevel) {
    const Outcome r = run({"-c", configurationFile, "--log-level", "debug"});
    ASSERT_TRUE(r.result) << r.err;
    EXPECT_EQ(LoggingManager::getInstance().getDefaultLogLevel(), LogLevel::debug);
}
