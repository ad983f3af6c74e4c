// Decoding an 8 x 11,000 K7 frame of our wire format into its cloud, beside memcpy of the frame's
// bytes and a plain loop doing the same arithmetic into preallocated vectors (at most 1.5 times
// that loop); and the sensor parser per cloud with eight sensors, beside the bare sensor pipeline
// and a bare ytl::Signal emission of a cloud (the parser's forwarding under 1 % of the decoding,
// no cloud copied: the same allocations per cloud as the bare pipeline).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include <HeapCounter.h>
#include <clock/Clock.h>
#include <sensor_pipeline/SensorParser.h>
#include <settings_manager/SettingsManager.h>
#include <varnello_client/SensorPipeline.h>
#include <varnello_client/WireFormat.h>
#include <ytl/Signal.h>

namespace {

namespace wire = varnello::client::wire;
using namespace varnello::modules;

varnello::client::Packet k7Frame(std::uint32_t rows, std::uint32_t columns) {
    wire::Cloud cloud;
    cloud.rows = rows;
    cloud.columns = columns;
    cloud.timestamp = 1'700'000'000'000'000'000ULL;
    for (std::uint32_t i = 0; i < rows * columns; ++i) {
        cloud.points.push_back({1.0F + static_cast<float>(i % 997) * 0.1F, static_cast<float>(i % columns) * 0.0005F,
                                static_cast<float>(i / columns) * 0.01F - 0.04F, static_cast<float>(i % 255)});
    }
    return std::make_shared<const std::vector<std::uint8_t>>(wire::encodeCloudFrame(wire::Kind::K7Cloud, cloud));
}

void perCloud(benchmark::State& state, std::size_t before) {
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["clouds/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["allocs/cloud"] = static_cast<double>(varnello::bench::heapAllocations() - before) / n;
}

void BM_DecodeK7Frame(benchmark::State& state) {
    const varnello::client::Packet frame = k7Frame(8, 11000);
    SensorPipeline pipeline("bench", false);
    pipeline.k7().distanceFilter().setMinimumDistanceThreshold(0.5F);
    pipeline.k7().distanceFilter().setMaximumDistanceThreshold(500.0F);
    std::size_t points = 0;
    const varnello::ytl::Connection connection =
        pipeline.k7().connectXYZK7I([&points](XYZK7ICloud cloud) { points += cloud.size(); });
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        pipeline.slot(frame);
    }
    perCloud(state, before);
    benchmark::DoNotOptimize(points);
}

void BM_MemcpyK7Frame(benchmark::State& state) {
    const varnello::client::Packet frame = k7Frame(8, 11000);
    std::vector<std::uint8_t> copy(frame->size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame->data(), frame->size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    perCloud(state, varnello::bench::heapAllocations());
}

// The same arithmetic as the decoder: read the four floats, the distance test, the Cartesian form
// in double precision, written into three preallocated columns.
void BM_PlainK7Loop(benchmark::State& state) {
    const varnello::client::Packet frame = k7Frame(8, 11000);
    const std::size_t n = 8 * 11000;
    const std::uint8_t* points = frame->data() + frame->size() - n * wire::kPointSize;
    std::vector<SensorCart> cart(n);
    std::vector<SensorPolarK7> polar(n);
    std::vector<SensorIntensity> intensity(n);
    for (auto _ : state) {
        const std::uint8_t* in = points;
        for (std::size_t i = 0; i < n; ++i, in += 16) {
            float v[4];
            std::memcpy(v, in, sizeof v);
            if (!(v[0] >= 0.5F && v[0] <= 500.0F)) {
                cart[i] = SensorCart::createInvalid();
                polar[i] = SensorPolarK7::createInvalid();
                intensity[i] = SensorIntensity::createInvalid();
                continue;
            }
            polar[i] = SensorPolarK7(v[0], v[1], v[2]);
            cart[i] = varnello::ytl::polarK7ToCart<SensorCart>(polar[i]);
            intensity[i] = SensorIntensity(v[3]);
        }
        benchmark::DoNotOptimize(cart.data());
        benchmark::ClobberMemory();
    }
    perCloud(state, varnello::bench::heapAllocations());
}

std::unique_ptr<varnello::SettingsManager> eightSensors() {
    std::string xml = "<Settings><Sensors>";
    for (int i = 0; i < 8; ++i) {
        xml += "<Lidar><name>lidar" + std::to_string(i) + "</name></Lidar>";
    }
    xml += "</Sensors></Settings>";
    auto settings = std::make_unique<varnello::SettingsManager>();
    std::istringstream stream(xml);
    settings->loadStream(stream, "xml");
    return settings;
}

// One 32 x 1800 cloud into each of eight sensors in turn, through the parser (re-stamped).
void BM_SensorParserEightSensors(benchmark::State& state) {
    const varnello::client::Packet frame = k7Frame(32, 1800);
    auto settings = eightSensors();
    SensorParser parser(std::make_shared<varnello::Clock>(), *settings, std::chrono::nanoseconds(0));
    std::vector<SensorParser::Slot> slots;
    std::vector<varnello::ytl::ScopedConnection> connections;
    std::size_t points = 0;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "lidar" + std::to_string(i);
        slots.push_back(parser.getSlot(name));
        connections.emplace_back(parser.connectK7(name, [&points](SensorParser::K7Cloud c) { points += c.size(); }));
    }
    std::size_t i = 0;
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        slots[i](frame);
        i = (i + 1) % slots.size();
    }
    perCloud(state, before);
    benchmark::DoNotOptimize(points);
}

// The same decoding without the parser: the sensor pipeline's own K7 output, and with argument 1
// an XYZI subscriber as well, as the parser has on every pipeline.
void BM_BarePipeline(benchmark::State& state) {
    const varnello::client::Packet frame = k7Frame(32, 1800);
    SensorPipeline pipeline("bench", false);
    pipeline.k7().setCloudSizeLimits(400, 88000);
    std::size_t points = 0;
    const varnello::ytl::Connection k7 =
        pipeline.k7().connectXYZK7I([&points](XYZK7ICloud cloud) { points += cloud.size(); });
    varnello::ytl::Connection xyzi;
    if (state.range(0) != 0) {
        xyzi = pipeline.connectXYZI([&points](XYZICloud cloud) { points += cloud.size(); });
    }
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        pipeline.slot(frame);
    }
    perCloud(state, before);
    benchmark::DoNotOptimize(points);
}

// A bare emission of a made cloud on a ytl::Signal with one subscriber.
void BM_BareSignalEmission(benchmark::State& state) {
    varnello::ytl::Signal<XYZK7ICloud> signal;
    std::size_t points = 0;
    const varnello::ytl::Connection connection = signal.connect([&points](XYZK7ICloud c) { points += c.size(); });
    const XYZK7ICloud cloud;
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        XYZK7ICloud copy = cloud;
        signal(std::move(copy));
    }
    perCloud(state, before);
    benchmark::DoNotOptimize(points);
}

}  // namespace

BENCHMARK(BM_DecodeK7Frame);
BENCHMARK(BM_MemcpyK7Frame);
BENCHMARK(BM_PlainK7Loop);
BENCHMARK(BM_SensorParserEightSensors);
BENCHMARK(BM_BarePipeline)->Arg(0)->Arg(1)->ArgName("xyzi");
BENCHMARK(BM_BareSignalEmission);
