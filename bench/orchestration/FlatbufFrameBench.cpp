// The serialiser's frames beside references that do the same work without the message layer.
//
// Cloud: toMsg and frame of a world-frame XYZI cloud (N points, one row) next to a memcpy of its
// column bytes followed by zlib at level 0 with one reused stream (deflateReset), the least any
// frame of those bytes costs. Trackables: convertTo, toMsg and frame of a tracker map next to the
// protobuf encoding of the same trackables in the trackables publisher's layout. Both report the
// allocations per frame after the warm-up.

#include <cstring>
#include <vector>

#include <HeapCounter.h>
#include <TrackablesReference.pb.h>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <pellin_application/orchestration/Serialize_Flatbuf.h>
#include <pellin_application/orchestration/TrackableValuesConversion.h>

#include "BenchMaps.h"

namespace {

using namespace varnello;
using WorldCloud = flatbuf::CloudXYZI<frames::World>;

// Derives each point from its index: point 100 is at (1, -2, 1.5) with intensity 100. The float
// conversion stays exact for the sizes used here, as floats hold whole numbers up to 2^24.
WorldCloud benchCloud(std::size_t points) {
    ytl::SoA<ytl::Cart<float, frames::World>, ytl::Intensity<float>> layout;
    layout.reserve(points);
    for (std::size_t i = 0; i < points; ++i) {
        const float f = static_cast<float>(i);
        layout.push_back(ytl::Cart<float, frames::World>(f * 0.01F, -f * 0.02F, 1.5F), ytl::Intensity<float>(f));
    }
    // The dimensions are points by 1, so the organised header describes the cloud as a single row.
    return WorldCloud(ytl::OrganizedHeader(ytl::Dim<2, 0>(points, 1), ytl::SensorID("lidarA"), ytl::Sequence(1),
                                           ytl::TimeStamp(1'700'000'000'000'000'000ULL)),
                      layout);
}

// Call it after the timing loop, when iterations() is final, with a heap count taken just before
// that loop. Passing 0 bytes leaves the throughput at zero, as the trackable benchmarks do.
void reportAllocations(benchmark::State& state, std::size_t before, std::size_t bytes) {
    state.counters["allocs/frame"] = benchmark::Counter(static_cast<double>(bench::heapAllocations() - before) /
                                                        static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_CloudFrame(benchmark::State& state) {
    const WorldCloud cloud = benchCloud(static_cast<std::size_t>(state.range(0)));
    modules::Serialize_Flatbuf<WorldCloud> serializer;
    std::uint64_t delivered = 0;
    // The slot only adds up sizes, so delivery costs next to nothing, and the sum gives
    // DoNotOptimize a result to keep alive.
    serializer.connect([&delivered](const void*, std::uint64_t size) { delivered += size; });
    serializer.serializeAndCompress<flatbuf::Cloud_XYZI>(cloud);  // warm-up: builder and buffers grow
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        serializer.serializeAndCompress<flatbuf::Cloud_XYZI>(cloud);
    }
    benchmark::DoNotOptimize(delivered);
    // Four floats a point, x, y, z and intensity, make 16 bytes: 10,000 points count as 160,000
    // bytes. This is the column data, not the size of the finished frame.
    reportAllocations(state, before, cloud.size() * 16);
}

void BM_CloudMemcpyDeflateReference(benchmark::State& state) {
    const WorldCloud cloud = benchCloud(static_cast<std::size_t>(state.range(0)));
    const auto& xyz = cloud.getSlice<ytl::Cart<float, frames::World>>();
    const auto& intensity = cloud.getSlice<ytl::Intensity<float>>();
    const std::size_t bytes = xyz.size() * sizeof(xyz[0]) + intensity.size() * sizeof(intensity[0]);
    std::vector<std::uint8_t> copy(bytes);
    // compressBound covers the worst case for deflateInit's default window and memory settings, so
    // one deflate call can finish the stream. The extra 20 bytes stay free in front of the output.
    std::vector<std::uint8_t> out(compressBound(bytes) + 20);
    z_stream stream{};
    // Level 0 stores the bytes without compressing them. The stream's state is allocated here,
    // before the heap count is taken, and released by deflateEnd after the loop.
    deflateInit(&stream, 0);
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        // The two columns go one behind the other: with 12-byte coordinates, 10,000 points put the
        // intensities at byte 120,000.
        std::memcpy(copy.data(), xyz.cbegin(), xyz.size() * sizeof(xyz[0]));
        std::memcpy(copy.data() + xyz.size() * sizeof(xyz[0]), intensity.cbegin(),
                    intensity.size() * sizeof(intensity[0]));
        // Z_FINISH ended the stream in the previous iteration, so it must be reset before it takes
        // input again. The reset keeps the allocated state, unlike a new deflateInit.
        deflateReset(&stream);
        // deflate advances these pointers and counts down the sizes, so all four are set again for
        // each frame.
        stream.next_in = copy.data();
        stream.avail_in = static_cast<uInt>(bytes);
        stream.next_out = out.data() + 20;
        stream.avail_out = static_cast<uInt>(out.size() - 20);
        deflate(&stream, Z_FINISH);
        benchmark::DoNotOptimize(out.data());
    }
    deflateEnd(&stream);
    reportAllocations(state, before, bytes);
}

BENCHMARK(BM_CloudFrame)->Arg(10'000)->Arg(64'000)->Arg(128'000)->Arg(300'000)->Unit(benchmark::kMicrosecond);
// Uses the same point counts as BM_CloudFrame, so each result has a counterpart of equal size.
BENCHMARK(BM_CloudMemcpyDeflateReference)
    ->Arg(10'000)
    ->Arg(64'000)
    ->Arg(128'000)
    ->Arg(300'000)
    ->Unit(benchmark::kMicrosecond);

// convertTo runs inside the loop, so its time and allocations belong to the reported frame;
// building the map does not.
void BM_TrackablesFrame(benchmark::State& state) {
    const auto map = orchestration_bench::benchMap(static_cast<std::size_t>(state.range(0)), 5'000'000'000ULL);
    modules::Serialize_Flatbuf<pellin::TrackableValuesMap> serializer;
    std::uint64_t delivered = 0;
    serializer.connect([&delivered](const void*, std::uint64_t size) { delivered += size; });
    // One frame outside the measurement lets the serialiser's buffers grow before allocations are
    // counted.
    serializer.serializeAndCompress<flatbuf::TrackableValuesArray>(pellin::convertTo(map));
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        serializer.serializeAndCompress<flatbuf::TrackableValuesArray>(pellin::convertTo(map));
    }
    benchmark::DoNotOptimize(delivered);
    reportAllocations(state, before, 0);
}

// The target comes from a mutable_ accessor and stays owned by its message, so nothing is freed
// here.
void fill(bench::reference::Vector3* target, float x, float y, float z) {
    target->set_x(x);
    target->set_y(y);
    target->set_z(z);
}

void BM_TrackablesProtobufReference(benchmark::State& state) {
    const auto map = orchestration_bench::benchMap(static_cast<std::size_t>(state.range(0)), 5'000'000'000ULL);
    std::vector<std::uint8_t> out;
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        // A new message per iteration, so creating and destroying its trackables and their nested
        // vectors is part of the measured cost.
        bench::reference::YTrackableArray message;
        // Nanoseconds to milliseconds, rounded down: the map's 5'000'000'000 becomes 5000, and a
        // row's stamp, 1000 ns earlier, becomes 4999. The cast selects the map's own time stamp.
        message.set_timestamp(static_cast<const ytl::TimeStamp&>(map).value / 1'000'000);
        for (const auto& [id, row] : map) {
            const core::State& s = static_cast<const modules::MeasuredState&>(row);
            auto* t = message.add_trackable();
            t->set_id(id.value());
            t->set_timestamp(static_cast<const ytl::TimeStamp&>(row).value / 1'000'000);
            t->mutable_trackable_class()->set_trackableclassflags(
                static_cast<std::uint32_t>(static_cast<const pellin::Classification&>(row).to_ulong()));
            fill(t->mutable_position(), s.position->mean.x(), s.position->mean.y(), s.position->mean.z());
            fill(t->mutable_size(), s.dimensions->length, s.dimensions->width, s.dimensions->height);
            fill(t->mutable_velocity(), s.velocity->mean.x(), s.velocity->mean.y(), s.velocity->mean.z());
            const Eigen::Vector3f c = s.centroid();
            fill(t->mutable_centroid(), c.x(), c.y(), c.z());
            fill(t->mutable_acceleration(), s.acceleration->mean.x(), s.acceleration->mean.y(),
                 s.acceleration->mean.z());
            t->set_heading(s.heading->mean);
            t->set_heading_rate(s.headingRate->mean);
        }
        // ByteSizeLong must run first: besides giving the length for out, it caches the nested
        // sizes that SerializeWithCachedSizesToArray relies on. That call does no bounds check, so
        // out needs its full length beforehand.
        out.resize(message.ByteSizeLong());
        message.SerializeWithCachedSizesToArray(out.data());
        benchmark::DoNotOptimize(out.data());
    }
    reportAllocations(state, before, 0);
}

// The arguments are trackables per map, the same for both benchmarks so that their rows can be
// compared.
BENCHMARK(BM_TrackablesFrame)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackablesProtobufReference)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
