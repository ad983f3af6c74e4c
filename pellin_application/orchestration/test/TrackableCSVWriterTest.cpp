/*
 * Fixes the text that TrackableCSVWriter produces: the header, the 18 fields of a line, the
 * numbering of maps, the dropping of maps that are not newer than the last, and the point files.
 * The tests pass maps straight to slot() and read the file back while the writer is still open, so
 * they depend on the lines having reached the file when slot() returns. The fixture gives each
 * test its own folder and working directory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include <logging_manager/testing/LogCapture.h>
#include <pellin_application/orchestration/TrackableCSVWriter.h>

#include "OrchestrationTestSupport.h"

namespace varnello {
namespace orchestration_test {
namespace {

using pellin::modules::TrackableCSVWriter;
using World = ytl::Cart<float, frames::World>;

const char* const HEADER =
    "sequence,timestamp,id,classification,pos_x,pos_y,pos_z,vel_x,vel_y,vel_z,acc_x,acc_y,acc_z,heading,"
    "heading_rate,sizeInX,sizeInY,sizeInZ";
const std::uint64_t SECOND = 1'000'000'000ULL;

std::vector<std::string> linesOf(const boost::filesystem::path& path) {
    std::ifstream in(path.string());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A trailing empty field is lost: "a,b," gives two fields, not three. The counts of 18 therefore
// also show that the last field of a line is filled.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');) {
        fields.push_back(field);
    }
    return fields;
}

// A fresh folder, made the working directory for the point files, and left afterwards.
class TrackableCSVWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved first, because the working directory belongs to the whole process and later tests
        // need it back.
        previous_ = boost::filesystem::current_path();
        folder_ = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("csv-%%%%-%%%%");
        boost::filesystem::create_directories(folder_);
        boost::filesystem::current_path(folder_);
    }
    void TearDown() override {
        // Left before the folder is removed, so that the process does not stand in a deleted
        // directory.
        boost::filesystem::current_path(previous_);
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder_, ignored);
    }
    boost::filesystem::path file() const { return folder_ / "trackables.csv"; }

    boost::filesystem::path previous_;
    boost::filesystem::path folder_;
};

TEST_F(TrackableCSVWriterTest, AFreshWriterLeavesExactlyTheHeaderAndEmptiesAnOldFile) {
    // The old content is on disk once this statement ends, so the writer meets an existing file
    // and has to empty it.
    std::ofstream(file().string()) << "old\ncontent\n";
    TrackableCSVWriter writer(file().string());
    EXPECT_EQ(linesOf(file()), std::vector<std::string>{HEADER});
    EXPECT_EQ(fieldsOf(HEADER).size(), 18U);
}

TEST_F(TrackableCSVWriterTest, ATrackableLineHasEighteenFieldsWithSixDecimals) {
    TrackableCSVWriter writer(file().string());
    TrackMap map = trackMap(5 * SECOND);
    map.insert(7, trackRow(SECOND, fullStateAt(1.5F, -2), pellin::Classification::person));
    writer.slot<World>(map);
    const auto lines = linesOf(file());
    ASSERT_EQ(lines.size(), 2U);
    // The time is the row's 1 s and not the map's 5 s. The leading 0 is the sequence number of the
    // first map written.
    EXPECT_EQ(lines[1], "0,1.000000,7,person,1.500000,-2.000000,0.000000,1.000000,2.000000,3.000000,0.500000,0.000000,"
                        "-0.500000,0.250000,-0.125000,4.000000,2.000000,1.500000");
}

TEST_F(TrackableCSVWriterTest, MapsAreNumberedByTheMapsWrittenAndOldOrEqualTimesAreDropped) {
    TrackableCSVWriter writer(file().string());
    // A writer starts with 0 as its last time, and a map must be strictly newer, so time 0 is
    // dropped.
    TrackMap zero = trackMap(0);
    zero.insert(1, trackRow(0, fullStateAt(0, 0)));
    writer.slot<World>(zero);  // not newer than the start: nothing
    EXPECT_EQ(linesOf(file()).size(), 1U);

    TrackMap first = trackMap(5 * SECOND);
    // Id 9 goes in before id 4, yet the file lists 4 first: lines follow the ids, and both share
    // the sequence number of their map.
    first.insert(9, trackRow(5 * SECOND - 2, fullStateAt(0, 0)));
    first.insert(4, trackRow(5 * SECOND - 1, fullStateAt(0, 0)));
    writer.slot<World>(first);
    writer.slot<World>(first);  // the same time again: dropped, the sequence does not move
    TrackMap second = trackMap(6 * SECOND);
    second.insert(4, trackRow(6 * SECOND, fullStateAt(0, 0)));
    writer.slot<World>(second);
    TrackMap third = trackMap(7 * SECOND);
    third.insert(4, trackRow(7 * SECOND, fullStateAt(0, 0)));
    writer.slot<World>(third);
    writer.slot<World>(trackMap(2 * SECOND + SECOND / 2));  // older than the last: dropped
    writer.slot<World>(trackMap(8 * SECOND + SECOND / 2));  // empty, after three maps

    const auto lines = linesOf(file());
    // The header, two lines of the first map, one each of the second and third, and one for the
    // empty map; the three dropped calls leave no line.
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_EQ(fieldsOf(lines[1])[0], "0");
    EXPECT_EQ(fieldsOf(lines[1])[2], "4");
    EXPECT_EQ(fieldsOf(lines[1])[1], "5.000000");  // 5 s less 1 ns, to 6 decimals
    EXPECT_EQ(fieldsOf(lines[2])[0], "0");
    EXPECT_EQ(fieldsOf(lines[2])[2], "9");
    EXPECT_EQ(fieldsOf(lines[3])[0], "1");
    EXPECT_EQ(fieldsOf(lines[4])[0], "2");
    // An empty map still takes a sequence number and writes one line, with its own time of 8.5 s,
    // id -1, class unknown and fourteen plain zeros without decimals.
    EXPECT_EQ(lines[5], "3,8.500000,-1,unknown,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(fieldsOf(lines[5]).size(), 18U);
}

TEST_F(TrackableCSVWriterTest, AfterTheTrackersRestartTheTimesThatBeginAgainAreWritten) {
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);  // before the writer takes its logger
    ScopedLogCapture capture;
    TrackableCSVWriter writer(file().string());
    TrackMap late = trackMap(20 * SECOND);
    late.insert(1, trackRow(20 * SECOND, fullStateAt(0, 0)));
    writer.slot<World>(late);
    TrackMap early = trackMap(1 * SECOND);
    early.insert(1, trackRow(1 * SECOND, fullStateAt(0, 0)));
    writer.slot<World>(early);  // a replay looped back, but nobody said so: dropped
    EXPECT_TRUE(capture.contains("Dropped a trackable map of time 1000000000 ns"));
    EXPECT_EQ(linesOf(file()).size(), 2U);
    writer.slotResetTracker(false);  // a reset that keeps the run changes nothing
    writer.slot<World>(early);
    EXPECT_EQ(linesOf(file()).size(), 2U);
    // A reset with true forgets the last time, so 1 s is accepted after 20 s. It neither empties
    // the file nor restarts the numbering.
    writer.slotResetTracker(true);
    writer.slot<World>(early);
    const auto lines = linesOf(file());
    ASSERT_EQ(lines.size(), 3U);
    // The two dropped calls used up no number: the map written after 0 is 1.
    EXPECT_EQ(fieldsOf(lines[2])[0], "1");
    EXPECT_EQ(fieldsOf(lines[2])[1], "1.000000");
}

TEST_F(TrackableCSVWriterTest, ThePointSwitchWritesOneFilePerTrackableAndMap) {
    TrackableCSVWriter writer(file().string());
    writer.setWriteTrackablePoints(true);
    TrackMap map = trackMap(2 * SECOND);
    map.insert(5, trackRow(SECOND, fullStateAt(0, 0), pellin::Classification::person, {{1.5F, -2, 3}, {4, 5, -0.25F}}));
    writer.slot<World>(map);
    // The name is made of the class, the id and the row's time in nanoseconds. It is relative,
    // which is why the fixture changes the working directory.
    const auto points = linesOf(folder_ / "person_5_1000000000.csv");
    // One line for each point, in the order given, with z negated: 3 becomes -3 and -0.25 becomes
    // 0.25, while x and y keep their signs.
    EXPECT_EQ(points, (std::vector<std::string>{"1000000000,0,0,1.5,-2,-3,0,0,0", "1000000000,0,0,4,5,0.25,0,0,0"}));
    // The switch can be turned off on a live writer and holds from the next map on.
    writer.setWriteTrackablePoints(false);
    TrackMap next = trackMap(3 * SECOND);
    next.insert(5, trackRow(3 * SECOND, fullStateAt(0, 0), pellin::Classification::person, {{1, 1, 1}}));
    writer.slot<World>(next);
    EXPECT_FALSE(boost::filesystem::exists(folder_ / "person_5_3000000000.csv"));
}

TEST_F(TrackableCSVWriterTest, AStateWithoutMembersShowsThemAsNan) {
    TrackableCSVWriter writer(file().string());
    TrackMap map = trackMap(SECOND);
    map.insert(1, trackRow(SECOND, core::State(), pellin::Classification::vehicle));
    writer.slot<World>(map);
    const auto fields = fieldsOf(linesOf(file()).at(1));
    ASSERT_EQ(fields.size(), 18U);
    // Columns 5 to 18 are the numbers taken from the state. A state without members shows as nan
    // there, which keeps it apart from the zeros of an empty map.
    for (std::size_t i = 4; i < 18; ++i) {
        EXPECT_EQ(fields[i], "nan") << "column " << i + 1;
    }
}

TEST_F(TrackableCSVWriterTest, AFileThatCannotBeOpenedFailsTheConstruction) {
    // The parent folder does not exist and the writer does not create it, so opening the file
    // fails.
    const std::string path = (folder_ / "no-such-folder" / "x.csv").string();
    try {
        TrackableCSVWriter writer(path);
        // Reached when the constructor does not throw. FAIL() records the failure and returns, so
        // the handler below does not run.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open CSV file " + path);
    }
}

}  // namespace
}  // namespace orchestration_test
}  // namespace varnello
