#pragma once

// What the publish/subscribe side of the server connects to on the pipeline: the events that
// become server messages and the sensor states it relays. The server's form wraps the pipeline
// manager; tests give their own. Every connect returns the slot's connection; the slots run on the
// thread that emits the event.

#include <functional>
#include <memory>
#include <string>

#include <ytl/Connection.h>

namespace varnello {
namespace pellin {
namespace modules {
class PipelineManager;
}  // namespace modules
namespace protobuf {
class SensorState;
class SensorStateList;
}  // namespace protobuf

namespace grpc_server {

class PipelineSignals {
public:
    using AddressSlot = std::function<void(const std::string& address)>;
    using NoticeSlot = std::function<void()>;

    virtual ~PipelineSignals() = default;
    virtual ytl::Connection connectSensorSpunUp(const AddressSlot& slot) = 0;
    virtual ytl::Connection connectSensorConnection(const std::function<void(const std::string&, bool)>& slot) = 0;
    virtual ytl::Connection
    connectSensorAuthenticationFailed(const std::function<void(const std::string&, const std::string&)>& slot) = 0;
    virtual ytl::Connection connectOutOfDiskSpace(const NoticeSlot& slot) = 0;
    virtual ytl::Connection connectRecordingStarted(const NoticeSlot& slot) = 0;
    virtual ytl::Connection connectRecordingStopped(const NoticeSlot& slot) = 0;
    virtual ytl::Connection connectReplayComplete(const NoticeSlot& slot) = 0;
    virtual ytl::Connection connectCameraConfigUpdated(const NoticeSlot& slot) = 0;
    /// The sensor health list of the sensor manager.
    virtual ytl::Connection connectSensorHealth(const std::function<void(const protobuf::SensorStateList&)>& slot) = 0;
    /// One sensor's state built from its SNMP record, or a camera's from its driver.
    virtual ytl::Connection connectSensorState(const std::function<void(const protobuf::SensorState&)>& slot) = 0;
};

/// The pipeline manager's signals (SNMP records become sensor states); null for a null manager.
/// The manager must outlive every connection made through it.
std::shared_ptr<PipelineSignals> pipelineManagerSignals(std::shared_ptr<modules::PipelineManager> manager);

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
