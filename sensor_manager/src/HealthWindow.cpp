/*
 * Gathers at most one health message per sensor name until the list is emitted: add fills
 * pending_, due lends it out, and emitted clears the list and the names together, so that each
 * sensor is accepted again.
 */
#include "HealthWindow.h"

namespace varnello {
namespace sensor_manager {

void fillSensorStateMessage(const client::SensorState& record, pellin::protobuf::SensorState& message) {
    message.set_sensor_name(record.sensor_name());
    message.set_sensor_ip(record.sensor_ip());
    message.set_sensor_host(record.sensor_host());
    message.set_sensor_model(record.model());
    message.set_connection(static_cast<pellin::protobuf::SensorState::ConnectionStatus>(record.connection));
    auto* health = message.mutable_sensor_health();
    health->set_temperature(record.temperature);
    health->set_frame_rate(record.frame_rate);
    health->set_error_code(record.error_code);
}

bool HealthWindow::add(const client::SensorState& record) {
    if (!reported_.insert(record.sensor_name()).second) {
        return false;
    }
    fillSensorStateMessage(record, *pending_.add_sensor_state_list());
    return true;
}

const pellin::protobuf::SensorStateList* HealthWindow::due() {
    const auto now = clock_();
    if (reported_.empty() || now - last_ < std::chrono::seconds(1)) {
        return nullptr;
    }
    // A call 0.4 s after this one returns null, while add goes on gathering for the next list.
    last_ = now;
    return &pending_;
}

void HealthWindow::emitted() {
    reported_.clear();
    pending_.Clear();
}

}  // namespace sensor_manager
}  // namespace varnello
