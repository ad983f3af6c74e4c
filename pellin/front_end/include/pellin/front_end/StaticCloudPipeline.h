#pragma once

#include <background_filter/PointClassificationFilter.h>
#include <background_filter/RadialProbabilisticBackgroundFilter.h>
#include <core/LaunchPipeline.h>
#include <pellin/front_end/CartTransformer.h>
#include <pellin/front_end/CloudZoneProcessor.h>
#include <pellin/front_end/FrontEndClouds.h>
#include <pellin/front_end/ThrottledErrorLog.h>
#include <pellin/front_end/WeatherAlert.h>
#include <varnello_client/CartToPolarK7Converter.h>
#include <varnello_client/PolarJ9ToCartConverter.h>
#include <ytl/Async.h>
#include <ytl/Signal.h>

#include <Eigen/Geometry>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// The front end of one fixed LiDAR: queues the sensor parser's clouds (two at most, the oldest
/// dropped and counted), then on its own worker removes the learned background, transforms to the world
/// frame, runs the weather alert and the zones, and emits, per cloud, the foreground cloud, the
/// included cloud and the raw cloud, in that order (a background model and a weather change come
/// during the same pass).
///
/// Threading: the slots run on the parser's thread and only convert and push; everything after
/// the queue runs on the one worker, so the stages need no locks of their own (the zone processor
/// and the weather alert guard what the API threads touch). setLidarToWorldTransform is not
/// locked: the owner sets it before clouds arrive. Failure: an exception anywhere in the chain of
/// one cloud (a subscriber's too) is caught on the worker, logged at error level with the sensor
/// name (throttled) and that cloud is dropped; the next cloud runs normally. Settings errors of the
/// background filter and the zones leave the constructor.
class StaticCloudPipeline : public varnello::modules::LaunchPipeline {
public:
    using Frame = frames::World;
    using RawCloud = K7Cloud;
    using Cloud = WorldCloud<Frame>;
    using BackgroundCloud = BackgroundFilter::BackgroundCloud;
    using ZoneProcessor = filter::detection::CloudZoneProcessor<Frame>;
    using Alert = WeatherAlert<Frame>;

    StaticCloudPipeline(SettingsManager& settings, const std::string& sensorName);
    StaticCloudPipeline();
    ~StaticCloudPipeline() override;

    StaticCloudPipeline(const StaticCloudPipeline&) = delete;
    StaticCloudPipeline& operator=(const StaticCloudPipeline&) = delete;

    void slot(K7Cloud cloud);
    /// Its Cartesian column is dropped: the J9 converter computes it from the polar one, then the
    /// K7 converter adds the K7 polar form and the result is queued.
    void slot(J9Cloud cloud);
    void slot(CartesianCloud cloud);

    ytl::Connection connectRawCloud(const std::function<void(RawCloud)>& callback);
    ytl::Connection connectBackground(const std::function<void(BackgroundCloud)>& callback);
    ytl::Connection connectIncludedCloud(const std::function<void(Cloud)>& callback);
    /// The included cloud for a subscriber that wants it only at times (while somebody listens
    /// downstream): `callback` gets a cloud only when `wanted` returns true as that cloud comes.
    /// While no included subscriber wants a cloud, nothing keeps it for them, so the foreground
    /// filter writes that cloud's columns in place instead of copying them. `wanted` runs on the
    /// worker, twice per cloud: it must be cheap and must not block.
    ytl::Connection connectIncludedCloud(const std::function<void(Cloud)>& callback,
                                         const std::function<bool()>& wanted);
    ytl::Connection connectForegroundCloud(const std::function<void(Cloud)>& callback);
    ytl::Connection connectWeatherAlert(const std::function<void(const std::string&, bool)>& callback);

    void setLidarToWorldTransform(const Eigen::Affine3f& transform);
    ZoneProcessor& getCloudZoneProcessor() { return zoneProcessor_; }
    const Alert& getWeatherAlert() const { return weatherAlert_; }

    /// Clouds dropped because their chain failed.
    std::uint64_t failedClouds() const { return failures_.total(); }
    /// Clouds the input queue dropped unprocessed: the oldest waiting one goes when a third comes
    /// while the chain is busy (each also logged at debug level). Any thread.
    std::uint64_t queueDroppedClouds() const { return queueDrops_.load(); }

    void start() override;
    void stop() override;

private:
    using PointFilter =
        varnello::modules::PointClassificationFilter<CloudMeta, PointClassification, ytl::Cart<float, Frame>,
                                                     SensorCart, K7Polar, PointIntensity>;

    void setupPointClassificationFilters();
    void makeConnections();
    void consume(RawCloud cloud);
    void passIncluded(Cloud cloud);

    // One cloud offered to the included subscribers: first asked (no cloud) whether any of them
    // wants it, then, when one does, handed to those that want it.
    struct IncludedOffer {
        const Cloud* cloud = nullptr;
        bool wanted = false;
    };

    std::string sensorName_;
    RadialProbabilisticBackgroundFilter backgroundFilter_;
    CartTransformer<Frame> transformer_;
    Alert weatherAlert_;
    ZoneProcessor zoneProcessor_;
    PointFilter includedFilter_;
    PointFilter foregroundFilter_;
    varnello::modules::PolarJ9ToCartConverter j9Converter_;
    varnello::modules::CartToPolarK7Converter k7Converter_;
    ytl::Signal<IncludedOffer&> includedSignal_;
    ytl::Signal<RawCloud> rawSignal_;
    ThrottledErrorLog failures_;
    std::atomic<std::uint64_t> queueDrops_{0};
    // Last: destroyed (its worker joined) before the stages it feeds.
    ytl::Async<RawCloud> inputQueue_;
};

}  // namespace varnello::pellin::modules
