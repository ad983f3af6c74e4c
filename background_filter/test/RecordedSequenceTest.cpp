// The probabilistic filter over a recorded sequence: the scene generator's yard seen by one
// scanner from a corner, people and a vehicle moving through it, for 4 s. The classified clouds and
// the published background models of each settings case were recorded once from the filter as it
// stood and are kept here as digests: any change to what the filter outputs, to a single label or
// a single bit of a bin, fails its case.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <background_filter/RadialProbabilisticBackgroundFilter.h>
#include <settings_manager/SettingsManager.h>
#include <sim/Scene.h>
#include <sim/VirtualScanner.h>

#include "TestClouds.h"

namespace varnello {
namespace {

using testing::Bin;
using testing::Cart;
using testing::ClassifiedCloud;
using testing::Intensity;
using testing::PC;
using testing::Polar;
using testing::PolarCloud;
using BackgroundCloud = BackgroundFilter::BackgroundCloud;

constexpr std::size_t FRAMES = 40;
constexpr std::uint64_t PERIOD_NS = 100'000'000;

// 64-bit FNV-1a over the bytes of plain values.
class Digest {
public:
    template <class T>
    void add(const T& value) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (const unsigned char b : bytes) {
            hash_ = (hash_ ^ b) * 0x100000001b3ULL;
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// The sample's yard (three people and a vehicle from seed 7), a scanner of 16 beams from -15° to
// +15° and 900 columns a turn in its south-west corner, 2.5 m up and turned to the centre.
sim::VirtualScanner yardScanner() {
    sim::ScannerSettings settings;
    for (int beam = 0; beam < 16; ++beam) {
        settings.elevations.push_back(static_cast<float>((-15.0 + 2.0 * beam) * M_PI / 180.0));
    }
    settings.columns = 900;
    settings.pose = sim::ScannerPose{-26.0F, -26.0F, 2.5F, static_cast<float>(std::atan2(26.0, 26.0))};
    return sim::VirtualScanner(settings);
}

// Frame k of the sequence as the sensor pipeline hands it on: the scan's ranges and angles, with
// some returns lost on the way (every 37th point of a frame, moving from frame to frame).
std::vector<PolarCloud> recordedSequence() {
    sim::SceneSettings sceneSettings;
    sceneSettings.seed = 7;
    sceneSettings.people = 3;
    sceneSettings.vehicles = 1;
    const sim::Scene scene(sceneSettings);
    const sim::VirtualScanner scanner = yardScanner();
    std::vector<PolarCloud> clouds;
    for (std::size_t k = 0; k < FRAMES; ++k) {
        const std::uint64_t stamp = (k + 1) * PERIOD_NS;
        const client::wire::Cloud scan = scanner.scan(scene, static_cast<double>(k) * 0.1, k, stamp);
        ytl::SoA<Cart, Polar, Intensity> layout;
        layout.reserve(scan.points.size());
        for (std::size_t i = 0; i < scan.points.size(); ++i) {
            const client::wire::CloudPoint& p = scan.points[i];
            const float range = (i + k * 5) % 37 == 0 ? testing::NaN : p.range;
            const float ground = range * std::cos(p.elevation);
            layout.push_back(
                Cart(ground * std::cos(p.azimuth), ground * std::sin(p.azimuth), range * std::sin(p.elevation)),
                Polar(range, p.azimuth, p.elevation), Intensity(p.intensity));
        }
        clouds.emplace_back(BackgroundFilter::Meta(ytl::Dim<2, 0>(scan.columns, scan.rows), ytl::SensorID("LidarA"),
                                                   ytl::Sequence(k), ytl::TimeStamp(stamp)),
                            layout);
    }
    return clouds;
}

struct Outputs {
    std::uint64_t classified = 0;  // digest of every classified cloud's labels, in order
    std::uint64_t background = 0;  // digest of every published model's bins and points, in order
    std::size_t backgroundPoints = 0;
    std::size_t clouds = 0;
    std::size_t publications = 0;
};

Outputs run(const std::function<void(SettingsManager&)>& configure, const std::vector<PolarCloud>& sequence) {
    auto store = std::make_shared<SettingsManager>();
    store->set("BackgroundFilter.numAngularBins", 1000u);
    store->set("BackgroundFilter.distanceBinLength", 1.0);
    store->set("BackgroundFilter.maxBinDistance", 90.0);
    store->set("BackgroundFilter.timeUntilBackground", 1.5);
    store->set("BackgroundFilter.timeUntilForeground", 1.0);
    configure(*store);
    RadialProbabilisticBackgroundFilter filter;
    filter.loadSettings(store);
    Digest classified;
    Digest background;
    Outputs out;
    const auto c1 = filter.connectClassified([&](ClassifiedCloud cloud) {
        const auto& labels = cloud.getSlice<PC>();
        for (auto it = labels.cbegin(); it != labels.cend(); ++it) {
            const PC& label = *it;
            classified.add(label.bits());
            out.backgroundPoints += label == PC::background() ? 1 : 0;
        }
        ++out.clouds;
    });
    const auto c2 = filter.connectBackground([&](BackgroundCloud cloud) {
        const auto& bins = cloud.getSlice<Bin>();
        for (auto it = bins.cbegin(); it != bins.cend(); ++it) {
            const Bin& bin = *it;
            background.add(bin.backgroundProbability);
            background.add(bin.localIntensity);
            background.add(bin.foregroundCount);
            background.add(static_cast<int>(bin.alwaysForeground) | bin.raisedThisFrame << 1 |
                           bin.loweredThisFrame << 2);
        }
        const auto& points = cloud.getSlice<Polar>();
        for (auto it = points.cbegin(); it != points.cend(); ++it) {
            background.add(it->range);
            background.add(it->horizontalAngle);
            background.add(it->verticalAngle);
        }
        ++out.publications;
    });
    for (const PolarCloud& cloud : sequence) {
        filter.slot(cloud);
    }
    out.classified = classified.value();
    out.background = background.value();
    return out;
}

struct SequenceCase {
    const char* name;
    std::function<void(SettingsManager&)> configure;
    Outputs expected;
};

std::function<void(SettingsManager&)> missingReturnsAsFreeSpace(bool upToTheFarthestSeen) {
    return [upToTheFarthestSeen](SettingsManager& s) {
        s.set("BackgroundFilter.useNanAsUnobstructed", true);
        s.set("BackgroundFilter.useNanAsUnobstructed.countTowardsFarthestSeen", upToTheFarthestSeen);
        s.set("BackgroundFilter.consecutiveNanCountNeeded", 2u);
        s.set("BackgroundFilter.certaintyBeforeIgnoringNaNs", 0.8);
    };
}

class RecordedSequenceTest : public ::testing::TestWithParam<SequenceCase> {
protected:
    static void SetUpTestSuite() { sequence_ = new std::vector<PolarCloud>(recordedSequence()); }
    static void TearDownTestSuite() {
        delete sequence_;
        sequence_ = nullptr;
    }
    static std::vector<PolarCloud>* sequence_;
};

std::vector<PolarCloud>* RecordedSequenceTest::sequence_ = nullptr;

TEST_P(RecordedSequenceTest, ClassifiedCloudsAndBackgroundsAreTheRecordedOnes) {
    const SequenceCase& c = GetParam();
    const Outputs out = run(c.configure, *sequence_);
    EXPECT_EQ(out.clouds, c.expected.clouds);
    EXPECT_EQ(out.publications, c.expected.publications);
    EXPECT_EQ(out.backgroundPoints, c.expected.backgroundPoints);
    EXPECT_EQ(out.classified, c.expected.classified) << std::hex << out.classified;
    EXPECT_EQ(out.background, c.expected.background) << std::hex << out.background;
}

// Outputs{classified digest, background digest, background points, clouds, publications}
INSTANTIATE_TEST_SUITE_P(
    Settings, RecordedSequenceTest,
    ::testing::Values(
        // The sample's model: 1000 bins for 900 columns, 90 distance bins of 1 m.
        SequenceCase{
            "TheSamplesModel", [](SettingsManager&) {}, {9296087841619599082ULL, 453324902849085929ULL, 260677, 30, 4}},
        // The defaults' shape: 5000 bins, 10 m; most returns lie beyond it.
        SequenceCase{"TheDefaultShape",
                     [](SettingsManager& s) {
                         s.set("BackgroundFilter.numAngularBins", 5000u);
                         s.set("BackgroundFilter.maxBinDistance", 10.0);
                     },
                     {4126775932434724565ULL, 4440232181956429296ULL, 261156, 30, 4}},
        // Fewer bins than columns, so that columns share a bin, updated on every third frame.
        SequenceCase{"SharedBinsEveryThirdFrame",
                     [](SettingsManager& s) {
                         s.set("BackgroundFilter.numAngularBins", 600u);
                         s.set("BackgroundFilter.updateEveryNthFrame", 3u);
                     },
                     {4979253609009526997ULL, 3707041503664483333ULL, 260194, 30, 4}},
        // Missing returns clear their ray once a few come in a row; a ray certain enough of its
        // background then ignores them.
        SequenceCase{"MissingReturnsAsFreeSpace",
                     missingReturnsAsFreeSpace(false),
                     {2556473828826086842ULL, 5852061510968556588ULL, 424275, 30, 4}},
        // The same up to the farthest return seen on the ray.
        SequenceCase{"MissingReturnsUpToTheFarthestSeen",
                     missingReturnsAsFreeSpace(true),
                     {2366460867016551482ULL, 15291186111596201079ULL, 431521, 30, 4}},
        SequenceCase{"AcceleratedAndLocked",
                     [](SettingsManager& s) {
                         s.set("BackgroundFilter.ForegroundAcceleration.enabled", true);
                         s.set("BackgroundFilter.ForegroundAcceleration.timeUntilForegroundRateDoubles", 0.5);
                         s.set("BackgroundFilter.ForegroundLock.enabled", true);
                         s.set("BackgroundFilter.ForegroundLock.timeUntilAlwaysForeground", 1.0);
                     },
                     {15026530331266134394ULL, 12207988589208331257ULL, 260629, 30, 4}},
        // The sample's bins on every third frame: each update visits a third of every ring.
        SequenceCase{"EveryThirdFrame",
                     [](SettingsManager& s) { s.set("BackgroundFilter.updateEveryNthFrame", 3u); },
                     {17020766059998978309ULL, 12251564712542960828ULL, 260616, 30, 4}},
        // Columns sharing bins with missing returns as free space up to the farthest seen, the
        // accelerated lowering, the lock and the intensity filter at once.
        SequenceCase{"SharedBinsWithEveryRayOption",
                     [](SettingsManager& s) {
                         missingReturnsAsFreeSpace(true)(s);
                         s.set("BackgroundFilter.numAngularBins", 600u);
                         s.set("BackgroundFilter.ForegroundAcceleration.enabled", true);
                         s.set("BackgroundFilter.ForegroundAcceleration.timeUntilForegroundRateDoubles", 0.5);
                         s.set("BackgroundFilter.ForegroundLock.enabled", true);
                         s.set("BackgroundFilter.ForegroundLock.timeUntilAlwaysForeground", 1.0);
                         s.set("BackgroundFilter.IntensityFilter.enabled", true);
                         s.set("BackgroundFilter.IntensityFilter.intensityThreshold", 20.0);
                     },
                     {15410631474997697349ULL, 11161217842445653999ULL, 431460, 30, 4}},
        SequenceCase{"IntensityAndNoiseFilters",
                     [](SettingsManager& s) {
                         s.set("BackgroundFilter.IntensityFilter.enabled", true);
                         s.set("BackgroundFilter.IntensityFilter.intensityThreshold", 20.0);
                         s.set("BackgroundFilter.NoiseFilter.enabled", true);
                         s.set("BackgroundFilter.NoiseFilter.minNumNoisePoints", 1);
                         s.set("BackgroundFilter.NoiseFilter.maxNumNoisePoints", 40);
                         s.set("BackgroundFilter.NoiseFilter.Radius.scale", 0.01);
                     },
                     {2643851380486617429ULL, 453324902849085929ULL, 261594, 30, 4}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace varnello
