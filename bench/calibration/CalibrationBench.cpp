// Per-point cost of the graph-based normals beside PCL's NormalEstimation with a k-d tree and
// k = 8 on the same organised scan (one thread each), and the whole scan registration beside PCL's
// IterativeClosestPointNonLinear with point-to-plane estimation on the normal clouds the
// registration itself prepares: the difference is what filtering and normals add. Allocations
// are every malloc of the process per iteration.

#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>

#include <pcl/features/normal_3d.h>
#include <pcl/search/kdtree.h>

#include <PointToPlaneIcp.h>
#include <multi_lidar_cal/RegisterScans.h>
#include <multi_lidar_cal/SparseGraphBasedNormals.h>

#include "HeapCounter.h"

namespace {

using namespace varnello;
using Cloud = pcl::PointCloud<pcl::PointXYZ>;

// A LiDAR in a box room: rows are rings from -15 to +15 degrees, columns the full turn.
Cloud::Ptr roomScan(int rows, int columns, const Eigen::Matrix4f& motion = Eigen::Matrix4f::Identity()) {
    // PCL takes width first, so a column is a direction and a row a ring. The cloud is organised
    // because its height is above one, which the graph-based normals rely on to find neighbours by
    // row and column.
    auto cloud = std::make_shared<Cloud>(static_cast<std::uint32_t>(columns), static_cast<std::uint32_t>(rows));
    const Eigen::Vector3f low(-10.0f, -8.0f, -1.5f), high(12.0f, 9.0f, 3.0f);
    for (int r = 0; r < rows; ++r) {
        // Ring 0 looks down at -15 degrees and the last ring up at +15; with 32 rows the step is
        // 30 / 31, about 0.97 degrees. The max keeps a single-row scan from dividing by zero and
        // leaves its ring at -15.
        const float elevation = (-15.0f + 30.0f * r / std::max(rows - 1, 1)) * float(M_PI) / 180.0f;
        for (int c = 0; c < columns; ++c) {
            // Dividing by columns, not columns - 1, ends the turn one step short of 360 degrees,
            // so the last column does not repeat the first.
            const float azimuth = 2.0f * float(M_PI) * c / columns;
            const Eigen::Vector3f d(std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                                    std::sin(elevation));
            float range = std::numeric_limits<float>::max();
            // The sensor sits at the origin inside the box, so on each axis a ray can meet only
            // the wall it heads for, and the nearest of these sets the range. At azimuth 0 and
            // elevation -15, d is about (0.966, 0, -0.259): the x wall is 12.42 away, the floor
            // 5.80, so the ray ends on the floor.
            for (int axis = 0; axis < 3; ++axis) {
                // A ray parallel to a pair of walls never meets them, and the division would give
                // infinity.
                if (d[axis] != 0.0f) {
                    range = std::min(range, (d[axis] > 0.0f ? high[axis] : low[axis]) / d[axis]);
                }
            }
            // The motion moves the finished point, not the sensor before the cast. Two scans of
            // one size therefore hold the same wall points at the same indices, differing only by
            // the rigid motion.
            const Eigen::Vector4f p = motion * (range * d).homogeneous();
            (*cloud)(static_cast<std::size_t>(c), static_cast<std::size_t>(r)) = pcl::PointXYZ(p.x(), p.y(), p.z());
        }
    }
    // Each ray hits a wall, so no point is NaN and PCL may skip its finite checks.
    cloud->is_dense = true;
    return cloud;
}

// To be called after the timing loop, when the iteration count is final; allocationsBefore has to
// be read after the inputs are built, or their allocations would be charged to the estimator.
void reportPerPoint(benchmark::State& state, std::size_t allocationsBefore, std::size_t points) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["allocs/point"] =
        static_cast<double>(bench::heapAllocations() - allocationsBefore) / (iterations * static_cast<double>(points));
    state.counters["points"] = static_cast<double>(points);
}

void BM_SparseGraphNormals(benchmark::State& state) {
    const Cloud::Ptr scan = roomScan(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        // Made anew in each iteration, so its set-up and working memory are part of the cost, as
        // they are for PCL's estimator below.
        pcl::SparseGraphBasedNormals<pcl::PointXYZ, pcl::PointNormal> estimator;
        estimator.setUseOutlierRejection(true);
        estimator.setAngleThreshold(0.5236f);
        estimator.setInputCloud(scan);
        pcl::PointCloud<pcl::PointNormal> normals;
        estimator.compute(normals);
        benchmark::DoNotOptimize(normals.data());
    }
    reportPerPoint(state, before, scan->size());
}

void BM_PclNormalEstimationK8(benchmark::State& state) {
    const Cloud::Ptr scan = roomScan(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        pcl::NormalEstimation<pcl::PointXYZ, pcl::Normal> estimation;
        // A fresh tree has no input yet, so compute() builds it over the scan each time and the
        // figure includes the build as well as the searches.
        estimation.setSearchMethod(std::make_shared<pcl::search::KdTree<pcl::PointXYZ>>());
        estimation.setKSearch(8);
        estimation.setInputCloud(scan);
        pcl::PointCloud<pcl::Normal> normals;
        estimation.compute(normals);
        benchmark::DoNotOptimize(normals.data());
    }
    reportPerPoint(state, before, scan->size());
}

constexpr int ICP_ITERATIONS = 10;

// Turns by 0.03 rad about z, then shifts by about 0.23. The farthest room corner is 15 from the z
// axis, so a point moves at most 15 * 0.03 + 0.23 = 0.68, within the correspondence distance of
// 1.0 set below.
Eigen::Matrix4f scanMotion() {
    return (Eigen::Translation3f(0.2f, -0.1f, 0.05f) * Eigen::AngleAxisf(0.03f, Eigen::Vector3f::UnitZ())).matrix();
}

// Both registration benchmarks take their settings from here, so a change applies to the two
// alike; the fields not set keep their defaults.
calibration::IcpParameters benchParameters() {
    calibration::IcpParameters parameters;
    parameters.maximumIterations = ICP_ITERATIONS;
    parameters.maxCorrespondenceDistance = 1.0;
    return parameters;
}

void BM_RegisterScansAlign(benchmark::State& state) {
    const Cloud::Ptr target = roomScan(32, 1800);
    const Cloud::Ptr source = roomScan(32, 1800, scanMotion());
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        calibration::RegisterScans<pcl::PointXYZ> registration;
        registration.setIcpParameters(benchParameters());
        registration.setSourceCloud(source);
        registration.setTargetCloud(target);
        benchmark::DoNotOptimize(registration.align());
    }
    reportPerPoint(state, before, source->size());
}

void BM_PclIcpNonLinearPointToPlane(benchmark::State& state) {
    using Normals = pcl::PointCloud<pcl::PointNormal>;
    // The normals of both clouds are made before the counter is read and outside the loop, so only
    // the ICP itself is measured here.
    const Normals::Ptr target =
        calibration::RegisterScans<pcl::PointXYZ>::computeSparseGraphBasedNormals(roomScan(32, 1800));
    const Normals::Ptr source =
        calibration::RegisterScans<pcl::PointXYZ>::computeSparseGraphBasedNormals(roomScan(32, 1800, scanMotion()));
    const calibration::IcpParameters p = benchParameters();
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        pcl::IterativeClosestPointNonLinear<pcl::PointNormal, pcl::PointNormal, float> icp;
        icp.setTransformationEstimation(
            std::make_shared<
                pcl::registration::TransformationEstimationPointToPlane<pcl::PointNormal, pcl::PointNormal, float>>());
        icp.setInputSource(source);
        icp.setInputTarget(target);
        icp.setTransformationEpsilon(p.transformationEpsilon);
        icp.setUseReciprocalCorrespondences(p.useReciprocalCorrespondences);
        icp.setMaximumIterations(p.maximumIterations);
        icp.setMaxCorrespondenceDistance(p.maxCorrespondenceDistance);
        Normals output;
        icp.align(output);
        // The fitness score runs one more nearest-neighbour pass over the aligned source, with no
        // distance limit, and being inside the loop it is timed too.
        benchmark::DoNotOptimize(icp.getFitnessScore(std::numeric_limits<double>::max()));
    }
    reportPerPoint(state, before, source->size());
}

}  // namespace

// The two sizes are 57,600 and 262,144 points, the same for both estimators so that their lines
// compare directly.
BENCHMARK(BM_SparseGraphNormals)->Args({32, 1800})->Args({128, 2048})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PclNormalEstimationK8)->Args({32, 1800})->Args({128, 2048})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterScansAlign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PclIcpNonLinearPointToPlane)->Unit(benchmark::kMillisecond);
