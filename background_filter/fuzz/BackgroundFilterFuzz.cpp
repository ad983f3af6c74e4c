// Feeds both background filters with polar clouds and settings made from the fuzzer's bytes:
// clouds of up to a few hundred rows whose ranges, angles and intensities are any floats (NaN,
// infinities, negative, huge), after a few settings taken from the same bytes. Expected failures
// (a bad horizontal index, a refused cloud) are std::runtime_error; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <background_filter/RadialBackgroundFilter.h>
#include <background_filter/RadialProbabilisticBackgroundFilter.h>
#include <logging_manager/LoggingManager.h>
#include <settings_manager/SettingsManager.h>

namespace {

using varnello::BackgroundFilter;
namespace ytl = varnello::ytl;

// A cursor over the fuzzer's input that cannot fail: once the bytes run out every read gives 0, so
// a short input still decodes into complete settings and clouds. It only borrows the bytes, which
// must outlive it.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return offset_ >= size_; }
    std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    float f32() {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            // The first byte read is the lowest, whatever the host's byte order: 00 00 80 3F gives
            // 0x3F800000, which is 1.0f.
            bits |= static_cast<std::uint32_t>(byte()) << (8 * i);
        }
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Mostly ordinary values, sometimes the raw float: the interesting cases stay reachable.
    float value(float scale) {
        const std::uint8_t kind = byte();
        // Kinds 0 to 199 are scaled, so kind 40 with scale 0.05 gives 2.0. Kinds 200 to 255 read
        // four more bytes, so the number of bytes consumed varies with the data.
        return kind < 200 ? static_cast<float>(kind) * scale : f32();
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// The order of the reads decides which byte feeds which setting: adding, removing or moving one
// changes what an existing input means from there on.
std::shared_ptr<varnello::SettingsManager> settingsFrom(Bytes& in) {
    auto settings = std::make_shared<varnello::SettingsManager>();
    const std::uint8_t flags = in.byte();
    // Values go in as text. Signed bytes keep their sign through the remainder: 0xFB is -5, and -5
    // % 4 is -1, so zero and negative counts are reached too.
    auto set = [&settings](const std::string& key, auto value) {
        std::ostringstream text;
        // Nine significant digits are enough to bring any finite float back exactly from its text.
        text.precision(9);
        text << value;
        settings->set("BackgroundFilter." + key, text.str());
    };
    set("numAngularBins", in.u16() % 1024);
    set("distanceBinLength", in.value(0.05f));
    set("maxBinDistance", in.value(0.5f));
    set("timeUntilBackground", in.value(0.5f));
    set("timeUntilForeground", in.value(0.5f));
    set("updateEveryNthFrame", in.byte() % 6);
    set("publishBackgroundEveryNthFrame", static_cast<int>(static_cast<std::int8_t>(in.byte())) % 4);
    set("useNanAsUnobstructed", (flags & 1) != 0);
    set("useNanAsUnobstructed.countTowardsFarthestSeen", (flags & 2) != 0);
    set("consecutiveNanCountNeeded", in.byte() % 4);
    set("certaintyBeforeIgnoringNaNs", in.value(0.01f));
    set("ForegroundAcceleration.enabled", (flags & 4) != 0);
    set("ForegroundAcceleration.timeUntilForegroundRateDoubles", in.value(0.1f));
    set("ForegroundLock.enabled", (flags & 8) != 0);
    set("ForegroundLock.timeUntilAlwaysForeground", in.value(0.1f));
    set("IntensityFilter.enabled", (flags & 16) != 0);
    set("NoiseFilter.enabled", (flags & 32) != 0);
    set("NoiseFilter.minNumNoisePoints", static_cast<int>(static_cast<std::int8_t>(in.byte())));
    set("NoiseFilter.maxNumNoisePoints", static_cast<int>(static_cast<std::int8_t>(in.byte())) * 4);
    set("resetInterval", static_cast<int>(static_cast<std::int8_t>(in.byte())));
    if ((flags & 64) != 0) {
        settings->set("BackgroundFilter.excludeFromUseNanAsUnobstructed.Lidars.Lidar.name", std::string());
        // No min or max is set, so the ring gets the default interval from -2π to 2π. The id is 0
        // to 3.
        settings->set("BackgroundFilter.excludeFromUseNanAsUnobstructed.Lidars.Lidar.Rings.Ring.id",
                      static_cast<int>(in.byte() % 4));
    }
    return settings;
}

// At most 299 rows of 39 columns, 11661 points; either count may be 0, which gives a cloud without
// points. Points past the end of the input get range 0, theta -3 and intensity 0.
BackgroundFilter::PolarCloud cloudFrom(Bytes& in, std::uint64_t stamp) {
    const std::size_t rows = in.u16() % 300;
    const std::size_t columns = in.byte() % 40;
    ytl::SoA<BackgroundFilter::Cart, BackgroundFilter::Polar, BackgroundFilter::Intensity> layout;
    for (std::size_t i = 0; i < rows * columns; ++i) {
        const float range = in.value(0.1f);
        // Scaled kinds spread theta from -3.0 to about 2.97, nearly a full turn; only the raw
        // floats go beyond that.
        const float theta = in.value(0.03f) - 3.0f;
        const float intensity = in.value(1.0f);
        layout.push_back(BackgroundFilter::Cart(range, theta, 0), BackgroundFilter::Polar(range, theta, 0.0f),
                         BackgroundFilter::Intensity(intensity));
    }
    // Dimensions go fastest first, hence columns before rows.
    return BackgroundFilter::PolarCloud(BackgroundFilter::Meta(ytl::Dim<2, 0>(columns, rows), ytl::SensorID(""),
                                                               ytl::Sequence(stamp),
                                                               ytl::TimeStamp(stamp * 100000000ull)),
                                        layout);
}

// A filter that threw is fed again with the next cloud, so its state after a failed one is
// exercised as well.
template <class Filter>
void feed(Filter& filter, const BackgroundFilter::PolarCloud& cloud) {
    try {
        filter.slot(cloud);
    } catch (const std::runtime_error&) {
        // a bad horizontal index or a refused cloud: the expected failures of garbled input
    }
}

}  // namespace

// The fuzzing engine calls this many times in one process. Both filters are built anew on each
// call, so no learned model carries over from one input to the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A static initialiser runs once per process, so the log level is set on the first call only.
    static const bool quiet = [] {
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::error);
        return true;
    }();
    (void)quiet;
    Bytes in(data, size);
    varnello::RadialProbabilisticBackgroundFilter probabilistic;
    varnello::RadialBackgroundFilter radial;
    std::size_t received = 0;
    auto count = [&received](auto) { ++received; };
    probabilistic.connectBackground(count);
    // Without a subscriber here the filtered cloud would not be derived and that path would stay
    // untested.
    probabilistic.connectFiltered(count);
    radial.connectBackground(count);
    radial.connectClassified(count);
    const auto settings = settingsFrom(in);
    try {
        // If this load throws, the radial filter's load is skipped too and it runs with the
        // settings it was constructed with.
        probabilistic.loadSettings(settings);
        radial.loadSettings(settings);
    } catch (const std::exception&) {
        // settings the region cannot read; the filters keep their previous settings
    }
    // The end of input is checked only between clouds, so the last one may be partly zero-filled.
    for (std::uint64_t frame = 1; !in.empty() && frame < 40; ++frame) {
        const BackgroundFilter::PolarCloud cloud = cloudFrom(in, frame);
        // Repeating a cloud 1 to 12 times lets the models build up over several frames at little
        // cost in input bytes; a byte of 25 gives 2.
        const int repeat = 1 + in.byte() % 12;
        for (int k = 0; k < repeat; ++k) {
            feed(probabilistic, cloud);
            feed(radial, cloud);
        }
    }
    return 0;
}
