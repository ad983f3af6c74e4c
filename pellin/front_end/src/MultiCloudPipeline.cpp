/*
 * Merges the latest cloud of each named source into one cloud, once per period, and emits it on a
 * signal. Incoming clouds pass from slotClouds() through a queue to store(), which keeps one per
 * name in clouds_. A separate task runs combineClouds(), which calls tick() again and again;
 * tick() has combineLatest() build the merged cloud and then sends it out. Both sides share
 * clouds_ under clouds_mutex_. setup() connects the queue before it starts the task, and stop()
 * ends the task before it drops the queue, the clouds and the clock.
 */
#include <pellin/front_end/MultiCloudPipeline.h>

#include <pellin/front_end/LoopTiming.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace varnello::pellin::modules {

namespace {
constexpr std::uint64_t RECENT_NS = 1000000000;  // one second

// Copies at most `count` elements of a column into `to` from `offset` on (the target sized
// beforehand; a shorter column leaves the rest of its range as filled).
template <class T>
void copyColumn(const ytl::Slice<T>& from, ytl::MutableSlice<T>& to, std::size_t offset, std::size_t count) {
    const std::size_t n = std::min(from.size(), count);
    if (n > 0) {
        std::memcpy(to.begin() + offset, from.cbegin(), n * sizeof(T));
    }
}
}  // namespace

template <class P, class PolarT>
MultiCloudPipeline<P, PolarT>::MultiCloudPipeline(const MultiCloudSettings& settings, std::size_t numLidars,
                                                  std::shared_ptr<Clock> clock)
    : LaunchPipeline("MultiCloudPL"), queue_(std::make_shared<Queue>(numLidars)), period_(settings.loop.periodMs()),
      clock_(std::move(clock)), enabled_(settings.enabled) {}

template <class P, class PolarT>
MultiCloudPipeline<P, PolarT>::MultiCloudPipeline(SettingsManager& settings, std::size_t numLidars,
                                                  std::shared_ptr<Clock> clock)
    : MultiCloudPipeline(MultiCloudSettings(), numLidars, std::move(clock)) {
    // The delegated constructor has already run with default settings, so logger is usable here;
    // the values read then replace those defaults.
    const MultiCloudSettings read = readMultiCloudSettings(settings, logger);
    enabled_ = read.enabled;
    period_ = read.loop.periodMs();
}

template <class P, class PolarT>
MultiCloudPipeline<P, PolarT>::~MultiCloudPipeline() {
    MultiCloudPipeline::stop();
    // stop() returns early when the loop was never started, so the queue is stopped here for that
    // case. After a full stop() the pointer is null and nothing is left to do.
    if (auto queue = std::atomic_load(&queue_)) {
        queue->stop();
    }
}

template <class P, class PolarT>
void MultiCloudPipeline<P, PolarT>::setup(const std::string& name) {
    data_connections_ += queue_->connect([this](Item item) { store(std::move(item)); });
    pipeline_name_ = name;
    if (!clock_) {
        clock_ = std::make_shared<Clock>();
    }
    start();
}

template <class P, class PolarT>
void MultiCloudPipeline<P, PolarT>::slotClouds(Item item) {
    // The local copy keeps the queue alive even if stop() clears queue_ during the call. Clouds
    // that arrive after that are dropped.
    if (std::shared_ptr<Queue> queue = std::atomic_load(&queue_)) {
        queue->slot(std::move(item));
    }
}

// The queue's worker. A failure drops this cloud only; letting it out would end the worker.
template <class P, class PolarT>
void MultiCloudPipeline<P, PolarT>::store(Item item) {
    try {
        std::lock_guard<std::mutex> lock(clouds_mutex_);
        // One entry per name: a newer cloud replaces the older one even if no tick has used it. An
        // entry stays after a tick, so a slow source is merged again until it is more than a
        // second behind.
        clouds_[item.first] = std::move(item.second);
    } catch (const std::exception& e) {
        logger.errorStream() << "Dropped a cloud of '" << item.first << "' that could not be stored: " << e.what();
    }
}

template <class P, class PolarT>
std::map<std::string, std::uint64_t> MultiCloudPipeline<P, PolarT>::latestStamps() {
    std::lock_guard<std::mutex> lock(clouds_mutex_);
    return stampsOf(clouds_);
}

template <class P, class PolarT>
void MultiCloudPipeline<P, PolarT>::start() {
    logger.debugStream() << "MultiCloudPipeline: starting";
    if (running_.load() || future_.valid() || !clock_) {
        return;  // running, or its one run is over
    }
    // Set before the task is launched: combineClouds() tests the flag first and would exit at once
    // if it were still false.
    running_.store(true);
    future_ = std::async(std::launch::async, [this] { combineClouds(); });
}

// Under clouds_mutex_: the points of every cloud within one second of the newest, in name order;
// the target-frame position fills both position columns.
template <class P, class PolarT>
typename MultiCloudPipeline<P, PolarT>::Cloud MultiCloudPipeline<P, PolarT>::combine(std::uint64_t newest) {
    using Target = ytl::Cart<float, Frame>;
    std::vector<const Cloud*> recent;
    recent.reserve(clouds_.size());
    std::size_t total = 0;
    for (const auto& entry : clouds_) {
        const Cloud& cloud = entry.second;
        // The newest stamp is the maximum over the same map, so this unsigned subtraction cannot
        // wrap. With the newest at 5.0 s, a cloud stamped 4.0 s is still used and one stamped 3.9
        // s is skipped.
        if (newest - static_cast<const ytl::TimeStamp&>(cloud).value > RECENT_NS) {
            logger.debugStream() << "have not received data from '" << entry.first << "' for more than one second.";
            continue;
        }
        recent.push_back(&cloud);
        total += cloud.template getSlice<Target>().size();
    }
    // When a stop has begun, the copying is skipped and an empty cloud is built, so stop() waits
    // less.
    if (!running_.load()) {
        recent.clear();
        total = 0;
    }
    ytl::Slice<Target> target;
    ytl::Slice<SensorCart> sensor;
    ytl::Slice<PolarT> polar;
    ytl::Slice<PointIntensity> intensity;
    // Every column gets the full length and default values first, because copyColumn() neither
    // grows a column nor fills the part a shorter source leaves.
    target.resize(total, Target());
    sensor.resize(total, SensorCart());
    polar.resize(total, PolarT());
    intensity.resize(total, PointIntensity());
    {
        ytl::MutableSlice<Target> t(target);
        ytl::MutableSlice<SensorCart> s(sensor);
        ytl::MutableSlice<PolarT> p(polar);
        ytl::MutableSlice<PointIntensity> in(intensity);
        std::size_t offset = 0;
        for (const Cloud* cloud : recent) {
            const ytl::Slice<Target>& from = cloud->template getSlice<Target>();
            // The target column sets the row count for all columns of this cloud, which keeps the
            // rows aligned. Clouds of 3 and 2 points take rows 0 to 2 and 3 to 4 of a total of 5;
            // a missing intensity keeps its default.
            const std::size_t n = from.size();
            copyColumn(from, t, offset, n);
            copyColumn(cloud->template getSlice<PolarT>(), p, offset, n);
            copyColumn(cloud->template getSlice<PointIntensity>(), in, offset, n);
            // The combined cloud's sensor frame is its target frame: the LiDARs' own frames differ.
            const Target* source = from.cbegin();
            SensorCart* out = s.begin() + offset;
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = SensorCart(source[i].x, source[i].y, source[i].z);
            }
            offset += n;
        }
    }
    const std::size_t n = target.size();
    return Cloud(CloudMeta(ytl::Dim<2, 0>(n, n > 0 ? 1 : 0), ytl::SensorID(pipeline_name_), ytl::Sequence(sequence_),
                           ytl::TimeStamp(newest)),
                 ytl::SoA<Target, SensorCart, PolarT, PointIntensity>(std::move(target), std::move(sensor),
                                                                      std::move(polar), std::move(intensity)));
}

template <class P, class PolarT>
std::optional<typename MultiCloudPipeline<P, PolarT>::Cloud> MultiCloudPipeline<P, PolarT>::combineLatest() {
    // Held until the merged cloud is complete, because combine() keeps pointers to the clouds
    // inside the map.
    std::lock_guard<std::mutex> lock(clouds_mutex_);
    if (clouds_.empty()) {
        return std::nullopt;
    }
    std::uint64_t newest = 0;
    for (const auto& entry : clouds_) {
        newest = std::max(newest, static_cast<const ytl::TimeStamp&>(entry.second).value);
    }
    return combine(newest);
}

// Makes one pass and returns how long the loop should wait before the next one. Without any cloud
// it asks for a full period and leaves the sequence number as it is.
template <class P, class PolarT>
Clock::Duration MultiCloudPipeline<P, PolarT>::tick() {
    const Clock::Duration period = std::chrono::milliseconds(period_);
    const Clock::TimePoint t0 = clock_->currentTime();
    std::optional<Cloud> combined = combineLatest();
    if (!combined) {
        logger.debugStream() << "have not yet received a cloud from a single-LiDAR pipeline";
        return period;
    }
    // Emitted after combineLatest() has released clouds_mutex_, so a subscriber may call
    // latestStamps() and store() is not held up. If a subscriber throws, the sequence number is
    // not advanced and the next cloud carries it again.
    cloud_signal_(std::move(*combined));
    ++sequence_;
    const Clock::Duration elapsed = clock_->currentTime() - t0;
    if (elapsed < period) {
        return boundedWait(period, elapsed);
    }
    // With a period of 100 ms, a pass of 200 ms is reported as 2 frames late. The zero returned
    // below makes the next pass start at once.
    logger.warnStream() << "unable to process data at allotted frequency, late by " << elapsed.count() / period.count()
                        << " frames";
    return Clock::Duration::zero();
}

template <class P, class PolarT>
void MultiCloudPipeline<P, PolarT>::combineClouds() {
    logger.debugStream() << "Combine lidar clouds";
    const Clock::Duration period = std::chrono::milliseconds(period_);
    while (running_.load()) {
        const Clock::TimePoint t0 = clock_->currentTime();
        Clock::Duration wait = Clock::Duration::zero();
        try {
            wait = tick();
        } catch (const std::exception& e) {
            logger.errorStream() << "A combine tick failed and was dropped: " << e.what();
            // The time the failed tick took is counted too, so repeated failures are paced by the
            // period instead of spinning.
            wait = boundedWait(period, clock_->currentTime() - t0);
        }
        // The flag is tested again because a stop may have come during the tick; a block already
        // under way is cut short by the limit set in stop().
        if (wait > Clock::Duration::zero() && running_.load()) {
            clock_->block(wait);
        }
    }
    logger.debugStream() << "slotIntoCombiner() exits";
}

template <class P, class PolarT>
void MultiCloudPipeline<P, PolarT>::stop() {
    logger.debugStream() << "MultiCloudPipeline: stopping";
    if (!running_.load()) {
        return;
    }
    running_.store(false);
    // Limit first: on a paused replay clock the loop's block would otherwise never end.
    if (clock_) {
        clock_->limitBlocks(STOP_BLOCK_LIMIT);
    }
    // The task uses the clock, the clouds and the signal, so it must have ended before any of them
    // is cleared below.
    if (future_.valid()) {
        future_.wait();
    }
    LaunchPipeline::stop();
    if (std::shared_ptr<Queue> queue = std::atomic_load(&queue_)) {
        queue->stop();
        std::atomic_store(&queue_, std::shared_ptr<Queue>());
    }
    {
        std::lock_guard<std::mutex> lock(clouds_mutex_);
        clouds_.clear();
        // Without a clock start() returns at once, so a stopped pipeline stays stopped.
        clock_.reset();
    }
    cloud_signal_.disconnectAll();
    logger.debugStream() << "MultiCloudPipeline: stopped";
}

// The member templates are defined in this source file, so each frame in the list needs an
// explicit instantiation for other files to link against.
#define VARNELLO_MULTI_CLOUD_PIPELINE(F) template class MultiCloudPipeline<ytl::Cart<float, F>, K7Polar>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_MULTI_CLOUD_PIPELINE)
#undef VARNELLO_MULTI_CLOUD_PIPELINE

}  // namespace varnello::pellin::modules
