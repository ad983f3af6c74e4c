#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <core/State.h>
#include <logging_manager/LoggedComponent.h>
#include <pellin_types/Classification.h>
#include <pellin_types/MeasCount.h>

namespace varnello {

class SettingsManager;

namespace pellin {
namespace modules {

// The settings block of the rule-based classifier; members are named after their keys.
struct ClassifierSettings {
    // The 24 density windows: for the multi set (data fused from several LiDARs) and then the
    // single set, in this order within a set.
    enum Window : std::size_t {
        MAX_VEHICLE_POINTS_WITH_RANGE,
        MIN_VEHICLE_POINTS_WITH_RANGE,
        MAX_PERSON_POINTS_WITH_RANGE,
        MIN_PERSON_POINTS_WITH_RANGE,
        MAX_VEHICLE_POINTS_WITH_AREA,
        MIN_VEHICLE_POINTS_WITH_AREA,
        MAX_PERSON_POINTS_WITH_AREA,
        MIN_PERSON_POINTS_WITH_AREA,
        MAX_VEHICLE_AREA_WITH_RANGE,
        MIN_VEHICLE_AREA_WITH_RANGE,
        MAX_PERSON_AREA_WITH_RANGE,
        MIN_PERSON_AREA_WITH_RANGE,
        WINDOWS_PER_SET
    };
    static constexpr std::size_t MULTI = 0;
    static constexpr std::size_t SINGLE = WINDOWS_PER_SET;

    bool useSubVehicleClassification = false;
    std::string subVehicleClassifier = "logic";
    bool pointBasedClutterDetectionEnabled = false;
    bool wallDetectionEnabled = false;
    bool aoiBasedClutterDetectionEnabled = false;
    MeasCount minMeasCount = MeasCount(3);
    float clutterThreshold = 0.5f;
    float wallAspectRatio = 6.0f;
    float heightSplitLimit = 0.8f;
    std::int32_t minNumObjectPoints = 1;
    float aoiLeftLimit = 4.55f;
    float aoiRightLimit = -4.55f;
    float minVehicleSpeed = Classification::DEFAULT_MIN_VEHICLE_SPEED;
    float minVehicleSize = Classification::DEFAULT_MIN_VEHICLE_SIZE;
    float maxVehicleSize = Classification::DEFAULT_MAX_VEHICLE_SIZE;
    float minTwoWheelerVehicleLength = Classification::DEFAULT_MIN_TWO_WHEELER_VEHICLE_LENGTH;
    float maxTwoWheelerVehicleLength = Classification::DEFAULT_MAX_TWO_WHEELER_VEHICLE_LENGTH;
    float maxTwoWheelerVehicleWidth = Classification::DEFAULT_MAX_TWO_WHEELER_VEHICLE_WIDTH;
    float maxTwoWheelerVehicleHeight = Classification::DEFAULT_MAX_TWO_WHEELER_VEHICLE_HEIGHT;
    float minPassengerVehicleLength = Classification::DEFAULT_MIN_PASSENGER_VEHICLE_LENGTH;
    float maxPassengerVehicleLength = Classification::DEFAULT_MAX_PASSENGER_VEHICLE_LENGTH;
    float maxPassengerVehicleWidth = Classification::DEFAULT_MAX_PASSENGER_VEHICLE_WIDTH;
    float maxPassengerVehicleHeight = Classification::DEFAULT_MAX_PASSENGER_VEHICLE_HEIGHT;
    float minCommercialVehicleLength = Classification::DEFAULT_MIN_COMMERCIAL_VEHICLE_LENGTH;
    float maxCommercialVehicleLength = Classification::DEFAULT_MAX_COMMERCIAL_VEHICLE_LENGTH;
    float minTrainVehicleLength = Classification::DEFAULT_MIN_TRAIN_VEHICLE_LENGTH;
    float maxTrainVehicleLength = Classification::DEFAULT_MAX_TRAIN_VEHICLE_LENGTH;
    float maxPersonSpeed = Classification::DEFAULT_MAX_PERSON_SPEED;
    float maxPersonSize = Classification::DEFAULT_MAX_PERSON_SIZE;
    float minPersonHeight = Classification::DEFAULT_MIN_PERSON_HEIGHT;
    bool usePointBasedHeuristics = true;
    std::string multiLidarName = "multi";
    std::array<float, 2 * WINDOWS_PER_SET> densityWindows = {
        1000.0f, 2.0f, 10.0f, 0.01f, 500.0f, 0.9f, 2000.0f, 200.0f, 500.0f,  0.13f, 0.13f, 0.001f,
        1000.0f, 0.5f, 3.0f,  0.01f, 500.0f, 0.1f, 2500.0f, 80.0f,  1500.0f, 0.1f,  0.3f,  0.001f};
    // Per vehicle sub-class (two-wheeler, passenger, commercial) the weights of length, width
    // and height, and the bias.
    std::array<std::array<float, 3>, 3> subVehicleWeights{};
    std::array<float, 3> subVehicleBiases{};

    // The settings keys of the density windows, in field order.
    static const std::array<const char*, 2 * WINDOWS_PER_SET> DENSITY_WINDOW_KEYS;
};

// What the reader found: the record, and the checkpoint of the logistic regression to load (empty
// when the sub-classes do not come from a model).
struct ClassifierSettingsRead {
    ClassifierSettings settings;
    std::string checkpoint;
};

// Reads the classifier's block at the cursor over `current` (the cursor itself does not move).
// With `verbose`, an invalid sub-class method is reported on the console and as a warning through
// `logger`; the method then is the logistic regression either way.
ClassifierSettingsRead readClassifierSettings(const SettingsManager& settings, const ClassifierSettings& current,
                                              bool verbose, const Logger& logger);

// A frame position of one object point.
struct ObjectPoint {
    float x;
    float y;
    float z;
};

// The decision procedures of the classifier, shared by every flavour and frame.
class ClassifierRules : public LoggedComponent {
public:
    // The points of an object, gathered only when a rule needs them.
    using PointSource = std::function<std::vector<ObjectPoint>()>;

    ClassifierRules();
    ~ClassifierRules() override;

    // Reads the settings block from the current section; `verbose` only decides whether an
    // invalid sub-class method is reported.
    void loadSettings(SettingsManager& settings, bool verbose);
    // Takes what the reader found: the record, and the named model when there is one.
    void apply(const ClassifierSettingsRead& read);

    const ClassifierSettings& getSettings() const noexcept { return settings_; }
    ClassifierSettings& getSettings() noexcept { return settings_; }

    // Whether vehicle sub-classes come from a complete model of the logistic regression.
    bool hasSubVehicleModel() const noexcept { return modelLoaded_; }

    // The class of a measured cluster.
    Classification classifyCluster(const core::State& state, std::size_t pointCount, const PointSource& points,
                                   const std::string& sensorId) const;
    // The class of a trackable, starting from its current class. A person moving faster than
    // "minVehicleSpeed" is judged by the extent of its returns along and across its heading, since
    // its tracked box is kept to a person's size.
    Classification classifyTrackable(const core::State& state, const Classification& current, const MeasCount& count,
                                     std::size_t pointCount, const PointSource& points,
                                     const std::string& sensorId) const;
    // True when, in either height band, the gaps between the points and the box sides vary by
    // more than the clutter threshold.
    bool pointBasedClutter(const core::State& state, const std::vector<ObjectPoint>& points) const;
    Classification classifySubVehicle(const core::State& state) const;

    // Reads a model file (header, empty line, twelve numbers): all values or none.
    bool loadSubVehicleModel(const std::string& path);
    // The directory of the running program.
    static std::string programDirectory();

private:
    struct Flags {
        bool personPerRange;
        bool personPerArea;
        bool personAreaPerRange;
        bool vehiclePerRange;
        bool vehiclePerArea;
        bool vehicleAreaPerRange;
        bool person() const { return personPerRange && personPerArea && personAreaPerRange; }
        bool vehicle() const { return vehiclePerRange && vehiclePerArea && vehicleAreaPerRange; }
    };

    Flags densityFlags(const core::State& state, std::size_t pointCount, const std::string& sensorId) const;
    bool isVehicleSize(float length, float width) const;
    bool isPersonSize(float length, float width) const;
    bool isWall(float length, float width) const;
    bool outsideAreaOfInterest(const core::State& state) const;
    bool isClutterByPoints(const core::State& state, std::size_t pointCount, const PointSource& points) const;
    Classification vehicleBranch(const core::State& state) const;
    Classification subVehicleByWindows(float length, float width, float height) const;
    void loadModelNamed(const std::string& checkpoint);
    void warnAboutWindows() const;

    ClassifierSettings settings_;
    bool modelLoaded_ = false;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
