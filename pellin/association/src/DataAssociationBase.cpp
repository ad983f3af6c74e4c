#include <association/DataAssociationBase.h>

#include <association/TrackableIds.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace varnello::pellin::modules {

namespace {

template <class T>
void read(SettingsManager& manager, const char* key, T& field) {
    field = manager.get(key, field);
}

void checkDistance(float value, const char* what, const Logger& logger) {
    if (value < 0) {
        const std::string message =
            std::string("Invalid data association distance ") + what + " of " + std::to_string(value);
        logger.errorStream() << message;
        throw std::runtime_error(message);
    }
}

}  // namespace

void loadAssociationSettings(AssociationSettings& s, SettingsManager& m, const Logger& logger) {
    read(m, "enableKdTreeLookup", s.enableKdTreeLookup);
    read(m, "maxAssociationDistancePerson", s.maxAssociationDistancePerson);
    read(m, "maxAssociationRadiusPerson", s.maxAssociationRadiusPerson);
    checkDistance(s.maxAssociationDistancePerson, "person", logger);
    read(m, "maxMergeClusterAssociationDistancePerson", s.maxMergeClusterAssociationDistancePerson);
    read(m, "maxAssociationDistanceVehicle", s.maxAssociationDistanceVehicle);
    read(m, "maxAssociationRadiusVehicle", s.maxAssociationRadiusVehicle);
    checkDistance(s.maxAssociationDistanceVehicle, "vehicle", logger);
    read(m, "maxMergeClusterAssociationDistanceVehicle", s.maxMergeClusterAssociationDistanceVehicle);
    read(m, "maxPersonSize", s.maxPersonSize);
    read(m, "minPersonSize", s.minPersonSize);
    read(m, "maxVehicleSize", s.maxVehicleSize);
    read(m, "minVehicleSize", s.minVehicleSize);
    read(m, "maxPointCloudSize", s.maxPointCloudSize);
    read(m, "minPointCloudSize", s.minPointCloudSize);
    read(m, "defaultMeasurementVariancePosX", s.defaultMeasurementVariancePosX);
    read(m, "defaultMeasurementVariancePosY", s.defaultMeasurementVariancePosY);
    read(m, "defaultMeasurementVariancePosZ", s.defaultMeasurementVariancePosZ);
    read(m, "defaultMeasurementVarianceHeading", s.defaultMeasurementVarianceHeading);
    read(m, "maxPersonWithinClusterRadius", s.maxPersonWithinClusterRadius);
    read(m, "maxVehicleWithinClusterRadius", s.maxVehicleWithinClusterRadius);
    read(m, "maxTrackableMergeRadius", s.maxTrackableMergeRadius);
    read(m, "minTrackableMergeOverlap", s.minTrackableMergeOverlap);
    read(m, "suppressTrackables", s.suppressTrackables);
    read(m, "useDistancesCache", s.useDistancesCache);
    read(m, "useIOU", s.useIOU);
    read(m, "minIOUCostVehicle", s.minIOUCostVehicle);
    read(m, "minIOUCostPerson", s.minIOUCostPerson);
    read(m, "minVehicleForkingMergingHeadingDiff", s.minVehicleForkingMergingHeadingDiff);
    read(m, "mergedVehicleClusterRatio", s.mergedVehicleClusterRatio);
    utils::SettingsPathManager section(m, "MahalanobisDistance", -1);
    read(m, "useMahalanobisDistance", s.useMahalanobisDistance);
}

AssociationLimits associationLimits(const AssociationSettings& s, const Classification& classification) {
    if (classification.is(Classification::person)) {
        return {s.maxAssociationDistancePerson, s.maxAssociationRadiusPerson,
                s.maxMergeClusterAssociationDistancePerson, s.minIOUCostPerson};
    }
    if (classification.is(Classification::vehicle)) {
        return {s.maxAssociationDistanceVehicle, s.maxAssociationRadiusVehicle,
                s.maxMergeClusterAssociationDistanceVehicle, s.minIOUCostVehicle};
    }
    return {1.5f, 4.0f, 1.0f, 0.1f};
}

void applyDefaultMeasurementVariances(const AssociationSettings& s, core::State& state) {
    if (state.position) {
        auto& covariance = state.position->covariance;
        if (covariance(0, 0) == 0 && covariance(1, 1) == 0 && covariance(2, 2) == 0) {
            covariance(0, 0) = s.defaultMeasurementVariancePosX;
            covariance(1, 1) = s.defaultMeasurementVariancePosY;
            covariance(2, 2) = s.defaultMeasurementVariancePosZ;
        }
    }
    if (state.heading && state.heading->covariance == 0) {
        state.heading->covariance = s.defaultMeasurementVarianceHeading;
    }
}

namespace {
double centroidDistance(const core::State& a, const core::State& b) {
    const Eigen::Vector2f difference = a.centroid2D() - b.centroid2D();
    return static_cast<double>(difference.norm());
}
}  // namespace

template <class F>
DataAssociationBase<F>::DataAssociationBase() : LoggedComponent("DataAssn") {}

template <class F>
void DataAssociationBase<F>::loadSettings(SettingsManager& settings, const std::string& sensorId) {
    loadAssociationSettings(settings_, settings, logger);
    estimator_.loadSettings(settings);

    SettingsManager root(settings);
    root.pathResetToRoot();
    bool multiLidar = false;
    if (root.exists("MultiLidarPipeline")) {
        utils::SettingsPathManager section(root, "MultiLidarPipeline", -1);
        multiLidar = root.get("name", std::string("multi")) == sensorId;
    }
    {
        utils::SettingsPathManager pipeline(root, "TrackerPipeline", -1);
        useTimestampInId_ = root.get("use_timestamp_in_id", false);
        if (root.exists("TrackableClassifier")) {
            utils::SettingsPathManager section(root, "TrackableClassifier", -1);
            trackableClassifier_.loadSettings(root, false);
        } else if (root.exists("Classifier")) {
            utils::SettingsPathManager section(root, "Classifier", -1);
            trackableClassifier_.loadSettings(root, false);
            if (multiLidar) {
                logger.warnStream() << "Classifier section in settings file is deprecated and may stop working in "
                                       "the future; please replace it with 'TrackableClassifier'";
            }
        }
    }
    if (root.exists("ClusterPipeline.ClusterClassifier")) {
        utils::SettingsPathManager section(root, "ClusterPipeline.ClusterClassifier", -1);
        clusterClassifier_.loadSettings(root, false);
    }
}

template <class F>
ytl::Connection DataAssociationBase<F>::connectAssociatedTrackables(const Callback& callback) {
    return associatedTrackables_.connect(callback);
}

template <class F>
double DataAssociationBase<F>::distance(const core::State& a, const core::State& b, bool fullDistance,
                                        const Classification& classification) const {
    if (fullDistance) {
        if (classification.is(Classification::person)) {
            return centroidDistance(a, b) - settings_.maxPersonSize;
        }
        return a.distance(b) - a.overlap(b);
    }
    return centroidDistance(a, b) - a.overlap(b);
}

template <class F>
double DataAssociationBase<F>::trackableDistanceOf(const core::State& trackable, const Classification& classification,
                                                   const core::State& cluster, double personOffset) const {
    if (classification.is(Classification::person)) {
        return centroidDistance(trackable, cluster) - personOffset;
    }
    return trackable.distance(cluster) - trackable.overlap(cluster);
}

template <class F>
TrackableID DataAssociationBase<F>::newTrackableId() const {
    if (!useTimestampInId_) {
        return TrackableID::next();
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return nextTimestampedTrackableId(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
}

template <class F>
void DataAssociationBase<F>::insertMeasurement(TrackableMap& associated, TrackableID id, ytl::TimeStamp stamp,
                                               const typename Types::Cluster& cluster,
                                               varnello::modules::MeasuredState state) const {
    applyDefaultMeasurementVariances(static_cast<core::State&>(static_cast<TrackableState&>(state)));
    associated.insert(
        id, ytl::Compound<ytl::TimeStamp, typename Types::TrackablePoints, MeasCount, varnello::modules::MeasuredState,
                          Classification>(stamp, typename Types::TrackablePoints(cluster.begin(), cluster.end()),
                                          MeasCount(), std::move(state), Classification::unknown));
}

template class DataAssociationBase<frames::World>;
template class DataAssociationBase<frames::Vehicle>;

}  // namespace varnello::pellin::modules
