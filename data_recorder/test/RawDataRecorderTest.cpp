/*
 * Drives a RawDataRecorder against real temporary folders and checks what it leaves on disk:
 * session folders, numbered files per source, packet counts and the settings file. Packets carry
 * synthetic stamps counted from T0, so buffers, tails and rollovers of seconds or minutes pass
 * without real waiting. Where a test counts recorded packets, it first copies path(), then resets
 * the recorder, and only then opens the files, so that the writers have finished with them.
 */
#include <data_recorder/RawDataRecorder.h>

#include <regex>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

#include "RecordingFixture.h"

using namespace varnello::data_recorder;
using namespace recording_test;
namespace fs = std::filesystem;

namespace {

// No terminating zero is added, so "a0" counts as 2 bytes.
std::vector<char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting makes the exact list comparisons hold.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<fs::path> sessionFolders(const fs::path& root) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.is_directory()) {
            folders.push_back(entry.path());
        }
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

// Returned by pointer so that a test can end the recorder with reset() and then read its files.
// With start set, recording begins at construction; otherwise the recorder idles until
// startLogging().
std::unique_ptr<RawDataRecorder> makeRecorder(const TempFolder& root, RawDataRecorder::RecordingMode mode,
                                              bool start = false) {
    return std::make_unique<RawDataRecorder>(UNCOMPRESSED, -1, root.path().wstring(), start, mode);
}

std::size_t packetsIn(const fs::path& file) {
    LogFileReader reader(file.wstring(), 1);
    reader.init(false);
    return readAll(reader).size();
}

}  // namespace

TEST(RawDataRecorderTest, SourcesBeforeTheStartShareOneTimeNamedSessionFolder) {
    TempFolder root;
    auto recorder = makeRecorder(root, RawDataRecorder::CONTINUOUS);
    // Both early packets, 1 ms apart, fall well inside this 10 s window.
    recorder->setBufferTime(std::chrono::seconds(10));
    EventCounter starts;
    recorder->connectStartLogging([&] { starts.add(); });
    EXPECT_TRUE(recorder->log(std::wstring(L"a"), bytes("a0"), std::chrono::nanoseconds(T0)));
    EXPECT_TRUE(recorder->log(std::string("b"), bytes("b0"), std::chrono::nanoseconds(T0 + MS)));
    EXPECT_TRUE(recorder->path().empty());
    recorder->startLogging();
    // One event per source already known, a and b; c, first seen while recording, raises its own.
    EXPECT_EQ(starts.count(), 2);
    EXPECT_TRUE(recorder->isActiveLogging());
    recorder->log(std::wstring(L"c"), bytes("c0"), std::chrono::nanoseconds(T0 + 2 * MS));
    EXPECT_EQ(starts.count(), 3);
    EXPECT_EQ(recorder->getBytesReceived(L"a"), 2U);
    // An unknown source reads as zero bytes rather than failing.
    EXPECT_EQ(recorder->getBytesReceived(L"nobody"), 0U);
    const fs::path session = fs::path(recorder->path());
    recorder.reset();

    const auto folders = sessionFolders(root.path());
    ASSERT_EQ(folders.size(), 1U);
    EXPECT_EQ(folders[0], session);
    EXPECT_TRUE(
        std::regex_match(session.filename().string(), std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.\d{3})")));
    // Masking with perms::all drops special bits such as set-group-id, which a folder can inherit
    // from its parent. What remains must be 0770: nothing for others.
    EXPECT_EQ(fs::status(session).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_all);
    EXPECT_EQ(namesIn(session), (std::vector<std::string>{"a.i00", "a.y00", "b.i00", "b.y00", "c.i00", "c.y00"}));
}

TEST(RawDataRecorderTest, RolloverNumbersFollowThePeriodAndLateSourcesJoinIt) {
    TempFolder root;
    auto recorder = makeRecorder(root, RawDataRecorder::CONTINUOUS, true);
    const std::uint64_t minute = 60 * SECOND;
    struct Step {
        const wchar_t* source;
        std::uint64_t time;
    };
    // File 00 of a takes T0 and 4 min; the packet at 5 min 1 s begins 01. Source b first appears
    // then, so it starts at 01 and has no 00. Its packet at 12 min comes 6 min 59 s after that
    // rollover and begins 02, which a enters with its next packet. The last stamp, 4 min 58 s,
    // lies 7 min 2 s before the rollover at 12 min, so a begins 03.
    const Step steps[] = {
        {L"a", T0},
        {L"a", T0 + 4 * minute},
        {L"a", T0 + 5 * minute + SECOND},  // more than a period: file 01
        {L"b", T0 + 5 * minute},           // older than the last rollover by a second: no rollover
        {L"b", T0 + 12 * minute},          // file 02 for both
        {L"a", T0 + 12 * minute + SECOND},
        {L"a", T0 + 5 * minute - 2 * SECOND},  // a clock step back of more than a period: file 03
    };
    for (const Step& step : steps) {
        // one packet at a time, so that each rollover meets an idle writer
        const std::uint64_t before = recorder->getTotalFileSize(step.source);
        recorder->log(std::wstring(step.source), bytes("x"), std::chrono::nanoseconds(step.time));
        // Polls for up to about 5 s (1000 waits of 5 ms); a changed total size is the sign that
        // the packet has been written.
        for (int i = 0; i < 1000 && recorder->getTotalFileSize(step.source) == before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Ends the test here, since a packet that never arrived would make the later file numbers
        // meaningless.
        ASSERT_NE(recorder->getTotalFileSize(step.source), before);
    }
    const fs::path session = fs::path(recorder->path());
    recorder.reset();
    // b has no 03 because it gets no packet after that rollover.
    EXPECT_EQ(namesIn(session), (std::vector<std::string>{"a.i00", "a.i01", "a.i02", "a.i03", "a.y00", "a.y01", "a.y02",
                                                          "a.y03", "b.i01", "b.i02", "b.y01", "b.y02"}));
    EXPECT_EQ(packetsIn(session / "b.y01"), 1U);
    EXPECT_EQ(packetsIn(session / "a.y00"), 2U);
}

TEST(RawDataRecorderTest, SegmentOnStopStartsANewFolderAfterTheTails) {
    TempFolder root;
    auto recorder = makeRecorder(root, RawDataRecorder::SEGMENT_ON_STOP);
    recorder->setBufferTime(std::chrono::seconds(5));
    EventCounter stops;
    recorder->connectStopLogging([&] { stops.add(); });
    recorder->startLogging();
    recorder->log(std::wstring(L"a"), bytes("1"), std::chrono::nanoseconds(T0));
    const std::wstring first = recorder->path();
    // With true the writer keeps recording for a tail of the buffer time, here 5 s, so the packet
    // at T0 + 1 s still lands in the first folder.
    recorder->stopLogging(true);
    EXPECT_FALSE(recorder->isActiveLogging());
    EXPECT_TRUE(recorder->isLogging());  // the tail runs
    recorder->log(std::wstring(L"a"), bytes("2"), std::chrono::nanoseconds(T0 + SECOND));
    EXPECT_EQ(recorder->path(), first);
    // 10 s is past the 5 s tail, so this packet ends it and raises the stop without being
    // recorded; the first folder keeps packets 1 and 2.
    recorder->log(std::wstring(L"a"), bytes("3"), std::chrono::nanoseconds(T0 + 10 * SECOND));
    ASSERT_TRUE(stops.waitFor(1));
    // The segment changes only when no tail is running, so packet 4 must not be sent before this
    // holds.
    ASSERT_FALSE(recorder->isLogging());
    // the first packet after the tails ends the segment
    recorder->log(std::wstring(L"a"), bytes("4"), std::chrono::nanoseconds(T0 + 11 * SECOND));
    EXPECT_TRUE(recorder->path().empty());
    recorder->startLogging();
    recorder->log(std::wstring(L"a"), bytes("5"), std::chrono::nanoseconds(T0 + 12 * SECOND));
    const std::wstring second = recorder->path();
    recorder.reset();
    EXPECT_NE(first, second);
    EXPECT_EQ(packetsIn(fs::path(first) / "a.y00"), 2U);
    // the packet that ended the segment waited in the new writer's pre-trigger buffer
    EXPECT_EQ(packetsIn(fs::path(second) / "a.y00"), 2U);
}

TEST(RawDataRecorderTest, ContinuousModeResumesTheSameFilesAndRewritesTheSettings) {
    TempFolder root;
    auto settings = std::make_shared<varnello::SettingsManager>();
    settings->set<std::string>("Lidar.name", "front");
    auto recorder = makeRecorder(root, RawDataRecorder::CONTINUOUS);
    // Given before the start: the recorder keeps the settings and writes them into the session
    // folder once recording begins.
    recorder->writeSettings(settings);
    recorder->startLogging();
    recorder->log(std::wstring(L"a"), bytes("1"), std::chrono::nanoseconds(T0));
    const fs::path session = fs::path(recorder->path());
    ASSERT_TRUE(fs::exists(session / "settings.xml"));
    EXPECT_EQ(fs::status(session / "settings.xml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
    // Removed so that finding it again later proves the second start wrote it, not that the first
    // copy survived.
    fs::remove(session / "settings.xml");
    recorder->stopLogging(false);
    recorder->startLogging();
    EXPECT_EQ(fs::path(recorder->path()), session);
    EXPECT_TRUE(fs::exists(session / "settings.xml"));
    recorder->log(std::wstring(L"a"), bytes("2"), std::chrono::nanoseconds(T0 + SECOND));
    // the same values change nothing and keep recording; roots are compared element by element,
    // so a doubled separator names the same root (a trailing one would add an empty element)
    recorder->setPathPrefix(root.path().parent_path().wstring() + L"//" + root.path().filename().wstring());
    recorder->setPath(session.wstring());
    EXPECT_TRUE(recorder->isActiveLogging());
    EXPECT_EQ(fs::path(recorder->path()), session);
    recorder.reset();
    EXPECT_EQ(sessionFolders(root.path()), std::vector<fs::path>{session});
    // Both packets are in file 00, so the second start continued that file, neither replacing it
    // nor beginning 01.
    EXPECT_EQ(packetsIn(session / "a.y00"), 2U);
}

TEST(RawDataRecorderTest, FailedSettingsSaveIsLoggedWithTheReason) {
    TempFolder root;
    ScopedLogCapture capture;
    auto settings = std::make_shared<varnello::SettingsManager>();
    auto recorder = makeRecorder(root, RawDataRecorder::CONTINUOUS);
    const fs::path session = root.path() / "fixed";
    // A path set by hand takes the place of the time-named folder, so the test knows beforehand
    // where settings.xml will go.
    recorder->setPath(session.wstring());
    fs::create_directories(session / "settings.xml");  // a folder where the file should go
    recorder->writeSettings(settings);
    recorder->startLogging();
    EXPECT_TRUE(capture.contains("Failed to save settings into"));
    // A failed save costs only the settings file; recording goes on.
    EXPECT_TRUE(recorder->isActiveLogging());
}

TEST(RawDataRecorderTest, DiskWatchRunsOnlyWithAMinimumAndStopDoesNotWaitForIt) {
    TempFolder root;
    auto recorder = makeRecorder(root, RawDataRecorder::CONTINUOUS);
    // Atomic because a report may come from another thread than the test's.
    std::atomic<int> reports{0};
    recorder->connectOutOfDiskSpace([&](void* const&) { ++reports; });
    recorder->setMinimumRecordingDiskSpace(1);
    EXPECT_EQ(recorder->getMinimumRecordingDiskSpace(), 1);
    recorder->startLogging();
    EXPECT_TRUE(recorder->isActiveLogging());
    // returns at once although the watcher waits 30 s between checks (the test time-out guards it)
    recorder->stopLogging(false);
    EXPECT_FALSE(recorder->isActiveLogging());
    EXPECT_EQ(reports.load(), 0);
    // a missing root folder is not low on disk: recording starts and the folder is made
    TempFolder other;
    RawDataRecorder missingRoot(UNCOMPRESSED, -1, (other.path() / "not" / "yet").wstring(), false,
                                RawDataRecorder::CONTINUOUS);
    missingRoot.setMinimumRecordingDiskSpace(1);
    // Two levels are missing, so the start has to create the whole chain, not just the last
    // folder.
    missingRoot.startLogging();
    EXPECT_TRUE(missingRoot.isActiveLogging());
    EXPECT_TRUE(fs::exists(other.path() / "not" / "yet"));
}

TEST(RawDataRecorderTest, StartDuringATailKeepsThatWriterRecording) {
    TempFolder root;
    auto recorder = makeRecorder(root, RawDataRecorder::CONTINUOUS);
    recorder->setBufferTime(std::chrono::seconds(5));
    EventCounter stops;
    recorder->connectStopLogging([&] { stops.add(); });
    recorder->startLogging();
    recorder->log(std::wstring(L"a"), bytes("1"), std::chrono::nanoseconds(T0));
    recorder->stopLogging(true);
    recorder->startLogging();
    // 30 s is far past the 5 s tail: were the tail still running, this packet would end it and
    // raise the stop.
    recorder->log(std::wstring(L"a"), bytes("2"), std::chrono::nanoseconds(T0 + 30 * SECOND));
    // Passing costs the full 200 ms, because the absence of an event can only be shown by waiting
    // it out.
    EXPECT_FALSE(stops.waitFor(1, std::chrono::milliseconds(200)));
    EXPECT_TRUE(recorder->isLogging());
    const fs::path session = fs::path(recorder->path());
    recorder.reset();
    EXPECT_EQ(packetsIn(session / "a.y00"), 2U);
}

TEST(RawDataRecorderTest, TimestampIsWholeHundredNanosecondSteps) {
    const auto stamp = RawDataRecorder::getTimestamp();
    EXPECT_EQ(stamp.count() % 100, 0);
    // T0 is 1.7e18 ns, so this also catches a wrong unit: the same moment in microseconds would be
    // about 1.7e15 and fail.
    EXPECT_GT(stamp.count(), static_cast<std::int64_t>(T0));
}
