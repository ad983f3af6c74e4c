/*
 * Drives the command line parser and the checks that follow it, comparing outcomes, printed text
 * and filled fields. Parsing and checking are separate steps: the parser stores values as given,
 * and the checks for the settings path, record and replay, and compression level each work on the
 * result and write to a stream passed in. Most tests are tables in which each row gets a fresh
 * options object, so no value carries over from one row to the next.
 */
#include <pellin_application/grpc_server/StartUpOptions.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace varnello::pellin;

// Puts a program name in front, because the parser expects the argument layout of main, where
// element 0 is no option. The vector is taken by value, so the insertion leaves the caller's table
// row unchanged. The options are filled in place, while the printed text is replaced on every
// call.
ParseOutcome parse(std::vector<const char*> arguments, StartUpOptions& options, std::string& printed) {
    arguments.insert(arguments.begin(), "Pellin-Server");
    std::ostringstream out;
    const ParseOutcome outcome =
        parseStartUpCommandLine(static_cast<int>(arguments.size()), arguments.data(), options, out);
    printed = out.str();
    return outcome;
}

TEST(StartUpOptionsTest, OutcomesOfCommandLines) {
    struct Case {
        const char* name;
        std::vector<const char*> arguments;
        ParseOutcome outcome;
        const char* printedStart;
    };
    // Help wins whatever the order: "--version --help" still prints the help. Two positional
    // values are allowed, so "a b c" fails at the third. Rows listing only "Error: " leave the
    // rest of the message open. The placeholder row makes sure that a word typed by the user is
    // printed as it is and not expanded by the library.
    const Case cases[] = {
        {"nothing", {}, ParseOutcome::Run, ""},
        {"help", {"-h"}, ParseOutcome::Help, "Pellin Server Application:\n"},
        {"help before version", {"--version", "--help"}, ParseOutcome::Help, "Pellin Server Application:\n"},
        {"version", {"-v"}, ParseOutcome::Version, "2.4.449\n"},
        {"unknown option", {"--frobnicate"}, ParseOutcome::Error, "Error: unrecognised option '--frobnicate'\n\n"},
        {"-e among other arguments", {"-e", "-l"}, ParseOutcome::Error, "Error: unrecognised option '-e'\n\n"},
        {"a value that is no number", {"-c", "high"}, ParseOutcome::Error, "Error: "},
        {"a third positional value", {"a", "b", "c"}, ParseOutcome::Error, "Error: "},
        {"a word holding the option library's placeholder",
         {"--x%canonical_option%"},
         ParseOutcome::Error,
         "Error: unrecognised option '--x%canonical_option%'\n\n"},
    };
    for (const Case& c : cases) {
        StartUpOptions options;
        std::string printed;
        EXPECT_EQ(parse(c.arguments, options, printed), c.outcome) << c.name;
        // Compares only as many characters as the expected start has, so an empty start accepts
        // any output. Output shorter than the expected start counts as a difference.
        EXPECT_EQ(printed.compare(0, std::string(c.printedStart).size(), c.printedStart), 0) << c.name << "\n"
                                                                                             << printed;
        if (c.outcome == ParseOutcome::Error) {
            // An error is followed by an empty line and then the same help text that "-h" prints.
            EXPECT_NE(printed.find("\n\nPellin Server Application:\n"), std::string::npos) << c.name;
        }
    }
}

TEST(StartUpOptionsTest, HelpListsTheMainGroupOnly) {
    StartUpOptions options;
    std::string printed;
    ASSERT_EQ(parse({"--help"}, options, printed), ParseOutcome::Help);
    const std::vector<std::string> inOrder = {"--help",
                                              "--configuration-settings",
                                              "--csv-file",
                                              "--output-trackable-points",
                                              "--record-path",
                                              "--record-manually",
                                              "--compression-level",
                                              "--replay-path",
                                              "--close-after-replay",
                                              "--start-time",
                                              "--replay-factor",
                                              "--start-paused",
                                              "--loop-playback",
                                              "--loglevel",
                                              "--version",
                                              "--publish-background",
                                              "--auth"};
    // Each search begins where the previous name was found, so the names must appear in this
    // order. The position may stay on the start of the last match because no name is a prefix of
    // the one after it.
    std::size_t at = 0;
    for (const std::string& name : inOrder) {
        const std::size_t found = printed.find(name, at);
        ASSERT_NE(found, std::string::npos) << name << " after position " << at << "\n" << printed;
        at = found;
    }
    // Searched without the leading dashes over the whole output, so even a mention inside another
    // option's description would fail the test.
    for (const char* hidden : {"adm-id", "adm-pwd", "allow-3rd-party"}) {
        EXPECT_EQ(printed.find(hidden), std::string::npos) << hidden;
    }
}

TEST(StartUpOptionsTest, ValuesReachTheirFields) {
    StartUpOptions options;
    std::string printed;
    // Mixes short and long spellings on one line. The switches -q, -p, -l and --a3p take no value,
    // so the word after each of them is read as the next argument. "admin" and "secret" have no
    // option name and fill the administrator's id and password by position.
    ASSERT_EQ(parse({"-s",          "a.xml", "-o",     "out.csv",    "--replay-path", "/r",
                     "-q",          "-t",    "2.5",    "-r",         "0.5",           "-p",
                     "-l",          "-c",    "12",     "--loglevel", "debug",         "-a",
                     "reset-admin", "admin", "secret", "--a3p"},
                    options, printed),
              ParseOutcome::Run)
        << printed;
    EXPECT_EQ(options.configurationSettingsPath, "a.xml");
    EXPECT_EQ(options.csvFilePath, "out.csv");
    EXPECT_EQ(options.replayPath, "/r");
    EXPECT_TRUE(options.closeAfterReplay);
    EXPECT_FLOAT_EQ(options.startTime, 2.5f);
    EXPECT_FLOAT_EQ(options.replayFactor, 0.5f);
    EXPECT_TRUE(options.startPaused);
    EXPECT_TRUE(options.loopPlayback);
    // 12 lies outside 0 to 9 and still arrives unchanged: the parser does not correct the level,
    // correctCompressionLevel does that later.
    EXPECT_EQ(options.compressionLevel, 12);
    EXPECT_EQ(options.logLevel, "debug");
    EXPECT_EQ(options.adminCommand, "reset-admin");
    EXPECT_TRUE(options.adminValuesGiven);
    EXPECT_EQ(options.adminId, "admin");
    EXPECT_EQ(options.adminPassword, "secret");
    EXPECT_TRUE(options.allowThirdParty);

    // The id comes by its option name here, with no password. Parsing still succeeds, but the lone
    // id is dropped and not stored, so code reading the options sees either both values or
    // neither.
    StartUpOptions idOnly;
    ASSERT_EQ(parse({"-a", "reset-admin", "--adm-id", "admin"}, idOnly, printed), ParseOutcome::Run);
    EXPECT_FALSE(idOnly.adminValuesGiven) << "only both values count";
    EXPECT_TRUE(idOnly.adminId.empty());

    StartUpOptions longName;
    ASSERT_EQ(parse({"--allow-3rd-party"}, longName, printed), ParseOutcome::Run);
    EXPECT_TRUE(longName.allowThirdParty);
}

// The count includes the program name, so 1 means a start without arguments. A second argument of
// true raises the limit by one: 2 then restores as well, 3 does not.
TEST(StartUpOptionsTest, RestoreOrLoadByArgumentCount) {
    EXPECT_TRUE(startRestoresState(1, false));
    EXPECT_FALSE(startRestoresState(2, false));
    EXPECT_TRUE(startRestoresState(2, true));
    EXPECT_FALSE(startRestoresState(3, true));
}

TEST(StartUpOptionsTest, SettingsPathChecks) {
    struct Case {
        const char* path;
        bool accepted;
        const char* firstLine;
    };
    // Only a lower-case ".xml" at the very end is accepted: "a.b.xml" passes, while
    // "settings.xml.bak" fails although it contains the extension. An empty path gets its own
    // message, since there the option is missing and not malformed.
    const Case cases[] = {
        {"settings.xml", true, ""},
        {"a.b.xml", true, ""},
        {"settings.XML", false, "Please specify a valid xml settings file\n"},
        {"settings", false, "Please specify a valid xml settings file\n"},
        {"settings.xml.bak", false, "Please specify a valid xml settings file\n"},
        {"", false, "A configuration settings file (--configuration-settings, -s) is required.\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream err;
        EXPECT_EQ(checkSettingsPath(c.path, err), c.accepted) << c.path;
        if (!c.accepted) {
            // Each refusal is exactly two lines, the specific one and the same pointer to the
            // help.
            EXPECT_EQ(err.str(), std::string(c.firstLine) + "Please use -h to find more help on command options.\n")
                << c.path;
        }
    }
}

TEST(StartUpOptionsTest, RecordAndReplayChecks) {
    struct Case {
        const char* name;
        const char* recordPath;
        const char* replayPath;
        bool recordManually;
        const char* refusal;  // empty: accepted
    };
    // The record path is examined only for manual recording. A folder that does not exist yet is
    // fine, while "/proc/no-such", which could not be created, passes just because the flag is
    // off. Giving both paths is refused even without the flag.
    const Case cases[] = {
        {"record and replay", "/tmp", "/r", false, "Error: Cannot record and replay simultaneously\n"},
        {"manual without path", "", "", true,
         "Error: Must provide --record-path when --record-manually is specified\n"},
        {"manual into a folder still to be made", "/tmp/no/such/folder/yet", "", true, ""},
        {"manual into a writable folder", "/tmp", "", true, ""},
        {"record path unchecked without manual", "/proc/no-such", "", false, ""},
    };
    for (const Case& c : cases) {
        StartUpOptions options;
        options.recordPath = c.recordPath;
        options.replayPath = c.replayPath;
        options.recordManually = c.recordManually;
        std::ostringstream err;
        // Acceptance is derived from the row: an empty refusal means the check must return true,
        // and the next line then also requires that nothing was printed.
        EXPECT_EQ(checkRecordReplay(options, err), std::string(c.refusal).empty()) << c.name;
        EXPECT_EQ(err.str(), c.refusal) << c.name;
    }
}

TEST(StartUpOptionsTest, CompressionLevelOutsideTheRangeBecomesZero) {
    struct Case {
        int given;
        int used;
        const char* printed;
    };
    // Both ends of the range are valid, so 0 and 9 pass silently. The number at the end of the
    // message is the rejected one and not the one used: 12 prints ": 12" while the level becomes
    // 0.
    const Case cases[] = {
        {0, 0, ""},
        {9, 9, ""},
        {12, 0, "Range expected is between [0-9]. Default value is used : 12\n"},
        {-1, 0, "Range expected is between [0-9]. Default value is used : -1\n"},
    };
    for (const Case& c : cases) {
        StartUpOptions options;
        options.compressionLevel = c.given;
        std::ostringstream out;
        correctCompressionLevel(options, out);
        EXPECT_EQ(options.compressionLevel, c.used) << c.given;
        EXPECT_EQ(out.str(), c.printed) << c.given;
    }
}

}  // namespace
