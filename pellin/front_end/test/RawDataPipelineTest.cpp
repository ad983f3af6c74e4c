#include <pellin/front_end/RawDataPipeline.h>

#include <clock/Clock.h>
#include <data_recorder/RawDataRecorder.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>
#include <ytl/ScopedConnection.h>
#include <sim/TcpSensorSimulator.h>

#include <gtest/gtest.h>
#include <testing/Loopback.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using varnello::SettingsManager;
using varnello::modules::SensorParser;
using varnello::pellin::modules::RawDataPipeline;
namespace fs = std::filesystem;

namespace {

// The live simulator's address, of this process's own: its device query service listens on the
// protocol's fixed port 7780 there; its data port is one the system chose.
const std::string SENSOR_HOST = varnello::test_support::processLoopbackAddress();

constexpr std::uint64_t T0 = 1'767'225'600'000'000'000ULL;  // the first recorded frame
constexpr const char* FACTOR_TEXT = "Invalid replay factor (must be greater than 0.001 and less than 128)";

class Folder {
public:
    Folder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("varnello_raw_" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A small scanner (8 beams of 64 columns, above the parser's 400-point minimum) in a busy yard.
varnello::sim::SimSensorSettings smallSensor(const std::string& address = "127.0.0.1") {
    varnello::sim::SimSensorSettings settings;
    settings.address = address;
    for (int beam = 0; beam < 8; ++beam) {
        settings.scanner.elevations.push_back(static_cast<float>((-14.0 + 4.0 * beam) * M_PI / 180.0));
    }
    settings.scanner.columns = 64;
    settings.scanner.rate = 10.0;
    return settings;
}

// frames frames per source, 100 ms apart from T0, written by the recorder into folder.
void record(const fs::path& folder, const std::vector<std::string>& sources, std::size_t frames) {
    using varnello::data_recorder::RawDataRecorder;
    RawDataRecorder recorder(varnello::data_recorder::UNCOMPRESSED, 0, L"", false, RawDataRecorder::CONTINUOUS);
    recorder.setBufferTime(60s);
    for (const std::string& source : sources) {
        recorder.setType(std::wstring(source.begin(), source.end()), varnello::data_recorder::SENSOR_TYPE_1);
    }
    recorder.setPath(folder.string());
    recorder.startLogging();
    const auto made = varnello::sim::makeFrames(smallSensor(), frames, T0);
    for (const auto& frame : made) {
        for (const std::string& source : sources) {
            ASSERT_TRUE(recorder.log(source, std::vector<char>(frame.frame.begin(), frame.frame.end()),
                                     std::chrono::nanoseconds(frame.timestampNs)));
        }
    }
    recorder.stopLogging(false);
}

std::shared_ptr<SettingsManager> settingsFor(const fs::path& folder, const std::vector<std::string>& lidars,
                                             const std::string& host = "127.0.0.1", const std::string& port = "") {
    const fs::path file = folder / "settings.xml";
    std::ofstream out(file);
    out << "<Settings><Sensors>";
    for (const std::string& name : lidars) {
        out << "<Lidar><name>" << name << "</name><host>" << host << "</host>"
            << (port.empty() ? "" : "<port>" + port + "</port>") << "</Lidar>";
    }
    out << "</Sensors></Settings>";
    out.close();
    auto settings = std::make_shared<SettingsManager>();
    EXPECT_TRUE(settings->loadXML(file.string()));
    return settings;
}

template <typename Condition>
bool within20s(Condition condition) {
    for (int i = 0; i < 2000 && !condition(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// What a cloud holds, for comparing clouds of two runs: its sequence and a sum over its points.
struct CloudPrint {
    std::uint64_t sequence = 0;
    double sum = 0;
    std::size_t invalid = 0;
    bool operator==(const CloudPrint& other) const {
        return sequence == other.sequence && sum == other.sum && invalid == other.invalid;
    }
};

CloudPrint printOf(const SensorParser::K7Cloud& cloud) {
    CloudPrint print;
    print.sequence = static_cast<const varnello::ytl::Sequence&>(cloud).value;
    const auto points = cloud.getSlice<varnello::modules::SensorCart>();
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        const auto& p = points[i];
        if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) {
            ++print.invalid;
        } else {
            print.sum += p.x + 2.0 * p.y + 3.0 * p.z;
        }
    }
    return print;
}

// The K7 clouds the parser emits for each sensor, collected under a lock.
class CloudLog {
public:
    void connect(SensorParser& parser, const std::string& name) {
        connections_.emplace_back(parser.connectK7(name, [this, name](SensorParser::K7Cloud cloud) {
            const CloudPrint print = printOf(cloud);
            std::lock_guard<std::mutex> lock(mutex_);
            clouds_[name].push_back(print);
        }));
    }
    std::vector<CloudPrint> of(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = clouds_.find(name);
        return found == clouds_.end() ? std::vector<CloudPrint>() : found->second;
    }
    std::size_t count(const std::string& name) const { return of(name).size(); }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<CloudPrint>> clouds_;
    std::vector<varnello::ytl::ScopedConnection> connections_;
};

// The text of the std::runtime_error the call throws; "" when it returns.
template <typename Call>
std::string errorOf(Call call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// A replay pipeline over a recording of sources in the folder, with settings for lidars.
std::unique_ptr<RawDataPipeline> replayPipeline(const Folder& folder, const std::vector<std::string>& lidars,
                                                float startTime = 0.0F, float factor = 128.0F,
                                                bool startPaused = false) {
    auto pipeline = std::make_unique<RawDataPipeline>(RawDataPipeline::REPLAY, settingsFor(folder.path(), lidars));
    pipeline->setReplayParams((folder.path() / "rec").string(), startTime, factor, startPaused, false);
    return pipeline;
}

}  // namespace

TEST(RawDataPipelineTest, ReplayFactorsAtTheBoundsPassAndOthersFailWithTheRangeText) {
    Folder folder;
    record(folder.path() / "rec", {"A"}, 3);
    struct Case {
        const char* name;
        float factor;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"the minimum", 0.001F, true},
        {"the maximum", 128.0F, true},
        {"below the minimum", 0.0009F, false},
        {"above the maximum", 128.5F, false},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), false},
        {"infinite", std::numeric_limits<float>::infinity(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pipeline = replayPipeline(folder, {"A"}, 0.0F, c.factor);
        EXPECT_EQ(errorOf([&] { pipeline->configureModules(); }), c.accepted ? "" : FACTOR_TEXT);
    }
}

TEST(RawDataPipelineTest, EveryRecordingNeedsASensorAndOneSensorARecording) {
    struct Case {
        const char* name;
        std::vector<std::string> recorded;
        std::vector<std::string> configured;
        std::string error;  // empty: configured
        std::size_t warnings;
    };
    const std::vector<Case> cases = {
        {"recordings A, B with settings A",
         {"A", "B"},
         {"A"},
         "One or more yrecs is missing LIDAR in settings. Playback halted.",
         0},
        {"settings A, B, C with recordings A, B", {"A", "B"}, {"A", "B", "C"}, "", 1},
        {"settings C with recording A",
         {"A"},
         {"C"},
         "All LiDARs in settings are missing playback data. Playback halted.",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        record(folder.path() / "rec", c.recorded, 2);
        ScopedLogCapture capture;
        const auto pipeline = replayPipeline(folder, c.configured);
        EXPECT_EQ(errorOf([&] { pipeline->configureModules(); }), c.error);
        EXPECT_EQ(capture.count("has no corresponding yrec."), c.warnings);
        if (c.warnings == 1) {
            EXPECT_TRUE(capture.contains("LiDAR C has no corresponding yrec."));
        }
    }
}

// 50 frames over 4.9 s: the start time selects the first frame replayed, in whole seconds from the
// recording's first packet; a start time that cannot be counted starts at the beginning.
TEST(RawDataPipelineTest, StartTimeCountsWholeSecondsFromTheFirstPacket) {
    Folder folder;
    record(folder.path() / "rec", {"A"}, 50);
    struct Case {
        const char* name;
        float startTime;
        std::uint64_t firstSequence;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"none", 0.0F, 0, false},
        {"2.9 s gives 2 s", 2.9F, 20, false},
        {"infinite", std::numeric_limits<float>::infinity(), 0, true},
        {"beyond the nanosecond count", 1e12F, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        const auto pipeline = replayPipeline(folder, {"A"}, c.startTime);
        std::atomic<bool> complete{false};
        const varnello::ytl::ScopedConnection onComplete = pipeline->connectComplete([&] { complete = true; });
        pipeline->configureModules();
        CloudLog clouds;
        clouds.connect(*pipeline->getSensorParser(), "A");
        pipeline->start();
        const std::size_t expected = 50 - c.firstSequence;
        ASSERT_TRUE(within20s([&] { return complete && clouds.count("A") == expected; })) << clouds.count("A");
        EXPECT_EQ(clouds.of("A").front().sequence, c.firstSequence);
        EXPECT_EQ(capture.contains("Starting at 0 s instead"), c.warned);
        pipeline->stop();
    }
}

TEST(RawDataPipelineTest, ReplayDeliversEverySourceInOrderAndForwardsCompletion) {
    Folder folder;
    record(folder.path() / "rec", {"A", "B"}, 12);
    const auto pipeline = replayPipeline(folder, {"A", "B"});
    std::atomic<int> completions{0};
    const varnello::ytl::ScopedConnection onComplete = pipeline->connectComplete([&] { ++completions; });
    pipeline->configureModules();
    EXPECT_EQ(pipeline->getNumLidars(), 2U);
    EXPECT_EQ(pipeline->getSensorNames(SensorParser::SensorType::Lidar), (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(pipeline->getRawDataRecorder());
    pipeline->startRecording();  // nothing to record with in replay
    ASSERT_TRUE(pipeline->getClock());
    const auto infos = pipeline->getSensorInfos();
    ASSERT_EQ(infos.size(), 2U);
    EXPECT_EQ(infos[1].name, L"B");
    EXPECT_EQ(infos[1].frameId, L"B");
    EXPECT_EQ(infos[1].sensorType, varnello::data_recorder::SENSOR_TYPE_1);
    // The sensor connections need a sensor manager: in replay they connect nothing.
    EXPECT_NO_THROW(pipeline->connectSensorSpunUp([](const std::string&) {}));

    CloudLog clouds;
    clouds.connect(*pipeline->getSensorParser(), "A");
    clouds.connect(*pipeline->getSensorParser(), "B");
    pipeline->start();
    ASSERT_TRUE(within20s([&] { return completions == 1 && clouds.count("A") == 12 && clouds.count("B") == 12; }));
    const auto a = clouds.of("A");
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].sequence, i);
        EXPECT_EQ(a[i], clouds.of("B")[i]);  // the same frames were recorded for both
    }
    EXPECT_GT(pipeline->getTimestamp(), 0.0F);
    pipeline->stop();
    pipeline->setReplayParams((folder.path() / "missing").string(), 0.0F, 1.0F, false, false);
    EXPECT_EQ(errorOf([&] { pipeline->replay(); }), "Yrec hasn't been loaded");
}

// A failure while parsing (here a subscriber of the parser that throws) drops that packet only:
// the queue's worker lives on, the player goes on pushing, and the error names the source.
TEST(RawDataPipelineTest, AFailedPacketIsDroppedAndTheSourceGoesOn) {
    Folder folder;
    record(folder.path() / "rec", {"A"}, 10);
    ScopedLogCapture capture;
    const auto pipeline = replayPipeline(folder, {"A"});
    std::atomic<bool> complete{false};
    const varnello::ytl::ScopedConnection onComplete = pipeline->connectComplete([&] { complete = true; });
    pipeline->configureModules();
    std::atomic<int> seen{0};
    const varnello::ytl::ScopedConnection failing =
        pipeline->getSensorParser()->connectK7("A", [&](SensorParser::K7Cloud) {
            if (seen++ < 3) {
                throw std::runtime_error("subscriber refused");
            }
        });
    pipeline->start();
    ASSERT_TRUE(within20s([&] { return complete && seen == 10; })) << seen;
    EXPECT_TRUE(capture.contains("A replayed packet of 'A' failed and was dropped: subscriber refused"));
    // Throttled: the three failures in a row give one line.
    EXPECT_EQ(capture.count("A replayed packet of 'A'"), 1U);
    pipeline->stop();
}

// The packet observer names each replayed packet's source before the parser sees it: when a
// source's n-th cloud comes out, exactly n of its packets were observed.
TEST(RawDataPipelineTest, ThePacketObserverSeesEachPacketBeforeItsCloud) {
    Folder folder;
    record(folder.path() / "rec", {"A", "B"}, 8);
    const auto pipeline = replayPipeline(folder, {"A", "B"});
    std::atomic<bool> complete{false};
    const varnello::ytl::ScopedConnection onComplete = pipeline->connectComplete([&] { complete = true; });
    pipeline->configureModules();
    std::map<std::string, std::atomic<int>> observed;
    observed["A"] = 0;
    observed["B"] = 0;
    std::atomic<int> unknown{0};
    pipeline->setReplayPacketObserver([&](const std::string& name) {
        const auto it = observed.find(name);
        if (it == observed.end()) {
            ++unknown;
        } else {
            ++it->second;
        }
    });
    std::map<std::string, std::atomic<int>> clouds;
    clouds["A"] = 0;
    clouds["B"] = 0;
    std::atomic<int> outOfStep{0};
    varnello::ytl::ScopedConnections outputs;
    for (const std::string name : {"A", "B"}) {
        outputs += pipeline->getSensorParser()->connectK7(
            name, [&, name](SensorParser::K7Cloud) { outOfStep += ++clouds[name] == observed[name] ? 0 : 1; });
    }
    pipeline->start();
    ASSERT_TRUE(within20s([&] { return complete && clouds["A"] == 8 && clouds["B"] == 8; }));
    pipeline->stop();
    EXPECT_EQ(observed["A"], 8);
    EXPECT_EQ(observed["B"], 8);
    EXPECT_EQ(unknown, 0);
    EXPECT_EQ(outOfStep, 0);
}

TEST(RawDataPipelineTest, PausedReplayStepsAndNothingActsWithoutAPlayer) {
    RawDataPipeline idle(RawDataPipeline::REPLAY, std::make_shared<SettingsManager>());
    EXPECT_EQ(errorOf([&] { idle.start(); }),
              "Error: Sensor modules are uninitialized. Has the settings file been loaded?");
    idle.pause();
    idle.resume();
    idle.step(100ms);
    idle.seek(100ms);
    idle.replay();
    EXPECT_FALSE(idle.isPaused());
    EXPECT_EQ(idle.getTimestamp(), 0.0F);
    EXPECT_TRUE(idle.getSensorNames(SensorParser::SensorType::Lidar).empty());
    EXPECT_EQ(idle.getNumLidars(), 0U);
    EXPECT_TRUE(idle.getSensorInfos().empty());
    EXPECT_FALSE(idle.getSensorParser());
    EXPECT_FALSE(idle.getDeviceInfoByIp("127.0.0.1"));
    idle.stop();

    Folder folder;
    record(folder.path() / "rec", {"A"}, 30);
    const auto pipeline = replayPipeline(folder, {"A"}, 0.0F, 1.0F, true);
    pipeline->configureModules();
    CloudLog clouds;
    clouds.connect(*pipeline->getSensorParser(), "A");
    pipeline->start();
    EXPECT_TRUE(pipeline->isPaused());
    EXPECT_EQ(clouds.count("A"), 0U);
    pipeline->step(450ms);  // frames at 0, 100, ..., 400 ms, and the player's next one
    EXPECT_TRUE(within20s([&] { return clouds.count("A") >= 5; }));
    EXPECT_LE(clouds.count("A"), 6U);
    // A new factor reaches the running player at once, and is checked first.
    EXPECT_THROW(pipeline->setReplayParams((folder.path() / "rec").string(), 0.0F, std::nanf(""), true, false),
                 std::runtime_error);
    float factor = 0;
    std::string path;
    float start = 0;
    bool paused = false;
    bool loop = true;
    pipeline->getReplayParams(path, start, factor, paused, loop);
    EXPECT_EQ(factor, 1.0F);
    pipeline->resume();
    EXPECT_FALSE(pipeline->isPaused());
    pipeline->step(450ms);  // not paused: no step
    pipeline->pause();
    EXPECT_TRUE(pipeline->isPaused());
    pipeline->stop();
}

// One source's clouds as they came out of the parser: each one's recorded sequence, its stamp on
// the clock, and the loop backs signalled before it.
struct SeenCloud {
    std::uint64_t sequence;
    std::uint64_t stamp;
    int loops;
};

// The first cloud of a source that does not come out in its own pass (the loop backs signalled
// before it are not the passes it follows); "" when there is none. A pass begins where the
// recorded sequence falls back.
std::string firstOutOfItsPass(const std::vector<SeenCloud>& clouds) {
    int pass = 0;
    for (std::size_t i = 0; i < clouds.size(); ++i) {
        pass += i > 0 && clouds[i].sequence < clouds[i - 1].sequence ? 1 : 0;
        if (clouds[i].loops != pass) {
            return "cloud " + std::to_string(i) + " (sequence " + std::to_string(clouds[i].sequence) + " of pass " +
                   std::to_string(pass) + ") came out after " + std::to_string(clouds[i].loops) +
                   " loop backs, stamped " + std::to_string(clouds[i].stamp);
        }
    }
    return "";
}

// A looping replay whose parsing lags behind the player: at the loop back the queues still hold
// packets of the pass that ends. Parsed after the player rewound its clock, such a packet used to
// be stamped into the new pass, where a tracker's reset could not tell it from the new pass's
// clouds: the first frame after the loop back showed the objects where they stood at the
// recording's end. The loop back is signalled only once every packet of the pass is parsed, so
// each cloud comes out in its own pass, before the player rewinds its clock.
TEST(RawDataPipelineTest, ALoopBackIsSignalledOnceEveryPacketOfItsPassIsParsed) {
    Folder folder;
    record(folder.path() / "rec", {"A", "B"}, 120);  // 12 s: a loop back is a jump of the stamps
    auto pipeline = std::make_unique<RawDataPipeline>(RawDataPipeline::REPLAY, settingsFor(folder.path(), {"A", "B"}));
    pipeline->setReplayParams((folder.path() / "rec").string(), 0.0F, 128.0F, false, true);
    pipeline->configureModules();
    std::atomic<int> loops{0};
    const varnello::ytl::ScopedConnection onLoop = pipeline->connectLoop([&] { ++loops; });
    std::mutex mutex;
    std::map<std::string, std::vector<SeenCloud>> seen;
    varnello::ytl::ScopedConnections outputs;
    for (const std::string name : {"A", "B"}) {
        outputs += pipeline->getSensorParser()->connectK7(name, [&, name](SensorParser::K7Cloud cloud) {
            const int before = loops.load();
            if (name == "B" && before == 0) {
                std::this_thread::sleep_for(2ms);  // the first pass of B is parsed slower than it is played
            }
            std::lock_guard<std::mutex> lock(mutex);
            seen[name].push_back({static_cast<const varnello::ytl::Sequence&>(cloud).value,
                                  static_cast<const varnello::ytl::TimeStamp&>(cloud.getMeta()).value, before});
        });
    }
    pipeline->start();
    ASSERT_TRUE(within20s([&] { return loops.load() >= 3; }));
    pipeline->stop();
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string name : {"A", "B"}) {
        EXPECT_GE(seen[name].size(), 3 * 100U) << name;
        EXPECT_EQ(firstOutOfItsPass(seen[name]), "") << name;
    }
}

// A seek of the player while the queues still hold packets of the old position: parsed after the
// player set its clock back, such a packet was stamped at the new position, as at a loop back. The
// seek lets the queues parse what they hold first, so each cloud comes out before the seek that
// follows it returns. Paused for the seek, the player pushes nothing new meanwhile.
TEST(RawDataPipelineTest, ASeekReturnsOnceEveryPacketOfTheOldPositionIsParsed) {
    Folder folder;
    record(folder.path() / "rec", {"A"}, 120);
    const auto pipeline = replayPipeline(folder, {"A"});
    pipeline->enableSeek();
    pipeline->configureModules();
    pipeline->setReplayPacketObserver([](const std::string&) {
        std::this_thread::sleep_for(2ms);  // parsed slower than it is played: the queue fills
    });
    std::atomic<int> seeks{0};
    std::mutex mutex;
    std::vector<SeenCloud> seen;
    const varnello::ytl::ScopedConnection output =
        pipeline->getSensorParser()->connectK7("A", [&](SensorParser::K7Cloud cloud) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back({static_cast<const varnello::ytl::Sequence&>(cloud).value,
                            static_cast<const varnello::ytl::TimeStamp&>(cloud.getMeta()).value, seeks.load()});
        });
    pipeline->start();
    ASSERT_TRUE(within20s([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size() >= 3;
    }));
    pipeline->pause();
    pipeline->seek(0ms);
    ++seeks;
    pipeline->resume();
    ASSERT_TRUE(within20s([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !seen.empty() && seen.back().loops == 1 && seen.back().sequence >= 10;
    }));
    pipeline->stop();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(firstOutOfItsPass(seen), "");
}

// A step's clouds are stamped as far apart as they were recorded, and the step moves the replay
// by its length, on a first pass and on a playback started later (as a seek rebuilds it). The
// clock once stood still while a step's packets were parsed, and the stamps of a step of 1.5 s
// moved about 1 s.
TEST(RawDataPipelineTest, AStepsCloudsAreStampedAsFarApartAsTheyWereRecorded) {
    struct Case {
        const char* name;
        float startTime;
    };
    Folder folder;
    record(folder.path() / "rec", {"A"}, 60);
    for (const Case& c : {Case{"a first pass", 0.0F}, Case{"a playback that starts at 2 s", 2.0F}}) {
        SCOPED_TRACE(c.name);
        const auto pipeline = replayPipeline(folder, {"A"}, c.startTime, 1.0F, true);
        pipeline->configureModules();
        std::mutex mutex;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> clouds;  // sequence, stamp
        const varnello::ytl::ScopedConnection output =
            pipeline->getSensorParser()->connectK7("A", [&](SensorParser::K7Cloud cloud) {
                std::lock_guard<std::mutex> lock(mutex);
                clouds.emplace_back(static_cast<const varnello::ytl::Sequence&>(cloud).value,
                                    static_cast<const varnello::ytl::TimeStamp&>(cloud.getMeta()).value);
            });
        pipeline->start();
        const auto count = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return clouds.size();
        };
        pipeline->step(1500ms);  // the frames of 0 to 1.5 s after the start
        ASSERT_TRUE(within20s([&] { return count() == 16; }));
        pipeline->step(1000ms);
        ASSERT_TRUE(within20s([&] { return count() == 26; }));
        EXPECT_EQ(pipeline->getSimulationTime(),
                  std::chrono::milliseconds(static_cast<int>(c.startTime * 1000)) + 2500ms);
        pipeline->stop();
        std::lock_guard<std::mutex> lock(mutex);
        const std::uint64_t first = static_cast<std::uint64_t>(c.startTime * 10);
        for (std::size_t i = 0; i < clouds.size(); ++i) {
            EXPECT_EQ(clouds[i].first, first + i);
            if (i > 0) {
                const auto apart = static_cast<std::int64_t>(clouds[i].second - clouds[i - 1].second);
                EXPECT_NEAR(static_cast<double>(apart), 100e6, 1e6) << "cloud " << i;
            }
        }
    }
}

// The recorder's out-of-disk report (a root folder with no free space: /proc) stops the recording,
// logs and is forwarded once; after stop and after the pipeline is gone the shared recorder's later
// reports reach nothing of it.
TEST(RawDataPipelineTest, OutOfDiskIsForwardedOnceAndDroppedByStopAndTheDestructor) {
    if (!fs::exists("/proc/self")) {
        GTEST_SKIP() << "needs a file system without free space";
    }
    Folder folder;
    ScopedLogCapture capture;
    auto pipeline = std::make_unique<RawDataPipeline>(RawDataPipeline::LIVE, settingsFor(folder.path(), {"A"}));
    pipeline->setDefaultRecordingPath("/proc");
    pipeline->configureModules();
    std::string path;
    int level = -1;
    pipeline->getRecordingParams(path, level);
    EXPECT_EQ(path, "/proc");  // the default replaced the empty path
    EXPECT_EQ(level, 0);
    pipeline->setMinimumRecordingDiskSpace(1);
    const auto recorder = pipeline->getRawDataRecorder();
    ASSERT_TRUE(recorder);

    std::atomic<int> forwarded{0};
    const varnello::ytl::ScopedConnection onFull = pipeline->connectOutOfDiskSpace([&] { ++forwarded; });
    // Connected after the pipeline's slot, so when it is called the pipeline's has run.
    std::atomic<int> reports{0};
    const auto counting = recorder->connectOutOfDiskSpace([&](void* const&) { ++reports; });
    pipeline->startRecording();
    ASSERT_TRUE(within20s([&] { return reports == 1; }));
    EXPECT_EQ(forwarded, 1);
    EXPECT_FALSE(recorder->isActiveLogging());

    pipeline->stop();
    recorder->startLogging();
    ASSERT_TRUE(within20s([&] { return reports == 2; }));
    EXPECT_EQ(forwarded, 1);

    pipeline.reset();
    recorder->startLogging();
    ASSERT_TRUE(within20s([&] { return reports == 3; }));
    EXPECT_EQ(forwarded, 1);
    // The pipeline's own line came once; the recorder logs each refusal itself.
    EXPECT_EQ(capture.count("Cannot Record: Out of disk space."), 4U);
}

// Against the loopback sensor simulator: clouds come out live; what was recorded between
// startRecording and stopRecording replays to the same clouds.
TEST(RawDataPipelineLiveTest, LiveCloudsComeOutAndTheirRecordingReplaysToThem) {
    Folder folder;
    varnello::sim::SimSensorSettings sensorSettings = smallSensor(SENSOR_HOST);
    sensorSettings.dataPort = 0;
    varnello::sim::TcpSensorSimulator sensor(sensorSettings);
    sensor.start();
    auto live = std::make_unique<RawDataPipeline>(
        RawDataPipeline::LIVE, settingsFor(folder.path(), {"Live"}, SENSOR_HOST, std::to_string(sensor.dataPort())));
    live->setRecordingParams((folder.path() / "recordings").string(), 0);
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    live->configureModules();
    live->configureModules();  // again: what exists stays, and nothing is wired twice
    const varnello::ytl::ScopedConnection onStart = live->connectStartLogging([&] { ++started; });
    const varnello::ytl::ScopedConnection onStop = live->connectStopLogging([&] { ++stopped; });
    std::atomic<int> spunUp{0};
    const varnello::ytl::ScopedConnection onSpunUp = live->connectSensorSpunUp([&](const std::string&) { ++spunUp; });
    CloudLog liveClouds;
    liveClouds.connect(*live->getSensorParser(), "Live");
    live->start();
    ASSERT_TRUE(within20s([&] { return liveClouds.count("Live") >= 2; }));
    EXPECT_TRUE(live->getDeviceInfoByIp(SENSOR_HOST));
    EXPECT_TRUE(within20s([&] { return spunUp >= 1; }));  // the LiDAR manager's, forwarded
    live->startRecording();
    const std::size_t before = liveClouds.count("Live");
    ASSERT_TRUE(within20s([&] { return liveClouds.count("Live") >= before + 8; }));
    live->stopRecording();
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(within20s([&] { return stopped == 1; }));
    const fs::path session = fs::path(live->getRawDataRecorder()->path());
    live->stop();
    // The reset sensor manager does not start again: its owner builds a new pipeline.
    EXPECT_EQ(errorOf([&] { live->start(); }), "Live play start failed");
    const auto liveRun = liveClouds.of("Live");
    for (std::size_t i = 1; i < liveRun.size(); ++i) {
        EXPECT_EQ(liveRun[i].sequence, liveRun[i - 1].sequence + 1) << "every frame parsed once, in order";
    }
    live.reset();
    sensor.stop();

    auto replay =
        std::make_unique<RawDataPipeline>(RawDataPipeline::REPLAY, settingsFor(folder.path(), {"Live"}, SENSOR_HOST));
    replay->setReplayParams(session.string(), 0.0F, 128.0F, false, false);
    std::atomic<bool> complete{false};
    const varnello::ytl::ScopedConnection onComplete = replay->connectComplete([&] { complete = true; });
    replay->configureModules();
    CloudLog replayed;
    replayed.connect(*replay->getSensorParser(), "Live");
    replay->start();
    ASSERT_TRUE(within20s([&] { return complete.load(); }));
    ASSERT_TRUE(within20s([&] { return replayed.count("Live") >= 8; })) << replayed.count("Live");
    std::map<std::uint64_t, CloudPrint> liveBySequence;
    for (const CloudPrint& print : liveRun) {
        liveBySequence[print.sequence] = print;
    }
    for (const CloudPrint& print : replayed.of("Live")) {
        const auto found = liveBySequence.find(print.sequence);
        ASSERT_NE(found, liveBySequence.end()) << print.sequence;
        EXPECT_EQ(found->second, print) << print.sequence;
    }
    replay->stop();
}
