// The UDP HD parser's packet conversion on one core, single and dual return, over the packets of
// simulated revolutions, beside a plain loop that decodes the same packets' points and turns them
// with std::sin and std::cos per point. A 32 x 1800 sensor at 10 Hz sends 1,500 packets a second:
// the conversion must reach 50 times that, and allocate nothing per packet outside the packets
// that complete a cloud.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <HeapCounter.h>
#include <sim/Scene.h>
#include <sim/UdpHdSimulator.h>
#include <udp_hd/UdpHdPacketParser.h>

namespace {

using varnello::client::Packet;

std::vector<Packet> revolutions(bool dual) {
    varnello::sim::UdpHdScanSettings settings;
    settings.dualReturn = dual;
    const varnello::sim::Scene scene;
    const varnello::sim::UdpHdPacketMaker maker(settings);
    std::vector<Packet> packets;
    for (int turn = 0; turn < 2; ++turn) {
        for (auto& packet : maker.revolution(scene, 0.1 * turn, 1'700'000'000'000'000'000 + turn * 100'000'000)) {
            packets.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(packet.bytes)));
        }
    }
    return packets;
}

void BM_ConvertPacket(benchmark::State& state) {
    const std::vector<Packet> packets = revolutions(state.range(0) != 0);
    varnello::client::IO_Sensor_Client_Params params;
    params.name = "bench";
    std::int64_t now = 0;
    varnello::client::UdpHdPacketParser parser(params, nullptr, [&now] { return now; });
    std::size_t i = 0;
    std::size_t clouds = 0;
    std::size_t cloudAllocations = 0;
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        const std::size_t start = varnello::bench::heapAllocations();
        std::unique_ptr<varnello::client::UdpHdPacketParser::Cloud> cloud = parser.convertPacket(packets[i]);
        if (cloud) {
            ++clouds;
            cloud.reset();
            cloudAllocations += varnello::bench::heapAllocations() - start;
        }
        benchmark::DoNotOptimize(cloud);
        i = (i + 1) % packets.size();
        now += 1000;
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["packets/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["x real time"] = benchmark::Counter(n / 1500.0, benchmark::Counter::kIsRate);
    state.counters["allocs/packet w/o cloud"] =
        static_cast<double>(varnello::bench::heapAllocations() - before - cloudAllocations) / n;
    state.counters["allocs/cloud"] = clouds ? static_cast<double>(cloudAllocations) / static_cast<double>(clouds) : 0;
}

// The reference: the same points decoded and turned with the math library, per point: each
// point's own azimuth (the block's, advanced by its channel's share of the step) and its beam.
void BM_PerPointSinCos(benchmark::State& state) {
    const std::vector<Packet> packets = revolutions(state.range(0) != 0);
    float beams[32];
    for (int c = 0; c < 32; ++c) {
        beams[c] = static_cast<float>((-54.7 + 2.2 * c) * M_PI / 180.0);
    }
    std::vector<float> out(384 * 3);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::uint8_t* p = packets[i]->data();
        for (std::size_t b = 0; b < 12; ++b) {
            const std::uint8_t* block = p + b * 100;
            const int azimuth = block[2] | (block[3] << 8);
            const std::uint8_t* next = p + (b < 11 ? b + 1 : b) * 100;
            const int step = b < 11 ? ((next[2] | (next[3] << 8)) - azimuth + 36000) % 36000 : 20;
            for (std::size_t c = 0; c < 32; ++c) {
                const float d = static_cast<float>(block[4 + 3 * c] | (block[5 + 3 * c] << 8)) * 0.004F;
                const float a =
                    static_cast<float>((azimuth + ((static_cast<int>(c) * step) >> 5)) * 0.01 * M_PI / 180.0);
                const float h = d * std::cos(beams[c]);
                float* o = &out[(b * 32 + c) * 3];
                o[0] = h * std::cos(a);
                o[1] = h * std::sin(a);
                o[2] = d * std::sin(beams[c]);
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        i = (i + 1) % packets.size();
    }
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ConvertPacket)->Arg(0)->Arg(1)->ArgName("dual");
BENCHMARK(BM_PerPointSinCos)->Arg(0)->Arg(1)->ArgName("dual");
