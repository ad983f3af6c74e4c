// One INS record through the INS pipeline (ENU conversion, transformer, emission), beside
// GeographicLib's LocalCartesian::Forward alone on the same record.

#include <benchmark/benchmark.h>

#include <GeographicLib/LocalCartesian.hpp>

#include <localization/INSPipeline.h>

namespace {

using namespace varnello::localization::redesign;

// Only the latitude varies between records, so the two used below differ by a move to the north
// alone.
INSData record(double latitude) {
    INSData data;
    data.timestamp.set(1);
    data.position.latitude.set(latitude);
    data.position.longitude.set(11.5);
    data.position.altitude.set(500.0);
    data.position.covariance.set(Eigen::Matrix3d::Identity());
    return data;
}

void BM_INSPipelineRecord(benchmark::State& state) {
    ins::INSPipeline pipeline(varnello::Pose(Eigen::Vector3f(1, 2, 3), Eigen::Quaternionf::Identity(), 0));
    double east = 0.0;
    pipeline.connect([&east](const ins::INSDataTransformer&, const ins::PositionCartesian& p) { east = p.x.value; });
    // One record passes before the timing, so work done only for the first stays out of the loop.
    // It lies at the point the reference converter takes as its origin.
    pipeline.slot(record(48.0));
    const INSData data = record(48.0001);
    for (auto _ : state) {
        pipeline.slot(data);
        benchmark::DoNotOptimize(east);
    }
}
BENCHMARK(BM_INSPipelineRecord);

void BM_LocalCartesianForwardReference(benchmark::State& state) {
    // The converted point is 0.0001 degrees of latitude, about 11 m, north of this origin. The
    // longitude is the same, so x (east) comes out near zero.
    GeographicLib::LocalCartesian converter(48.0, 11.5, 500.0, GeographicLib::Geocentric::WGS84());
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    for (auto _ : state) {
        converter.Forward(48.0001, 11.5, 500.0, x, y, z);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_LocalCartesianForwardReference);

}  // namespace

BENCHMARK_MAIN();
