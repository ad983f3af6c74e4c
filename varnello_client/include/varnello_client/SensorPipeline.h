#pragma once

// The sensor pipelines: raw packets of one LiDAR in, clouds out.
//
// SensorPipeline::slot takes one raw packet and emits, on the calling thread and before it
// returns, the cloud that the packet completes:
//  - a sensor TCP frame of our wire format carrying a K7 cloud becomes an XYZK7ICloud through the
//    K7 sub-pipeline (sensor id, cloud size limits, encoder angle correction, distance filter,
//    ring filter), emitted on SensorPipelineK7::connectXYZK7I;
//  - a frame carrying a J9 cloud becomes an XYZJ9ICloud, emitted on SensorPipelineJ9::connectXYZJ9I;
//  - with the driver flag, any other packet goes to the packet converter that the sensor's driver
//    published (PacketConverter.h), and the clouds it completes leave on
//    SensorPipeline::connectXYZK7I with their vertical angle turned from degrees into radians.
// connectXYZI receives the Cartesian points and intensities of every cloud emitted, sharing their
// columns, right after the cloud's own emission; the narrowed cloud is made only while that signal
// has a subscriber.
//
// A packet that fits none of these (a broken frame, a converter's packet without a converter) is
// dropped; the warning is written for the first drop and then for every 1000th, with the count.
// Exceptions thrown by subscribers leave slot.
//
// Threading: slot is fed by one thread at a time. The converter may be published from any thread;
// the pipeline keeps the converter it holds while that converter's parser lives and takes a newly
// published one only once it has ended. Its message-board subscriptions ("PointcloudConverter"
// with the driver flag, and the replayed encoder parameters under "LidarEncoderParams", both
// under the pipeline's name) hold the pipeline's state weakly and are undone by the destructor.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <logging_manager/LoggedComponent.h>
#include <ytl/Connection.h>
#include <ytl/Signal.h>

#include <varnello_client/IO_Client.h>
#include <varnello_client/SensorClouds.h>
#include <varnello_client/SensorFilters.h>
#include <varnello_client/SpinAngleTable.h>
#include <varnello_client/WireFormat.h>

namespace varnello {
namespace modules {

using CloudFrameView = client::wire::CloudFrameView;

/// Counts dropped clouds or packets and says when the throttled warning is due.
class DropCounter {
public:
    static constexpr std::uint64_t EVERY = 1000;
    /// Counts one drop; true for the first and every EVERY-th after it.
    bool count() { return (dropped_.fetch_add(1) % EVERY) == 0; }
    std::uint64_t dropped() const { return dropped_.load(); }

private:
    std::atomic<std::uint64_t> dropped_{0};
};

class SensorPipelineK7 : public LoggedComponent {
public:
    explicit SensorPipelineK7(const std::string& sensorId);
    ~SensorPipelineK7() override;
    SensorPipelineK7(const SensorPipelineK7&) = delete;
    SensorPipelineK7& operator=(const SensorPipelineK7&) = delete;

    ytl::Connection connectXYZK7I(const std::function<void(XYZK7ICloud)>& callback);

    virtual void setSensorId(const std::string& sensorId);
    /// Clouds of fewer than minimum or more than maximum points are dropped (bounds kept).
    virtual void setCloudSizeLimits(int minimum, int maximum);
    /// Kept for the sensor's configuration: the frames of our format carry one return per point,
    /// which every selection passes.
    virtual void setReturnSelection(int selection);

    virtual DistanceFilter& distanceFilter() { return distanceFilter_; }
    virtual RingIntensityFilter& ringIntensityFilter() { return ringFilter_; }
    virtual EncoderAngleCalibration& encoderAngleCalibration() { return *calibration_; }

    const std::string& sensorId() const { return sensorId_; }
    int minimumCloudSize() const { return minimumCloudSize_; }
    int maximumCloudSize() const { return maximumCloudSize_; }
    int returnSelection() const { return returnSelection_; }
    std::uint64_t droppedClouds() const { return drops_.dropped(); }
    /// The calibration, shared with the message-board subscription that replaces its parameters.
    std::shared_ptr<EncoderAngleCalibration> sharedCalibration() const { return calibration_; }

    /// The cloud of a frame's points after the filters; false (and the cloud untouched) when the
    /// frame's size is outside the limits.
    bool build(const CloudFrameView& frame, XYZK7ICloud& cloud);
    void emit(XYZK7ICloud&& cloud) { signal_(std::move(cloud)); }

private:
    std::string sensorId_;
    int minimumCloudSize_ = 0;
    int maximumCloudSize_ = 0x7fffffff;
    int returnSelection_ = 0;
    DistanceFilter distanceFilter_;
    RingIntensityFilter ringFilter_;
    std::shared_ptr<EncoderAngleCalibration> calibration_;
    DropCounter drops_;
    client::SpinAngleTable angles_;  // build's, kept from cloud to cloud
    ytl::Signal<XYZK7ICloud> signal_;
};

class SensorPipelineJ9 {
public:
    explicit SensorPipelineJ9(const std::string& sensorId) : sensorId_(sensorId) {}
    SensorPipelineJ9(const SensorPipelineJ9&) = delete;
    SensorPipelineJ9& operator=(const SensorPipelineJ9&) = delete;

    ytl::Connection connectXYZJ9I(const std::function<void(XYZJ9ICloud)>& callback) {
        return signal_.connect(callback);
    }
    void build(const CloudFrameView& frame, XYZJ9ICloud& cloud) const;
    void emit(XYZJ9ICloud&& cloud) { signal_(std::move(cloud)); }

private:
    std::string sensorId_;
    ytl::Signal<XYZJ9ICloud> signal_;
};

class SensorPipeline : public LoggedComponent {
public:
    /// name: the sensor's name (the default sensor id, and the name of its message-board keys);
    /// driverConverter: take the packet converter that the sensor's driver publishes.
    SensorPipeline(const std::string& name, bool driverConverter);
    ~SensorPipeline() override;
    SensorPipeline(const SensorPipeline&) = delete;
    SensorPipeline& operator=(const SensorPipeline&) = delete;

    void slot(const client::Packet& packet);

    ytl::Connection connectXYZI(const std::function<void(XYZICloud)>& callback) { return xyzi_.connect(callback); }
    /// The clouds of the driver's packet converter.
    ytl::Connection connectXYZK7I(const std::function<void(XYZK7ICloud)>& callback) {
        return converted_.connect(callback);
    }

    SensorPipelineK7& k7() { return k7_; }
    SensorPipelineJ9& j9() { return j9_; }
    const std::string& name() const { return name_; }
    std::uint64_t droppedPackets() const { return drops_.dropped(); }
    /// True while a converter is held.
    bool hasConverter() const;

    /// The converter state that the message-board subscription holds weakly.
    struct ConverterSlot;

private:
    void decodeFrame(const client::Packet& packet);
    bool convert(const client::Packet& packet);
    void drop(const char* why);
    /// The Cartesian part of a cloud, sharing its columns and taken before the cloud is emitted
    /// (the emission moves it); nothing while connectXYZI has no subscriber.
    template <class Cloud>
    std::optional<XYZICloud> narrowed(const Cloud& cloud) const;
    void emitXYZI(std::optional<XYZICloud>& cloud);

    std::string name_;
    bool driverConverter_;
    SensorPipelineK7 k7_;
    SensorPipelineJ9 j9_;
    ytl::Signal<XYZICloud> xyzi_;
    ytl::Signal<XYZK7ICloud> converted_;
    std::shared_ptr<ConverterSlot> converter_;
    DropCounter drops_;
};

}  // namespace modules
}  // namespace varnello
