// The optimal PTZ camera assignment (cost matrix of distances and order steps, the solve, the
// field-of-view drops) of 100 candidates to 8 cameras, alone and through the control logic (the
// candidates gathered from the zones of the rules, the pairs applied and the cameras pointed, after
// every camera was released), beside Munkres<double> alone solving the same cost matrix: the
// reference line. Allocations per iteration count every malloc of the process.

#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <boost/uuid/uuid_io.hpp>

#include <camera_ptz/processor/CameraAssignment.h>
#include <camera_ptz/processor/ProcessorControl.h>
#include <munkres/Munkres.h>
#include <ptz_driver_fake/FakePtzDriver.h>
#include <HeapCounter.h>

#include "BenchControlHost.h"

using namespace ptz_camera;
using varnello::pellin::modules::Matrix;
using varnello::pellin::modules::Munkres;
namespace bench = varnello::bench;

namespace {

// Candidates are the rows and cameras the columns of the cost matrix, so the problem is 100 by 8
// and at least 92 candidates stay without a camera.
constexpr std::size_t CANDIDATES = 100;
constexpr std::size_t CAMERAS = 8;
// Highest rule order, inclusive. The scene's random orders, the cost formula, the call to
// assignOptimal and the zones of the logic benchmark must share it, or the three benchmarks no
// longer solve the same problem.
constexpr int MAX_ORDER = 5;

// The drivers own the fake cameras and the camera pointers point into them, so the two vectors
// must live together. Moving a Scene is fine, because the shared pointers move while the drivers
// stay where they are on the heap.
struct Scene {
    std::vector<std::shared_ptr<ptz_test::FakePtzDriver>> drivers;
    std::vector<const ControlInterface*> cameras;
    std::vector<AssignmentCandidate> candidates;
    Matrix<double> costs;
};

// Built once on the first call and then shared read-only. The fixed seed gives the benchmarks of
// one run the same scene. Adding, removing or reordering a random draw changes everything drawn
// after it, and so the results compared with earlier runs.
const Scene& scene() {
    static const Scene built = [] {
        Scene s;
        std::mt19937 random(7);
        std::uniform_real_distribution<float> place(-100.0f, 100.0f);
        std::uniform_int_distribution<int> order(0, MAX_ORDER);
        for (std::size_t c = 0; c < CAMERAS; ++c) {
            CameraConfig cfg;
            cfg.ip = "10.0.0." + std::to_string(c);
            cfg.pose.setPosition(place(random), place(random), 5.0f);
            s.drivers.push_back(std::make_shared<ptz_test::FakePtzDriver>(cfg));
            s.cameras.push_back(s.drivers.back().get());
        }
        for (std::size_t i = 0; i < CANDIDATES; ++i) {
            const float x = place(random), y = place(random);
            // Identifiers run from 1 to 100, while the rows of the matrix run from 0 to 99: row r
            // belongs to identifier r + 1.
            s.candidates.push_back(
                {i + 1, varnello::core::StateValues(x, y, 0, 0, 0, 0, 0, 0, 0, x, y, 0, 1, 1, 1, 0, 0, 0, 0, 0),
                 order(random)});
        }
        s.costs = Matrix<double>(CANDIDATES, CAMERAS, 0.0);
        for (std::size_t r = 0; r < CANDIDATES; ++r) {
            for (std::size_t c = 0; c < CAMERAS; ++c) {
                // An order step of 1e7 outweighs distances, so order decides first and distance
                // breaks ties within an order. At distance 30 a candidate of order 5 costs 30, one
                // of order 3 costs 2 * 1e7 + 30 = 20000030. The order is dereferenced unchecked,
                // which holds because each candidate above was given one.
                s.costs(r, c) =
                    cameraDistance(s.candidates[r].state, *s.cameras[c]) + (MAX_ORDER - *s.candidates[r].order) * 1e7;
            }
        }
        return s;
    }();
    return built;
}

// Call it after the timed loop, with a count read just before the loop: whatever is allocated
// between the two readings is spread over the iterations, setup included if the first reading is
// taken too early.
void reportAllocations(benchmark::State& state, std::size_t before) {
    state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(bench::heapAllocations() - before) /
                                                       static_cast<double>(state.iterations()));
}

void BM_PtzAssignOptimal(benchmark::State& state) {
    const Scene& s = scene();
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        // The pairs are created and destroyed within the iteration, so their own allocation is
        // part of the result.
        AssignmentPairs pairs = assignOptimal(s.candidates, s.cameras, MAX_ORDER);
        benchmark::DoNotOptimize(pairs.data());
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_PtzAssignOptimal);

// The logic's protected assignment steps, opened for the benchmark.
struct BenchLogic : ProcessorControl {
    using ProcessorControl::assignCamerasOptimal;
    using ProcessorControl::ProcessorControl;
    using ProcessorControl::unassignCameras;
};

// One zone per rule order, each holding the candidates of that order.
boost::uuids::uuid orderZone(int order) {
    // The same order gives the same identifier on each call, which is what ties a rule to its
    // contained trackables below. The non-zero first byte keeps the zone of order 0 from being the
    // nil UUID.
    boost::uuids::uuid id{};
    id.data[0] = 0x5a;
    id.data[15] = static_cast<std::uint8_t>(order);
    return id;
}

// Feeds the scene to the control logic through its own inputs: rules, trackable states, then which
// trackables each zone contains. The host is declared before the logic because the logic is
// constructed on it and must be destroyed first.
void BM_PtzLogicAssignment(benchmark::State& state) {
    using namespace varnello;
    const Scene& s = scene();
    ptz_bench::BenchControlHost host;
    BenchLogic logic(host);
    host.logic = &logic;
    for (const auto& driver : s.drivers) {
        // The host makes its own activated drivers from the scene's configurations, so assigning
        // and pointing cameras here leaves the shared scene untouched. It keys them by cfg.ip,
        // which differs for each camera.
        host.addCamera(driver->config());
    }
    pellin::RuleMap rules;
    for (int order = 0; order <= MAX_ORDER; ++order) {
        auto rule = std::make_shared<pellin::Rule>();
        rule->type = pellin::RuleType::PtzCamera;
        rule->order = order;
        // The key holds the zone's UUID as text, while the containment map below uses the UUID
        // itself. Both come from orderZone, so a candidate of order 3 lands in the zone whose rule
        // has order 3.
        rules[{boost::uuids::to_string(orderZone(order)), pellin::SourceType::Zone}] = rule;
    }
    logic.rulesUpdate({{pellin::RuleType::PtzCamera, rules}});
    pellin::TrackableValuesMap update = ptz_bench::emptyTrackableMap();
    ProcessorControl::ContainedTrackablesMap contained;
    for (const AssignmentCandidate& candidate : s.candidates) {
        ptz_bench::addTrackable(update, candidate.id, candidate.state);
        contained[orderZone(*candidate.order)].insert(candidate.id);
    }
    logic.trackableStateUpdate(update);
    logic.containedTrackablesUpdate(contained);
    logic.assignCamerasOptimal();  // warm-up
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        // The release is inside the timed loop and counts towards the result. Without it, later
        // iterations would start from the assignments of the one before.
        logic.unassignCameras();
        logic.assignCamerasOptimal();
    }
    reportAllocations(state, before);
    // Size of the table left by the last iteration, a check that the loop did assign cameras.
    state.counters["assigned"] = static_cast<double>(logic.assignmentTable().size());
}
BENCHMARK(BM_PtzLogicAssignment);

void BM_MunkresAloneSameMatrix(benchmark::State& state) {
    const Scene& s = scene();
    const std::size_t before = bench::heapAllocations();
    for (auto _ : state) {
        // A fresh copy for each solve keeps the shared costs unchanged for the next iteration. The
        // copy is timed and its allocation counted, so this line stands for copy plus solve.
        Matrix<double> m = s.costs;
        Munkres<double>().solve(m);
        benchmark::DoNotOptimize(m(0, 0));
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_MunkresAloneSameMatrix);

}  // namespace
