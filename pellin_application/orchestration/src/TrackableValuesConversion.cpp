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

}  // namespace

template <class F>
TrackableValuesMap convertTo(const modules::TrackableMap<F>& map) {
    using ID = TrackableID;
    const auto& rows = map.getValue();
    // The component maps are built whole, front component last (each step appends in key order,
    // copying or taking over the components built so far), instead of row by row into all four.
    ytl::CompoundMap<ID, Classification> classes(rows);
    ytl::CompoundMap<ID, StateValuesRecord, Classification> values(
        std::move(classes), inStep(rows, [](const auto& row) {
            const modules::MeasuredState& state = row;
            return StateValuesRecord(ytl::Compound<ytl::SensorID>(static_cast<const ytl::SensorID&>(state)),
                                     core::StateValues(static_cast<const core::State&>(state)));
        }));
    ytl::CompoundMap<ID, ytl::TimeStamp, StateValuesRecord, Classification> timed(
        std::move(values), inStep(rows, [](const auto& row) { return static_cast<const ytl::TimeStamp&>(row); }));
    return TrackableValuesMap(
        TrackableValuesHeader(static_cast<const ytl::TimeStamp&>(map), static_cast<const ytl::SensorID&>(map)),
        TrackableValuesMap::value_type(std::move(timed), [](const auto&) { return CoordinateFrame::World; }));
}

#define VARNELLO_CONVERT_TO(FRAME) template TrackableValuesMap convertTo<FRAME>(const modules::TrackableMap<FRAME>&);
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_CONVERT_TO)
#undef VARNELLO_CONVERT_TO

}  // namespace pellin
}  // namespace varnello
