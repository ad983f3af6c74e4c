#pragma once

#include <cstdint>
#include <string>

namespace varnello {
namespace client {

/// One health report of a sensor client. A plain copyable value.
class SensorState {
public:
    void set_sensor_name(const std::string& value) { sensorName_ = value; }
    void set_sensor_ip(const std::string& value) { sensorIp_ = value; }
    void set_sensor_host(const std::string& value) { sensorHost_ = value; }
    void set_sensor_mac(const std::string& value) { sensorMac_ = value; }
    void set_model(const std::string& value) { model_ = value; }

    const std::string& sensor_name() const { return sensorName_; }
    const std::string& sensor_ip() const { return sensorIp_; }
    const std::string& sensor_host() const { return sensorHost_; }
    const std::string& sensor_mac() const { return sensorMac_; }
    const std::string& model() const { return model_; }

    std::int32_t error_code = 0;  // flag bits defined by the sensor's driver
    std::int32_t connection = 1;  // 0 connected, 1 disconnected
    double temperature = 0.0;
    double frame_rate = 0.0;

private:
    std::string sensorName_;
    std::string sensorIp_;
    std::string sensorHost_;
    std::string sensorMac_;
    std::string model_;
};

}  // namespace client
}  // namespace varnello
