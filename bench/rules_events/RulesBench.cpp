// The rules' violation slot beside the lookups it has to make, and the masking scan beside a plain
// NaN count of the same column.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <HeapCounter.h>
#include <pellin/rules_events/MaskingDetector.h>
#include <pellin/rules_events/Rules.h>
#include <settings_manager/SettingsManager.h>

namespace {

using namespace varnello;  // NOLINT(google-build-using-namespace)
using pellin::EventZoneViolation;

// Writes n big-endian into the last four bytes, so different numbers give different ids: 1000 is
// 0x03E8 and ends the text form in 0000000003e8. The fixed first byte is the same for all zones.
boost::uuids::uuid zoneNumber(std::uint32_t n) {
    boost::uuids::uuid id{};
    id.data[0] = 0x0a;
    for (int b = 0; b < 4; ++b) {
        id.data[12 + b] = static_cast<std::uint8_t>(n >> (8 * (3 - b)));
    }
    return id;
}

// `count` enabled PtzCamera rules on as many zones; an Occupied violation of each zone in turn
// finds its rule, passes the gate and sends nothing (the path of every frame's zone state).
void BM_SlotEventZoneViolations(benchmark::State& state) {
    // Everything up to the allocation baseline is setup: the rules are registered and the
    // violations built beforehand, so the loop times the slot call and the index step alone.
    const auto count = static_cast<std::uint32_t>(state.range(0));
    SettingsManager settings;
    pellin::Rules rules(settings);
    std::vector<EventZoneViolation> violations;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto rule = std::make_shared<pellin::Rule>();
        rule->type = pellin::RuleType::PtzCamera;
        // The rule names its zone by the id's text, while the violation below carries the id
        // itself. Both must come from the same zoneNumber(i), or the slot would find no rule and a
        // shorter path would be timed.
        rule->source_id = boost::uuids::to_string(zoneNumber(i));
        rule->track_type = pellin::Classification::none;
        rules.addRule(rule);
        violations.emplace_back(zoneNumber(i), 1, EventZoneViolation::Occupied, 1, boost::none,
                                pellin::Classification::person);
    }
    std::size_t next = 0;
    const std::size_t allocations = bench::heapAllocations();
    for (auto _ : state) {
        rules.slotEventZoneViolations(violations[next]);
        // Steps through the zones in a circle without a division: with 10 violations the index
        // goes from 0 to 9 and back to 0. Taking another zone each time keeps the lookup from
        // hitting the same entry over and over.
        next = next + 1 == violations.size() ? 0 : next + 1;
    }
    state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(bench::heapAllocations() - allocations) /
                                                       static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SlotEventZoneViolations)->Arg(10)->Arg(1000);

// The same keys looked up in a plain std::map for each of the four types, and the one time
// window of the rule that matches.
void BM_ReferenceMapLookups(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    // The outer map selects the rule type, the inner one the source's text and kind.
    std::map<pellin::RuleType, std::map<pellin::RuleKey, std::shared_ptr<pellin::Rule>>> table;
    std::vector<boost::uuids::uuid> zones;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto rule = std::make_shared<pellin::Rule>();
        table[pellin::RuleType::PtzCamera][{boost::uuids::to_string(zoneNumber(i)), pellin::SourceType::Zone}] = rule;
        zones.push_back(zoneNumber(i));
    }
    // Naming a type creates its empty inner map. Without these three lines the first timed pass
    // would insert them through table[type]; with them the loop only searches, and three of its
    // searches meet an empty map.
    table[pellin::RuleType::Recording];
    table[pellin::RuleType::NetworkAction];
    table[pellin::RuleType::Stitching];
    std::size_t next = 0;
    for (auto _ : state) {
        // The key is built inside the timing on purpose of comparison: a violation arrives with a
        // binary id, and the rules are keyed by its text.
        const pellin::RuleKey key(boost::uuids::to_string(zones[next]), pellin::SourceType::Zone);
        for (const pellin::RuleType type : pellin::ALL_RULE_TYPES) {
            const auto& rules = table[type];
            const auto found = rules.find(key);
            if (found != rules.end()) {
                // Reached only for PtzCamera, the one type with entries. Its result goes to
                // DoNotOptimize so that the compiler keeps the call.
                benchmark::DoNotOptimize(found->second->timeConstraint.triggered());
            }
        }
        next = next + 1 == zones.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_ReferenceMapLookups)->Arg(10)->Arg(1000);

// Every seventh return, starting with index 0, has a NaN range; the angles are finite in all rows.
// Of 65536 points 9363 are thus invalid, and of 131072 points 18725. The other columns hold
// constants.
pellin::modules::MaskingDetector::RawCloud maskingCloud(std::size_t points) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ytl::SoA<ytl::Cart<float, ytl::Default>, ytl::SensorPolar, ytl::Intensity<float>> layout;
    for (std::size_t i = 0; i < points; ++i) {
        const float range = i % 7 == 0 ? nan : 10.0f;
        layout.push_back(ytl::Cart<float, ytl::Default>(1.0f, 2.0f, 3.0f), ytl::SensorPolar(range, 0.1f, 0.2f),
                         ytl::Intensity<float>(5.0f));
    }
    // The header describes a single row of `points` columns, so its dimensions must agree with the
    // number of rows pushed into the layout.
    return pellin::modules::MaskingDetector::RawCloud(
        ytl::OrganizedHeader(ytl::Dim<2, 0>(points, 1), ytl::SensorID("front"), ytl::Sequence(1), ytl::TimeStamp(2)),
        layout);
}

// One constant cloud is passed in again each iteration, so its sequence and time stamp do not
// advance between calls. The name given to the slot is the sensor id in the cloud's header.
void BM_MaskingSlot(benchmark::State& state) {
    SettingsManager settings;
    pellin::modules::MaskingDetector detector(settings, "");
    const auto cloud = maskingCloud(static_cast<std::size_t>(state.range(0)));
    const std::size_t allocations = bench::heapAllocations();
    for (auto _ : state) {
        detector.slot("front", cloud);
    }
    // Items are points, as in the reference below, so the two rates can be compared directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(bench::heapAllocations() - allocations) /
                                                       static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MaskingSlot)->Arg(65536)->Arg(131072);

// One pass over the polar column counting the returns with a NaN.
void BM_ReferenceNaNCount(benchmark::State& state) {
    const auto cloud = maskingCloud(static_cast<std::size_t>(state.range(0)));
    // Bound by reference, so the column is not copied and the loop reads the cloud's own storage.
    const auto& polar = cloud.getSlice<ytl::SensorPolar>();
    for (auto _ : state) {
        std::size_t invalid = 0;
        for (std::size_t i = 0; i < polar.size(); ++i) {
            const ytl::SensorPolar& p = polar[i];
            // A return counts once however many of its three values are NaN.
            invalid += (std::isnan(p.range) || std::isnan(p.horizontalAngle) || std::isnan(p.verticalAngle)) ? 1 : 0;
        }
        benchmark::DoNotOptimize(invalid);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReferenceNaNCount)->Arg(65536)->Arg(131072);

}  // namespace
