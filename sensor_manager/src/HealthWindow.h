#pragma once

// The LiDAR manager's health window: gathers the first health record of each sensor and gives
// the list out at most once a second of its clock. Not locked: the manager's health mutex guards it.

#include <chrono>
#include <functional>
#include <string>
#include <unordered_set>

#include <varnello/pellin/protobuf/sensor_state_list.pb.h>
#include <varnello_client/SensorState.h>

namespace varnello {
namespace sensor_manager {

/// The message of one health record: name, IP, host, model, connection and the sensor_health
/// values; the MAC address is not carried, type, masking and weather stay unset.
void fillSensorStateMessage(const client::SensorState& record, pellin::protobuf::SensorState& message);

class HealthWindow {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit HealthWindow(Clock clock) : clock_(std::move(clock)), last_(clock_()) {}

    /// Starts the window now (the first list comes a second later at the earliest).
    void restart() { last_ = clock_(); }
    void setClock(Clock clock) { clock_ = std::move(clock); }

    /// Takes one record; false when its sensor had reported in this window already (dropped).
    bool add(const client::SensorState& record);
    /// The gathered list when at least one sensor reported and a second has passed since the last
    /// one given out; the window then starts again empty. Null otherwise.
    const pellin::protobuf::SensorStateList* due();
    /// Ends the emission that due() started.
    void emitted();

private:
    Clock clock_;
    std::chrono::steady_clock::time_point last_;
    pellin::protobuf::SensorStateList pending_;
    std::unordered_set<std::string> reported_;
};

}  // namespace sensor_manager
}  // namespace varnello
