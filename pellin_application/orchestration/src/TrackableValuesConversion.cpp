#include <pellin_application/orchestration/TrackableValuesConversion.h>

namespace varnello {
namespace pellin {

template <class F>
TrackableValuesMap convertTo(const modules::TrackableMap<F>& map) {
    using Row = ytl::Compound<CoordinateFrame, ytl::TimeStamp, StateValuesRecord, Classification>;
    TrackableValuesMap values(
        TrackableValuesHeader(static_cast<const ytl::TimeStamp&>(map), static_cast<const ytl::SensorID&>(map)));
    for (const auto& [id, row] : map) {
        const modules::MeasuredState& state = row;
        values.insert(id, Row(CoordinateFrame::World, static_cast<const ytl::TimeStamp&>(row),
                              StateValuesRecord(ytl::Compound<ytl::SensorID>(static_cast<const ytl::SensorID&>(state)),
                                                core::StateValues(static_cast<const core::State&>(state))),
                              static_cast<const Classification&>(row)));
    }
    return values;
}

#define VARNELLO_CONVERT_TO(FRAME) template TrackableValuesMap convertTo<FRAME>(const modules::TrackableMap<FRAME>&);
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_CONVERT_TO)
#undef VARNELLO_CONVERT_TO

}  // namespace pellin
}  // namespace varnello
