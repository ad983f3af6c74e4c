#include <pellin/front_end/StaticCloudPipeline.h>

#include <settings_manager/SettingsManager.h>

#include <exception>
#include <memory>
#include <utility>

namespace varnello::pellin::modules {

StaticCloudPipeline::StaticCloudPipeline() : LaunchPipeline("StaticCloudPipeline"), inputQueue_(2) {
    setupPointClassificationFilters();
    makeConnections();
}

StaticCloudPipeline::StaticCloudPipeline(SettingsManager& settings, const std::string& sensorName)
    : LaunchPipeline("StaticCloudPipeline"), sensorName_(sensorName), inputQueue_(2) {
    // One copy for both readers: the background filter's ring reader enters its section, which
    // creates the nodes it misses, and those stay out of the live settings.
    const auto store = std::make_shared<SettingsManager>(settings);
    backgroundFilter_.loadSettings(store, sensorName);
    weatherAlert_.loadSettings(store);
    zoneProcessor_.load(settings);
    setupPointClassificationFilters();
    makeConnections();
}

StaticCloudPipeline::~StaticCloudPipeline() { StaticCloudPipeline::stop(); }

void StaticCloudPipeline::setupPointClassificationFilters() {
    includedFilter_.setFilteredClassification(PointClassification::excluded());
    includedFilter_.useOverlap(true);
    includedFilter_.keepFiltered(false);
    foregroundFilter_.setFilteredClassification(PointClassification::foreground());
    foregroundFilter_.useOverlap(true);
    foregroundFilter_.keepFiltered(true);
}

void StaticCloudPipeline::makeConnections() {
    using J9Out = varnello::modules::PolarJ9ToCartConverter::CartCloud;
    data_connections_ += j9Converter_.connect([this](J9Out cloud) {
        k7Converter_.slot(CartesianCloud(
            std::move(cloud.getMeta()),
            ytl::SoA<SensorCart, PointIntensity>(cloud.getSlice<SensorCart>(), cloud.getSlice<PointIntensity>())));
    });
    data_connections_ += k7Converter_.connect([this](RawCloud cloud) { inputQueue_(std::move(cloud)); });
    data_connections_ += inputQueue_.connect([this](RawCloud cloud) { consume(std::move(cloud)); });
    // On the pushing (parser's) thread, after the queue dropped its oldest cloud.
    data_connections_ += inputQueue_.connectOverflow([this] {
        const std::uint64_t dropped = queueDrops_.fetch_add(1) + 1;
        logger.debugStream() << "Dropped the oldest waiting cloud of '" << sensorName_
                             << "': two newer ones came while the chain was busy (" << dropped << " so far)";
    });
    data_connections_ +=
        backgroundFilter_.connectClassified([this](ClassifiedCloud cloud) { transformer_.slot(std::move(cloud)); });
    data_connections_ += transformer_.connect([this](Cloud cloud) { weatherAlert_.slot(std::move(cloud)); });
    data_connections_ += weatherAlert_.connect([this](Cloud cloud) { zoneProcessor_.slot(std::move(cloud)); });
    data_connections_ += zoneProcessor_.connect([this](Cloud cloud) { includedFilter_.slot(std::move(cloud)); });
    data_connections_ += includedFilter_.connect([this](Cloud cloud) { passIncluded(std::move(cloud)); });
}

// The queue's one consumer: the whole chain of one cloud, then the raw subscribers. A failure
// drops this cloud only; letting it out would end the queue's worker and silence the LiDAR.
// Without raw subscribers the cloud is moved into the chain, whose filters then write its columns
// in place instead of copying them (a raw subscriber keeps them as they came).
void StaticCloudPipeline::consume(RawCloud cloud) {
    try {
        if (rawSignal_.connectionCount() == 0) {
            backgroundFilter_.slot(std::move(cloud));
            return;
        }
        backgroundFilter_.slot(cloud);
        rawSignal_(std::move(cloud));
    } catch (const std::exception& e) {
        failures_.report(logger, "A cloud", sensorName_, e.what());
    } catch (...) {
        failures_.report(logger, "A cloud", sensorName_, "unknown exception");
    }
}

// The foreground cloud first, then the included one. Only a subscriber that wants this cloud makes
// the foreground filter work on a copy; otherwise the filter takes the cloud and writes in place.
void StaticCloudPipeline::passIncluded(Cloud cloud) {
    IncludedOffer offer;
    includedSignal_(offer);
    if (!offer.wanted) {
        foregroundFilter_.slot(std::move(cloud));
        return;
    }
    foregroundFilter_.slot(cloud);
    offer.cloud = &cloud;
    includedSignal_(offer);
}

void StaticCloudPipeline::slot(K7Cloud cloud) { inputQueue_(std::move(cloud)); }

void StaticCloudPipeline::slot(J9Cloud cloud) {
    j9Converter_.slot(varnello::modules::PolarJ9ToCartConverter::PolarCloud(
        std::move(cloud.getMeta()),
        ytl::SoA<J9Polar, PointIntensity>(cloud.getSlice<J9Polar>(), cloud.getSlice<PointIntensity>())));
}

void StaticCloudPipeline::slot(CartesianCloud cloud) { k7Converter_.slot(std::move(cloud)); }

ytl::Connection StaticCloudPipeline::connectRawCloud(const std::function<void(RawCloud)>& callback) {
    return rawSignal_.connect(callback);
}

ytl::Connection StaticCloudPipeline::connectBackground(const std::function<void(BackgroundCloud)>& callback) {
    return backgroundFilter_.connectBackground(callback);
}

ytl::Connection StaticCloudPipeline::connectIncludedCloud(const std::function<void(Cloud)>& callback) {
    return connectIncludedCloud(callback, [] { return true; });
}

ytl::Connection StaticCloudPipeline::connectIncludedCloud(const std::function<void(Cloud)>& callback,
                                                          const std::function<bool()>& wanted) {
    return includedSignal_.connect([callback, wanted](IncludedOffer& offer) {
        if (offer.cloud == nullptr) {
            offer.wanted = offer.wanted || wanted();
        } else if (wanted()) {
            callback(*offer.cloud);
        }
    });
}

ytl::Connection StaticCloudPipeline::connectForegroundCloud(const std::function<void(Cloud)>& callback) {
    return foregroundFilter_.connect(callback);
}

ytl::Connection
StaticCloudPipeline::connectWeatherAlert(const std::function<void(const std::string&, bool)>& callback) {
    return weatherAlert_.connectWeatherAlert(callback);
}

void StaticCloudPipeline::setLidarToWorldTransform(const Eigen::Affine3f& transform) {
    transformer_.setTransform(transform.matrix());
}

void StaticCloudPipeline::start() {
    LaunchPipeline::start();
    logger.debugStream() << "StaticCloudPipeline: started";
}

void StaticCloudPipeline::stop() {
    LaunchPipeline::stop();
    foregroundFilter_.disconnectAll();
    includedSignal_.disconnectAll();
    includedFilter_.disconnectAll();
    zoneProcessor_.disconnectAll();
    transformer_.disconnectAll();
    backgroundFilter_.disconnectAll();
    inputQueue_.disconnectAll();
    rawSignal_.disconnectAll();
    k7Converter_.disconnectAll();
    j9Converter_.disconnectAll();
    logger.debugStream() << "StaticCloudPipeline: stopped";
}

}  // namespace varnello::pellin::modules
