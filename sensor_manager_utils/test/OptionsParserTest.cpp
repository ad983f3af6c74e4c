/*
 * Runs command lines through the parser as a program would and compares the exact error text, the
 * values that reach the Options record and the layout of the help. The outcome helper does the
 * parsing, notifying and validating for the first two tests, while Paths supplies a real folder, a
 * real file and a name that does not exist. The last test reads the descriptions directly, without
 * parsing anything.
 */
#include <sensor_manager_utils/OptionsParser.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/program_options.hpp>
#include <gtest/gtest.h>

namespace po = boost::program_options;
using varnello::sensor_manager::Options;
using varnello::sensor_manager::OptionsParser;

namespace {

// A folder and a file that exist, for the path rules.
struct Paths {
    // unique_path replaces each % with a random hexadecimal digit, so test runs at the same time
    // get different folders.
    Paths() : folder(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("options-%%%%-%%%%")) {
        boost::filesystem::create_directories(folder);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a test uses it.
        std::ofstream((folder / "file.yrec").string()) << "x";
    }
    // The error_code overload reports a failed removal through its argument; an exception leaving
    // a destructor would end the whole test program.
    ~Paths() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }
    std::string dir() const { return folder.string(); }
    std::string file() const { return (folder / "file.yrec").string(); }
    // Nothing creates this entry, and its parent is the fixture's own new folder, so the name is
    // certain to be absent.
    std::string missing() const { return (folder / "missing").string(); }
    boost::filesystem::path folder;
};

// Parses and validates a command line the way the application does; the error text, "" if valid.
std::string outcome(const std::vector<std::string>& arguments, Options& options) {
    OptionsParser parser(options);
    // The first element stands for the program name, which parse_command_line skips.
    std::vector<const char*> argv{"sensor"};
    // The pointers borrow from the strings in arguments, which outlive the parsing below.
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    po::variables_map vm;
    po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(), parser.desc()), vm);
    // Copies the values from the map into options. Without it validate would see the options as
    // present in vm but read the record's old values.
    po::notify(vm);
    // Only validate is inside the try: a command line that boost itself rejects throws out of this
    // function and fails the test instead of passing as a validation text.
    try {
        parser.validate(vm);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

}  // namespace

// Table of command lines with the complete text expected for each. Where several rules could
// apply, the row also fixes which comes first: with two missing paths the expected text is the
// conflict, not a path error.
TEST(SensorOptionsTest, EveryRuleWithItsText) {
    const Paths paths;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string error;  // the whole what(); "" when valid
    };
    const std::string p = "Invalid Input : ";
    const std::vector<Case> cases = {
        {"nothing", {}, ""},
        {"both paths, even missing ones",
         {"--record-path", "/no/a", "--replay-path", "/no/b"},
         p + "Command line options '--record-path' and '--replay-path' are mutually exclusive. Recording and replaying "
             "simultaneously is not supported. Specify one or the other, not both."},
        {"record path of a file",
         {"--record-path", paths.file()},
         p + "'" + paths.file() + "' is not a valid --record-path."},
        {"record path missing",
         {"--record-path", paths.missing()},
         p + "'" + paths.missing() + "' is not a valid --record-path."},
        {"record path of a folder", {"--record-path", paths.dir(), "--record-manually", "-z", "9"}, ""},
        {"manual recording without a path",
         {"--record-manually"},
         p + "Must provide --record-path when --record-manually is specified"},
        {"replay of a missing path",
         {"--replay-path", paths.missing()},
         p + "The --replay-path '" + paths.missing() + "' could not be found."},
        {"replay of a file", {"--replay-path", paths.file(), "--paused", "--loop", "--use-indexing"}, ""},
        {"replay of a folder", {"--replay-path", paths.dir(), "-r", "2.5", "--start-time=0"}, ""},
        {"speed 0", {"--replay-speed", "0"}, p + "Invalid --replay-speed specified (0).  Must be greater than 0.0."},
        {"speed -1", {"-r", "-1"}, p + "Invalid --replay-speed specified (-1).  Must be greater than 0.0."},
        {"speed NaN", {"-r", "nan"}, p + "Invalid --replay-speed specified (nan).  Must be greater than 0.0."},
        {"speed infinite", {"-r", "inf"}, p + "Invalid --replay-speed specified (inf).  Must be greater than 0.0."},
        {"compression 10",
         {"--compression-level", "10"},
         p + "Invalid --compression-level specified (10).  Must be integer from 0-9"},
        {"compression -1", {"-z", "-1"}, p + "Invalid --compression-level specified (-1).  Must be integer from 0-9"},
        {"compression 0", {"-z", "0"}, ""},
        {"paused without replay", {"--paused"}, p + "Cannot specify --paused when not replaying."},
        {"loop and indexing without replay", {"--loop", "--use-indexing"}, ""},
        {"start -0.5", {"--start-time=-0.5"}, p + "Invalid --start-time specified. Must be positive."},
        {"start NaN", {"-t", "nan"}, p + "Invalid --start-time specified. Must be positive."},
        {"start infinite", {"-t", "inf"}, p + "Invalid --start-time specified. Must be positive."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each row, so a path or speed set by one case cannot change the result
        // of the next.
        Options options;
        EXPECT_EQ(outcome(c.arguments, options), c.error);
    }
}

// Checks both sources of defaults: the compression level of 1 is written by notify, while speed 1
// and start time 0 are the record's own initial values, as those options declare no default.
TEST(SensorOptionsTest, TheRecordGetsTheValuesAndItsDefaults) {
    const Paths paths;
    Options defaults;
    EXPECT_EQ(outcome({}, defaults), "");
    EXPECT_EQ(defaults.compressionLevel(), 1);
    EXPECT_EQ(defaults.replaySpeed(), 1.0F);
    EXPECT_EQ(defaults.startTime(), 0.0F);
    EXPECT_FALSE(defaults.paused() || defaults.loop() || defaults.useIndexing() || defaults.recordManually());
    Options given;
    // 0.5 and 12.25 are exact in binary floating point, so the comparisons below can ask for
    // equality without a tolerance.
    EXPECT_EQ(outcome({"--replay-path", paths.dir(), "-r", "0.5", "-t", "12.25", "--paused", "--loop"}, given), "");
    EXPECT_EQ(given.replayPath(), paths.dir());
    EXPECT_EQ(given.replaySpeed(), 0.5F);
    EXPECT_EQ(given.startTime(), 12.25F);
    EXPECT_TRUE(given.paused() && given.loop());
    // The error type is its own, not the core base's.
    const OptionsParser::InvalidInputError error("x");
    EXPECT_STREQ(error.what(), "Invalid Input : x");
    // The copy must carry the full message, as a thrown exception may be copied on its way to the
    // handler.
    const OptionsParser::InvalidInputError copy = error;
    EXPECT_STREQ(copy.what(), "Invalid Input : x");
}

// Checks order as well as presence by starting each search where the previous option was found.
TEST(SensorOptionsTest, TheHelpTextListsTheOptionsInOrder) {
    Options options;
    const OptionsParser parser(options);
    std::ostringstream help;
    help << parser.desc();
    const std::string text = help.str();
    std::size_t at = 0;
    // The start position matters for "--replay-path", which also appears earlier in the
    // description of --record-path; searching from the compression text skips that mention. The
    // "(=1)" part is how boost prints the default value.
    for (const char* option :
         {"--record-path", "--record-manually", "-z [ --compression-level ] arg (=1)", "0 is no compression",
          "--replay-path", "-r [ --replay-speed ]", "--paused", "--loop", "--use-indexing", "-t [ --start-time ]"}) {
        const std::size_t found = text.find(option, at);
        EXPECT_NE(found, std::string::npos) << option << "\n" << text;
        // After a miss the position stays put, so the remaining options are still searched for and
        // reported individually.
        at = found == std::string::npos ? at : found;
    }
    // The parser adds nothing to these two, so no option is hidden and no positional argument is
    // accepted.
    EXPECT_EQ(parser.hiddenDesc().options().size(), 0U);
    EXPECT_EQ(parser.positionalDesc().max_total_count(), 0U);
}
