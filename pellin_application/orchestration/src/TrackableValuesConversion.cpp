#include <pellin_application/orchestration/TrackableValuesConversion.h>

namespace varnello {
namespace pellin {

namespace {

// A component computed from the source map's rows: the table being built visits its rows in key
// order, the same keys as the source's, so the source is walked in step with it.
template <class Source, class Make>
auto inStep(const Source& source, Make make) {
    return [position = source.begin(), make](const auto&) mutable {
        auto value = make(position->second);
        ++position;
        return value;
    };
}

template <class Row>
StateValuesRecord stateValuesOf(const Row& row) {
    const modules::MeasuredState& state = row;
    return StateValuesRecord(ytl::Compound<ytl::SensorID>(static_cast<const ytl::SensorID&>(state)),
                             core::StateValues(static_cast<const core::State&>(state)));
}

// Row by row into all four components: the least set-up, for small maps.
template <class Rows>
TrackableValuesMap::value_type rowByRow(const Rows& rows) {
    using Row = ytl::Compound<CoordinateFrame, ytl::TimeStamp, StateValuesRecord, Classification>;
    TrackableValuesMap::value_type values;
    for (const auto& [id, row] : rows) {
        values.insert(id, Row(CoordinateFrame::World, static_cast<const ytl::TimeStamp&>(row), stateValuesOf(row),
                              static_cast<const Classification&>(row)));
    }
    return values;
}

// Component by component, front component last: each step appends in key order and takes over the
// components built so far, with no search and no lock per row; a few more tables to set up.
template <class Rows>
TrackableValuesMap::value_type byComponents(const Rows& rows) {
    using ID = TrackableID;
    ytl::CompoundMap<ID, Classification> classes(rows);
    ytl::CompoundMap<ID, StateValuesRecord, Classification> values(
        std::move(classes), inStep(rows, [](const auto& row) { return stateValuesOf(row); }));
    ytl::CompoundMap<ID, ytl::TimeStamp, StateValuesRecord, Classification> timed(
        std::move(values), inStep(rows, [](const auto& row) { return static_cast<const ytl::TimeStamp&>(row); }));
    return TrackableValuesMap::value_type(std::move(timed), [](const auto&) { return CoordinateFrame::World; });
}

// Below this many rows building row by row is quicker (bench/orchestration: 3.3 against 4.5 us at
// 10 rows, 39 against 32 us at 100).
constexpr std::size_t COMPONENT_BUILD_ROWS = 32;

}  // namespace

template <class F>
TrackableValuesMap convertTo(const varnello::modules::TrackableMap<F>& map) {
    const auto& rows = map.getValue();
    return TrackableValuesMap(
        TrackableValuesHeader(static_cast<const ytl::TimeStamp&>(map), static_cast<const ytl::SensorID&>(map)),
        rows.size() < COMPONENT_BUILD_ROWS ? rowByRow(rows) : byComponents(rows));
}

#define VARNELLO_CONVERT_TO(FRAME)                                                                                     \
    template TrackableValuesMap convertTo<FRAME>(const varnello::modules::TrackableMap<FRAME>&);
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_CONVERT_TO)
#undef VARNELLO_CONVERT_TO

}  // namespace pellin
}  // namespace varnello
