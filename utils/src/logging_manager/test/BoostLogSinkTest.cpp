/*
 * Checks the sink that writes records to numbered files through Boost.Log channels, and the
 * process-wide tables that decide which record reaches which file. The tables tie a file to its
 * channels and a channel to one level, and logFileFilter decides from both. The sink tests build
 * their sinks with fileSink, write records into them directly or through a Streamer, and read the
 * files back from a temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <logging_manager/BoostLogSink.h>
#include <logging_manager/Streamer.h>

#include "LogTestSupport.h"

namespace {

// The file registrations of the logging core last for the whole process, so every test uses
// channels and files of its own.
std::shared_ptr<BoostLogSink> fileSink(const std::string& file, const std::string& channel, LogLevel level) {
    auto sink = std::make_shared<BoostLogSink>();
    sink->setLoggingFileName(file);
    sink->setLoggingChannel(channel);
    sink->setLoggingFileLogLevel(level);
    sink->setLoggingFileOutput(true);
    // This has to follow the setters, because it registers the file with the name, channel, level
    // and output switch set so far.
    sink->addSink();
    return sink;
}

void emitAllLevels(BoostLogSink& sink, const std::string& name) {
    for (const char* level : {"trace", "debug", "info", "warn", "error"}) {
        // The sink receives finished time and level texts, so the expected lines can hold this
        // fixed stamp and no clock is involved.
        sink.sink("2026-03-01 08:15:02", level, name + ": " + level);
    }
}

TEST(BoostLogSinkNames, PatternPutsTheCounterBeforeTheLastExtension) {
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string file, pattern, folder;
    };
    // Only the last dot of the file name starts the extension, so "pellin.server.log" becomes
    // "pellin.server-%N.log". Without an extension the counter goes to the end, and a bare name is
    // placed in the current folder.
    const std::vector<Case> cases = {
        {"/data/pellin.server.log", "/data/pellin.server-%N.log", "/data"},
        {"/data/server", "/data/server-%N", "/data"},
        {"/data/a b/zone.violations.log", "/data/a b/zone.violations-%N.log", "/data/a b"},
        {"relative/dir/x.txt", "relative/dir/x-%N.txt", "relative/dir"},
        {"server.log", cwd + "/server-%N.log", cwd},
    };
    for (const Case& c : cases) {
        std::string pattern, folder;
        BoostLogSink::targetFileAndDir(c.file, pattern, folder);
        EXPECT_EQ(pattern, c.pattern) << c.file;
        EXPECT_EQ(folder, c.folder) << c.file;
    }
}

TEST(BoostLogSinkTest, FileTakesItsChannelsEachFromItsOwnLevel) {
    TempFolder folder;
    const std::string file = folder.file("shared.log");
    auto a = fileSink(file, "FileTestA", LogLevel::debug);
    // Both sinks share one file but keep their own levels: A passes debug and above, four of its
    // five records, and B passes warn and above, two of five, which makes the six lines below.
    auto b = fileSink(file, "FileTestB", LogLevel::warn);
    auto c = std::make_shared<BoostLogSink>();  // file output off: registers nothing
    c->setLoggingChannel("FileTestC");
    c->addSink();
    emitAllLevels(*a, "A");
    emitAllLevels(*b, "B");
    emitAllLevels(*c, "C");
    EXPECT_EQ(readLines(folder.file("shared-0.log")),
              (std::vector<std::string>{"2026-03-01 08:15:02 [debug] A: debug", "2026-03-01 08:15:02 [info] A: info",
                                        "2026-03-01 08:15:02 [warn] A: warn", "2026-03-01 08:15:02 [error] A: error",
                                        "2026-03-01 08:15:02 [warn] B: warn", "2026-03-01 08:15:02 [error] B: error"}));
    EXPECT_EQ(BoostLogChannelManager::getChannelName(file), (std::vector<std::string>{"FileTestA", "FileTestB"}));
}

TEST(BoostLogSinkTest, FirstRegistrationOfAChannelFixesItsLevelForEveryFile) {
    TempFolder folder;
    auto first = fileSink(folder.file("first.log"), "FileTestFixed", LogLevel::debug);
    // The channel already has debug from the first sink, so the error level asked for here has no
    // effect. The debug record, written once through the first sink, therefore lands in both
    // files.
    auto second = fileSink(folder.file("second.log"), "FileTestFixed", LogLevel::error);
    first->sink("T", "debug", "X: once");
    EXPECT_EQ(BoostLogChannelManager::getChannelLogLevel("FileTestFixed"), LogLevel::debug);
    EXPECT_EQ(readLines(folder.file("first-0.log")), (std::vector<std::string>{"T [debug] X: once"}));
    EXPECT_EQ(readLines(folder.file("second-0.log")), (std::vector<std::string>{"T [debug] X: once"}));
}

TEST(BoostLogSinkTest, NumberingContinuesAfterTheFilesAlreadyInTheFolder) {
    TempFolder folder;
    for (int i = 0; i < 4; ++i) {
        // The temporary stream is closed at the end of the statement, so files 0 to 3 are complete
        // before the sink is set up. The next free number is 4.
        std::ofstream(folder.file("server-" + std::to_string(i) + ".log")) << "old " << i << "\n";
    }
    auto sink = fileSink(folder.file("server.log"), "FileTestRestart", LogLevel::info);
    sink->sink("T", "info", "S: new run");
    EXPECT_EQ(readFile(folder.file("server-4.log")), "T [info] S: new run\n");
    EXPECT_EQ(readFile(folder.file("server-3.log")), "old 3\n");
    // The configured name only serves to build the numbered names and never appears as a file
    // itself.
    EXPECT_FALSE(std::filesystem::exists(folder.file("server.log")));
}

TEST(BoostLogSinkTest, RecordsOfAChannelWithoutFileOutputReachFilesThatRegisteredIt) {
    TempFolder folder;
    auto registered = fileSink(folder.file("borrowed.log"), "FileTestBorrowed", LogLevel::info);
    // This sink has a channel but no file output. Its record still reaches the file, because files
    // choose records by channel and level and not by the sink that wrote them.
    auto borrower = std::make_shared<BoostLogSink>();
    borrower->setLoggingChannel("FileTestBorrowed");
    borrower->addSink();
    borrower->sink("T", "warn", "B: via the other sink");
    EXPECT_EQ(readLines(folder.file("borrowed-0.log")), (std::vector<std::string>{"T [warn] B: via the other sink"}));
}

TEST(BoostLogChannelTables, RegistrationRules) {
    BoostLogChannelManager::addChannel("tables.log", "TablesA");
    // A repeated pair is kept as a second entry, so the list of channels may hold duplicates.
    BoostLogChannelManager::addChannel("tables.log", "TablesA");
    EXPECT_EQ(BoostLogChannelManager::getChannelName("tables.log"), (std::vector<std::string>{"TablesA", "TablesA"}));

    EXPECT_FALSE(BoostLogChannelManager::checkFileLogExist("tables-unknown.log"));
    // Asking for the channels of an unknown file enters that file with an empty list. The order of
    // these three checks matters: the same question is answered with false before this call and
    // with true after it.
    EXPECT_TRUE(BoostLogChannelManager::getChannelName("tables-unknown.log").empty());
    EXPECT_TRUE(BoostLogChannelManager::checkFileLogExist("tables-unknown.log"));

    BoostLogChannelManager::addChannelLogLevel("TablesB", LogLevel::warn);
    BoostLogChannelManager::addChannelLogLevel("TablesB", LogLevel::trace);
    EXPECT_EQ(BoostLogChannelManager::getChannelLogLevel("TablesB"), LogLevel::warn);
    // An unknown channel reads as trace, and the lookup leaves an entry behind, as the count of 1
    // shows.
    EXPECT_EQ(BoostLogChannelManager::getChannelLogLevel("TablesUnknown"), LogLevel::trace);
    EXPECT_EQ(BoostLogChannelManager::channel_logLevel.count("TablesUnknown"), 1u);
}

TEST(BoostLogChannelTables, FilterReadsWithoutRegistering) {
    BoostLogChannelManager::addChannel("filter.log", "FilterA");
    BoostLogChannelManager::addChannelLogLevel("FilterA", LogLevel::info);
    const std::string channel = "FilterA";
    const std::string stranger = "FilterStranger";
    const LogLevel info = LogLevel::info;
    const LogLevel debug = LogLevel::debug;
    EXPECT_TRUE(logFileFilter("filter.log", &info, &channel));
    EXPECT_FALSE(logFileFilter("filter.log", &debug, &channel));
    // A missing level or a missing channel makes the filter reject the record.
    EXPECT_FALSE(logFileFilter("filter.log", nullptr, &channel));
    EXPECT_FALSE(logFileFilter("filter.log", &info, nullptr));
    EXPECT_FALSE(logFileFilter("filter.log", &info, &stranger));
    EXPECT_FALSE(logFileFilter("filter-unknown.log", &info, &channel));
    // Unlike the getters above, the filter must leave both tables as they were when it meets an
    // unknown file or channel.
    EXPECT_FALSE(BoostLogChannelManager::checkFileLogExist("filter-unknown.log"));
    EXPECT_EQ(BoostLogChannelManager::channel_logLevel.count(stranger), 0u);
}

TEST(BoostLogSinkTest, LoggingGoesOnWhileFilesAreRegistered) {
    TempFolder folder;
    Streamer streamer;
    streamer.addSink(fileSink(folder.file("busy.log"), "FileTestBusy", LogLevel::info), LogLevel::trace);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // The threads use the streamer by reference, so they have to be joined before it goes out
        // of scope.
        writers.emplace_back([&streamer] {
            for (int i = 0; i < 200; ++i)
                streamer.stream("W: line", LogLevel::info);
        });
    }
    std::vector<std::shared_ptr<BoostLogSink>> added;
    for (int i = 0; i < 20; ++i) {
        added.push_back(fileSink(folder.file("late" + std::to_string(i) + ".log"), "FileTestLate" + std::to_string(i),
                                 LogLevel::info));
    }
    for (auto& writer : writers)
        writer.join();
    // 4 threads with 200 records each give 800 lines; a smaller number would mean that a
    // registration made records go missing.
    EXPECT_EQ(readLines(folder.file("busy-0.log")).size(), 800u);
}

}  // namespace
