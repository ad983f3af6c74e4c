// Reference lines measured in the same run: dlib's max_cost_assignment for the solver, a
// nanoflann radius search of every cluster among the trackables for a whole association frame
// (the search floor, also of the optimal method's proximity graph), a plain loop that also costs the pairs found and assigns them greedily (the
// work of a frame without the methods' bookkeeping; with rows, also the output rows they write),
// and PCL's GASD estimation of one object for the Mahalanobis cost of a pair. Allocations per
// iteration are every malloc of the process, so Eigen's and PCL's own allocations count as well.
#include <pellin/association/ComponentSearch.h>
#include <pellin/association/DataAssociationComplex.h>
#include <pellin/association/DataAssociationOptimal.h>
#include <pellin/association/DataAssociationSimple.h>
#include <pellin/association/MahalanobisEstimator.h>
#include <pellin/clustering/ClusterDecorations.h>
#include <munkres/Munkres.h>

#include "AssociationTestSupport.h"

#include <HeapCounter.h>
#include <benchmark/benchmark.h>
#include <dlib/optimization/max_cost_assignment.h>
#include <nanoflann.hpp>
#include <pcl/features/gasd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace varnello::pellin::modules::test {
namespace {

void reportAllocations(benchmark::State& state, std::size_t before) {
    state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(bench::heapAllocations() - before) /
                                                       static_cast<double>(state.iterations()));
}

// --- Munkres --------------------------------------------------------------------------------

// Uniform real costs, or with levels > 0 the integers 0 to levels - 1 (many equal totals, where
// the step order decides).
Matrix<double> randomCosts(std::size_t rows, std::size_t columns, double infiniteShare, int levels = 0) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> cost(0.0, 10.0);
    std::uniform_int_distribution<int> level(0, std::max(levels - 1, 0));
    std::bernoulli_distribution infinite(infiniteShare);
    Matrix<double> m(rows, columns, 0.0);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            if (infinite(random)) {
                m(r, c) = std::numeric_limits<double>::infinity();
            } else {
                m(r, c) = levels > 0 ? level(random) : cost(random);
            }
        }
    }
    return m;
}

void shapeArgs(benchmark::internal::Benchmark* b) {
    for (int n : {5, 10, 20, 50, 100, 200}) {
        b->Args({n, n});
    }
    b->Args({50, 10});
    b->Args({10, 50});
}

void tiedArgs(benchmark::internal::Benchmark* b) {
    for (int n : {20, 200}) {
        b->Args({n, n});
    }
}

void solveMunkres(benchmark::State& state, const Matrix<double>& costs) {
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        Matrix<double> m = costs;
        Munkres<double>().solve(m);
        benchmark::DoNotOptimize(m(0, 0));
    }
    reportAllocations(state, before);
}

// dlib maximises integer costs on a square matrix: negated, scaled, padded, +inf as the
// largest finite cost plus 1 (what our solver does too).
void solveDlib(benchmark::State& state, const Matrix<double>& costs) {
    const std::size_t n = std::max(costs.rows(), costs.columns());
    double largest = 0;
    for (std::size_t r = 0; r < costs.rows(); ++r) {
        for (std::size_t c = 0; c < costs.columns(); ++c) {
            if (std::isfinite(costs(r, c))) {
                largest = std::max(largest, costs(r, c));
            }
        }
    }
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        dlib::matrix<long> m(n, n);
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t c = 0; c < n; ++c) {
                const double v = r < costs.rows() && c < costs.columns() ? costs(r, c) : largest + 1;
                m(r, c) = -std::lround((std::isfinite(v) ? v : largest + 1) * 1000.0);
            }
        }
        std::vector<long> assignment = dlib::max_cost_assignment(m);
        benchmark::DoNotOptimize(assignment.data());
    }
    reportAllocations(state, before);
}

void BM_Munkres(benchmark::State& state) { solveMunkres(state, randomCosts(state.range(0), state.range(1), 0.3)); }
BENCHMARK(BM_Munkres)->Apply(shapeArgs);

void BM_DlibAssignment(benchmark::State& state) { solveDlib(state, randomCosts(state.range(0), state.range(1), 0.3)); }
BENCHMARK(BM_DlibAssignment)->Apply(shapeArgs);

void BM_MunkresTied(benchmark::State& state) {
    solveMunkres(state, randomCosts(state.range(0), state.range(1), 0.3, 4));
}
BENCHMARK(BM_MunkresTied)->Apply(tiedArgs);

void BM_DlibAssignmentTied(benchmark::State& state) {
    solveDlib(state, randomCosts(state.range(0), state.range(1), 0.3, 4));
}
BENCHMARK(BM_DlibAssignmentTied)->Apply(tiedArgs);

// --- Association frames ---------------------------------------------------------------------

struct Scene {
    TrackableMap trackables = TrackableMap(Header(ytl::TimeStamp(1), ytl::SensorID("lidar")));
    ClusterMap clusters = ClusterMap(Header(ytl::TimeStamp(1), ytl::SensorID("lidar")));
};

// n persons on a grid of the given spacing, each cluster 0.2 m from its trackable.
Scene scene(int n, float spacing) {
    Scene s;
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>(i % side) * spacing;
        const float y = static_cast<float>(i / side) * spacing;
        addTrackable(s.trackables, i + 1, boxState(x, y, 0.5f, 0.5f, 1.7f), Classification::person);
        addCluster(s.clusters, static_cast<std::uint32_t>(i + 1), boxState(x + 0.2f, y, 0.5f, 0.5f, 1.7f));
    }
    return s;
}

template <class Association>
void runFrame(benchmark::State& state, float spacing) {
    const Scene s = scene(static_cast<int>(state.range(0)), spacing);
    Association association;
    std::size_t rows = 0;
    association.connectAssociatedTrackables(
        [&rows](TrackableMap associated, TrackableMap) { rows = associated.size(); });
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        association.slotAssociationData(s.trackables, s.clusters);
    }
    reportAllocations(state, before);
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_SimpleFrame(benchmark::State& state) { runFrame<DataAssociationSimple<F>>(state, 3.0f); }
void BM_OptimalFrame(benchmark::State& state) { runFrame<DataAssociationOptimal<F>>(state, 3.0f); }
// Persons 0.8 m apart: every component holds many clusters and trackables.
void BM_SimpleCrowd(benchmark::State& state) { runFrame<DataAssociationSimple<F>>(state, 0.8f); }
void BM_OptimalCrowd(benchmark::State& state) { runFrame<DataAssociationOptimal<F>>(state, 0.8f); }
void BM_ComplexFrame(benchmark::State& state) { runFrame<DataAssociationComplex<F>>(state, 3.0f); }
void BM_ComplexCrowd(benchmark::State& state) { runFrame<DataAssociationComplex<F>>(state, 0.8f); }
BENCHMARK(BM_ComplexFrame)->Arg(10)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComplexCrowd)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SimpleFrame)->Arg(10)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OptimalFrame)->Arg(10)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SimpleCrowd)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OptimalCrowd)->Arg(100)->Unit(benchmark::kMicrosecond);

struct Positions {
    std::vector<Eigen::Vector3f> points;
    std::size_t kdtree_get_point_count() const { return points.size(); }
    float kdtree_get_pt(std::size_t i, std::size_t d) const { return points[i][static_cast<int>(d)]; }
    template <class B>
    bool kdtree_get_bbox(B&) const {
        return false;
    }
};

// The reference: a kd-tree over the trackables and one radius search per cluster.
void runNanoflann(benchmark::State& state, float spacing) {
    const Scene s = scene(static_cast<int>(state.range(0)), spacing);
    Positions trackables;
    std::vector<Eigen::Vector3f> queries;
    for (const auto& row : s.trackables) {
        trackables.points.push_back(static_cast<const MeasuredState&>(row.second).centroid());
    }
    for (const auto& row : s.clusters) {
        queries.push_back(static_cast<const MeasuredState&>(row.second).centroid());
    }
    using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Positions>, Positions, 3>;
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        Tree tree(3, trackables, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        std::size_t hits = 0;
        std::vector<std::pair<unsigned int, float>> found;  // radius is squared with L2
        for (const auto& q : queries) {
            hits += tree.radiusSearch(q.data(), 4.0f, found, nanoflann::SearchParams());
        }
        benchmark::DoNotOptimize(hits);
    }
    reportAllocations(state, before);
}
// The optimal method's proximity graph of the same scene: one radius search per cluster among the
// trackables, each row's neighbours ranked, and the pairs turned round for the trackables' side.
void runProximityGraph(benchmark::State& state, float spacing) {
    const Scene s = scene(static_cast<int>(state.range(0)), spacing);
    std::vector<Eigen::Vector3f> trackables;
    std::vector<Eigen::Vector3f> clusters;
    for (const auto& row : s.trackables) {
        trackables.push_back(static_cast<const MeasuredState&>(row.second).centroid());
    }
    for (const auto& row : s.clusters) {
        clusters.push_back(static_cast<const MeasuredState&>(row.second).centroid());
    }
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        const ProximityGraph graph(clusters, trackables, 4.0);
        benchmark::DoNotOptimize(graph.clusterNeighbours(0).begin());
    }
    reportAllocations(state, before);
}
void BM_ProximityGraph(benchmark::State& state) { runProximityGraph(state, 3.0f); }
void BM_ProximityGraphCrowd(benchmark::State& state) { runProximityGraph(state, 0.8f); }
BENCHMARK(BM_ProximityGraph)->Arg(10)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProximityGraphCrowd)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_NanoflannRadius(benchmark::State& state) { runNanoflann(state, 3.0f); }
void BM_NanoflannCrowd(benchmark::State& state) { runNanoflann(state, 0.8f); }
BENCHMARK(BM_NanoflannRadius)->Arg(10)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NanoflannCrowd)->Arg(100)->Unit(benchmark::kMicrosecond);

// Which state a matched cluster's row carries: the cluster's own (simple method) or the box fitted
// to its points (optimal method).
enum class Rows { none, ownState, fittedBox };

// The output rows of a frame as the methods must write them: a row holds its cluster's points and
// a state; a cluster left over starts a trackable with its own state.
void writeRows(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& taken,
               const std::vector<const Cluster*>& points, const std::vector<const MeasuredState*>& states, Rows kind,
               TrackableMap& output) {
    using Row = Types::TrackableRow;
    std::vector<bool> matched(points.size(), false);
    for (const auto& [c, t] : taken) {
        const MeasuredState fitted =
            kind == Rows::fittedBox
                ? MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")),
                                TrackableState(varnello::modules::ClusterDecorations::state<F>(*points[c])))
                : *states[c];
        output.insert(TrackableID(t + 1), Row(ytl::TimeStamp(5), Points(points[c]->begin(), points[c]->end()),
                                              MeasCount(), fitted, Classification::unknown));
        matched[c] = true;
    }
    for (std::uint32_t c = 0; c < points.size(); ++c) {
        if (!matched[c]) {
            output.insert(TrackableID(1000000 + c), Row(ytl::TimeStamp(5), Points(points[c]->begin(), points[c]->end()),
                                                        MeasCount(), *states[c], Classification::unknown));
        }
    }
}

// The fair reference of a frame: the same scene, a nanoflann tree over the trackables' centroids,
// a radius search of every cluster, the cost of every pair found (what the method costs for such
// a pair), the pairs sorted by cost and taken greedily; with rows, also the output rows the method
// writes (writeRows). What the methods do beyond this (maps, classes, components, tasks) is their
// overhead.
template <class Cost>
void runPlainLoop(benchmark::State& state, float spacing, float radius, Cost cost, Rows rowKind = Rows::none) {
    const Scene s = scene(static_cast<int>(state.range(0)), spacing);
    Positions centres;
    std::vector<const core::State*> trackables;
    std::vector<const core::State*> clusters;
    std::vector<const MeasuredState*> clusterStates;
    std::vector<const Cluster*> clusterPoints;
    for (const auto& row : s.trackables) {
        trackables.push_back(&static_cast<const MeasuredState&>(row.second));
        centres.points.push_back(trackables.back()->centroid());
    }
    for (const auto& row : s.clusters) {
        clusterStates.push_back(&static_cast<const MeasuredState&>(row.second));
        clusters.push_back(clusterStates.back());
        clusterPoints.push_back(&static_cast<const Cluster&>(row.second));
    }
    using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Positions>, Positions, 3>;
    struct Pair {
        double cost;
        std::uint32_t cluster;
        std::uint32_t trackable;
    };
    const std::size_t before = bench::heapAllocations();
    std::size_t rows = 0;
    for (auto _ : state) {
        Tree tree(3, centres, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        std::vector<std::pair<unsigned int, float>> found;
        std::vector<Pair> pairs;
        for (std::uint32_t c = 0; c < clusters.size(); ++c) {
            const Eigen::Vector3f q = clusters[c]->centroid();
            tree.radiusSearch(q.data(), radius * radius, found, nanoflann::SearchParams());
            for (const auto& [t, squared] : found) {
                (void)squared;
                pairs.push_back(Pair{cost(*clusters[c], *trackables[t]), c, t});
            }
        }
        std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.cost < b.cost; });
        std::vector<bool> clusterTaken(clusters.size(), false);
        std::vector<bool> trackableTaken(trackables.size(), false);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;
        for (const Pair& p : pairs) {
            if (!clusterTaken[p.cluster] && !trackableTaken[p.trackable]) {
                clusterTaken[p.cluster] = trackableTaken[p.trackable] = true;
                taken.emplace_back(p.cluster, p.trackable);
            }
        }
        rows = taken.size();
        if (rowKind != Rows::none) {
            TrackableMap output(Header(ytl::TimeStamp(1), ytl::SensorID("lidar")));
            writeRows(taken, clusterPoints, clusterStates, rowKind, output);
            rows = output.size();
        }
        benchmark::DoNotOptimize(rows);
    }
    reportAllocations(state, before);
    state.counters["rows"] = static_cast<double>(rows);
}

// The simple method's pair cost: the footprint distance, and the overlap at distance 0; its
// candidates lie within its reach test, about 2 m for these persons.
double footprintCost(const core::State& cluster, const core::State& trackable) {
    const double d = trackable.distance(cluster);
    return d == 0.0 ? -trackable.overlap(cluster) : d;
}
// The optimal method's pair cost for persons: the centroid distance less the person size; its
// neighbours lie less than 2 m apart.
double personCost(const core::State& cluster, const core::State& trackable) {
    return static_cast<double>((cluster.centroid2D() - trackable.centroid2D()).norm()) - 0.75;
}
void BM_PlainLoopSimpleFrame(benchmark::State& state) { runPlainLoop(state, 3.0f, 2.0f, footprintCost); }
void BM_PlainLoopSimpleCrowd(benchmark::State& state) { runPlainLoop(state, 0.8f, 2.0f, footprintCost); }
void BM_PlainLoopOptimalFrame(benchmark::State& state) { runPlainLoop(state, 3.0f, 2.0f, personCost); }
void BM_PlainLoopOptimalCrowd(benchmark::State& state) { runPlainLoop(state, 0.8f, 2.0f, personCost); }
// With the rows the methods write: a copy of every cluster's points, and for the optimal method a
// box fit of every matched cluster.
void BM_PlainLoopRowsSimpleFrame(benchmark::State& state) {
    runPlainLoop(state, 3.0f, 2.0f, footprintCost, Rows::ownState);
}
void BM_PlainLoopRowsSimpleCrowd(benchmark::State& state) {
    runPlainLoop(state, 0.8f, 2.0f, footprintCost, Rows::ownState);
}
void BM_PlainLoopRowsOptimalFrame(benchmark::State& state) {
    runPlainLoop(state, 3.0f, 2.0f, personCost, Rows::fittedBox);
}
void BM_PlainLoopRowsOptimalCrowd(benchmark::State& state) {
    runPlainLoop(state, 0.8f, 2.0f, personCost, Rows::fittedBox);
}
BENCHMARK(BM_PlainLoopSimpleFrame)->Arg(10)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopOptimalFrame)->Arg(10)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopSimpleCrowd)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopOptimalCrowd)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopRowsSimpleFrame)->Arg(10)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopRowsSimpleCrowd)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopRowsOptimalFrame)->Arg(10)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopRowsOptimalCrowd)->Arg(100)->Unit(benchmark::kMicrosecond);

// --- Mahalanobis cost per pair --------------------------------------------------------------

void BM_MahalanobisPair(benchmark::State& state) {
    const core::State box = boxState(2, 3, 1.0f, 0.5f, 1.7f);
    const TrackableState trackable = filtered(box);
    const TrackableState cluster(boxState(2.2f, 3, 1.0f, 0.5f, 1.7f));
    const Cluster points = makeCluster(pointsIn(box, 6));
    const Points trackablePoints = pointsOf(pointsIn(box, 6));
    MahalanobisEstimator<F> estimator;
    double sum = 0;
    for (auto _ : state) {
        sum += estimator.distance(cluster, trackable, points, trackablePoints, ytl::ClusterID(1), TrackableID(1), false,
                                  Classification::person);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_MahalanobisPair);

// One GASD signature of the same 216 points, as the estimator makes twice per pair.
void BM_GasdAlone(benchmark::State& state) {
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
    for (const auto& p : pointsIn(boxState(2, 3, 1.0f, 0.5f, 1.7f), 6)) {
        cloud->push_back(pcl::PointXYZ(p.x(), p.y(), p.z()));
    }
    for (auto _ : state) {
        pcl::GASDEstimation<pcl::PointXYZ, pcl::GASDSignature512> gasd;
        gasd.setInputCloud(cloud);
        gasd.setViewDirection(Eigen::Vector3f(0, 0, 1));
        gasd.setShapeHalfGridSize(4);
        gasd.setShapeHistsSize(1);
        gasd.setShapeHistsInterpMethod(pcl::INTERP_TRILINEAR);
        pcl::PointCloud<pcl::GASDSignature512> out;
        gasd.compute(out);
        benchmark::DoNotOptimize(out.front().histogram[0]);
    }
}
BENCHMARK(BM_GasdAlone);

}  // namespace
}  // namespace varnello::pellin::modules::test
