#pragma once

#include <clock/Clock.h>
#include <core/LaunchPipeline.h>
#include <pellin/front_end/FrontEndClouds.h>
#include <pellin/front_end/LoopSettings.h>
#include <sync/BlockingQueueModule.h>
#include <ytl/Signal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// The settings of the multi-cloud pipeline: whether the LiDARs' clouds are combined before
/// clustering, and the combine loop's rate.
struct MultiCloudSettings {
    bool enabled = false;
    LoopSettings loop;
};

/// Reads "MultiCloudPipeline"/"enabled" (default false) and the loop's settings (readLoopSettings,
/// the loops' wording, on logger) below the settings' current path, which is back where it was on
/// return.
MultiCloudSettings readMultiCloudSettings(SettingsManager& settings, const Logger& logger);

/// Combines the foreground clouds of several LiDARs before clustering: keeps the latest cloud of
/// each LiDAR and, at the tracker frequency, concatenates those within one second of the newest
/// (in name order) into one cloud of the pipeline's name, stamped with the newest time.
///
/// Threading: slotClouds (the LiDARs' threads) only pushes into the queue (at most one cloud per
/// LiDAR waits; the newest are dropped first); the queue's worker stores each cloud as its LiDAR's
/// latest; the combine loop runs on its own task from setup to stop, copies under the clouds' mutex
/// and emits without it. Every wait is on the shared clock and at most one period. Failure: an
/// exception in a tick (the output's slots included) or in a store is logged at error level and
/// that tick or cloud is dropped; the loop goes on.
template <class P, class PolarT = K7Polar>
class MultiCloudPipeline : public varnello::modules::LaunchPipeline {
public:
    using Frame = ytl::FrameOf_t<P>;
    using Cloud = ForegroundCloud<Frame>;
    using Item = std::pair<std::string, Cloud>;

    /// The head of the queue is the newest cloud.
    struct CloudPairComparator {
        bool operator()(const Item& a, const Item& b) const {
            return static_cast<const ytl::TimeStamp&>(a.second).value <
                   static_cast<const ytl::TimeStamp&>(b.second).value;
        }
    };
    using Queue = sync::modules::BlockingQueueModule<std::priority_queue<Item, std::vector<Item>, CloudPairComparator>>;

    /// Takes its settings as they are.
    MultiCloudPipeline(const MultiCloudSettings& settings, std::size_t numLidars,
                       std::shared_ptr<Clock> clock = nullptr);
    /// Reads "MultiCloudPipeline"/"enabled" and "TrackerPipeline"/"frequency" below the cursor
    /// (readMultiCloudSettings, its warnings on this stage's logger).
    MultiCloudPipeline(SettingsManager& settings, std::size_t numLidars, std::shared_ptr<Clock> clock = nullptr);
    ~MultiCloudPipeline() override;

    /// Once, before any stop: wires the queue to the store, names the output and starts the loop.
    void setup(const std::string& name);
    void slotClouds(Item item);

    void start() override;
    void stop() override;

    ytl::Connection connectCloud(const std::function<void(Cloud)>& callback) { return cloud_signal_.connect(callback); }
    bool enabled() const { return enabled_; }
    const std::string& getPipelineName() const { return pipeline_name_; }
    std::int64_t periodMs() const { return period_; }
    /// One tick's combination of the stored clouds with the next sequence number, without emitting
    /// or counting it; nothing while no cloud is stored.
    std::optional<Cloud> combineLatest();
    /// The time stamp of the latest cloud stored per LiDAR.
    std::map<std::string, std::uint64_t> latestStamps();

    ytl::Signal<Cloud> cloud_signal_;

private:
    void store(Item item);
    void combineClouds();
    Clock::Duration tick();
    Cloud combine(std::uint64_t newest);

    std::shared_ptr<Queue> queue_;
    std::map<std::string, Cloud> clouds_;
    std::future<void> future_;
    std::int64_t period_ = 100;
    std::shared_ptr<Clock> clock_;
    std::mutex clouds_mutex_;
    std::atomic<bool> running_{false};
    std::string pipeline_name_;
    std::uint64_t sequence_ = 0;
    bool enabled_ = false;
};

#define VARNELLO_MULTI_CLOUD_PIPELINE(F) extern template class MultiCloudPipeline<ytl::Cart<float, F>, K7Polar>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_MULTI_CLOUD_PIPELINE)
#undef VARNELLO_MULTI_CLOUD_PIPELINE

}  // namespace varnello::pellin::modules
