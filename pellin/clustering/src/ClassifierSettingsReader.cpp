#include <pellin/clustering/ClassifierRules.h>

#include <iostream>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

const char* const METHOD_LOGISTIC_REGRESSION = "logistic_regression";
const char* const METHOD_LOGIC = "logic";

// The entries of a path text, the empty names of array elements included.
std::vector<std::string> pathEntries(const std::string& path) {
    std::vector<std::string> entries;
    std::size_t begin = 0;
    for (std::size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', begin)) {
        entries.push_back(path.substr(begin, dot - begin));
        begin = dot + 1;
    }
    entries.push_back(path.substr(begin));
    return entries;
}

// Moves the cursor `levels` sections up (never above the root). The way back goes along the
// pushes, so that an indexed step (one of several sections of the same name) stays the one that
// was taken; a dotted push leaves several levels at once, and its levels, always the first
// sections of their names, are found again by name.
void leaveSections(SettingsManager& settings, std::size_t levels) {
    const std::vector<std::string> entries = pathEntries(settings.path());
    const std::size_t target = entries.size() > levels ? entries.size() - levels : 1;
    while (pathEntries(settings.path()).size() > target) {
        const std::string before = settings.path();
        settings.pathPop();
        if (settings.path() == before) {
            break;
        }
    }
    for (std::size_t i = pathEntries(settings.path()).size(); i < target; ++i) {
        settings.pathPush(entries[i]);
    }
}

// The sensor name that marks fused data: "MultiLidarPipeline.name" two sections above the current
// one, read on a copy so that the caller's cursor does not move.
std::string readMultiLidarName(const SettingsManager& settings, const std::string& current) {
    SettingsManager copy(settings);
    leaveSections(copy, 2);
    if (!copy.exists("MultiLidarPipeline")) {
        return current;
    }
    const utils::SettingsPathManager section(copy, "MultiLidarPipeline");
    return copy.get<std::string>("name", "multi");
}

}  // namespace

ClassifierSettingsRead readClassifierSettings(const SettingsManager& settings, const ClassifierSettings& current,
                                              bool verbose, const Logger& logger) {
    ClassifierSettingsRead read{current, std::string()};
    ClassifierSettings& s = read.settings;
    s.useSubVehicleClassification =
        settings.getChildCount("useSubVehicleClassification") != 0
            ? settings.get<bool>("useSubVehicleClassification", s.useSubVehicleClassification)
            : true;
    if (s.useSubVehicleClassification) {
        s.subVehicleClassifier = settings.get<std::string>("subVehicleClassifier", METHOD_LOGISTIC_REGRESSION);
        if (s.subVehicleClassifier != METHOD_LOGISTIC_REGRESSION && s.subVehicleClassifier != METHOD_LOGIC) {
            s.subVehicleClassifier = METHOD_LOGISTIC_REGRESSION;
            if (verbose) {
                // The console line is part of the classifier's contract for verbose loads (operators
                // watch the console while a settings file is tried); the log gets the warning too.
                std::cout << "Invalid subVehicleClassifier algorithm. Using logistic_regression instead." << std::endl;
                logger.warnStream()
                    << "Invalid subVehicleClassifier in settings. Using default value: logistic_regression";
            }
        }
        if (s.subVehicleClassifier == METHOD_LOGISTIC_REGRESSION) {
            read.checkpoint = settings.get<std::string>("subVehicleClassifierCheckpoint", "300ac7e6");
        }
    }
    s.minMeasCount = MeasCount(settings.get<std::uint64_t>("minMeasCount", s.minMeasCount.measuredCount));
    s.minNumObjectPoints = settings.get<std::int32_t>("minNumObjectPoints", s.minNumObjectPoints);
    s.aoiBasedClutterDetectionEnabled =
        settings.get<bool>("AOIBasedClutterDetection.enabled", s.aoiBasedClutterDetectionEnabled);
    s.aoiLeftLimit = settings.get<float>("AOIBasedClutterDetection.AOILeftLimit", s.aoiLeftLimit);
    s.aoiRightLimit = settings.get<float>("AOIBasedClutterDetection.AOIRightLimit", s.aoiRightLimit);
    s.wallDetectionEnabled = settings.get<bool>("WallDetection.enabled", s.wallDetectionEnabled);
    s.wallAspectRatio = settings.get<float>("WallDetection.wallAspectRatio", s.wallAspectRatio);
    s.pointBasedClutterDetectionEnabled =
        settings.get<bool>("PointBasedClutterDetection.enabled", s.pointBasedClutterDetectionEnabled);
    s.clutterThreshold = settings.get<float>("PointBasedClutterDetection.clutterThreshold", s.clutterThreshold);
    s.heightSplitLimit = settings.get<float>("PointBasedClutterDetection.heightSplitLimit", s.heightSplitLimit);
    s.minVehicleSpeed = settings.get<float>("minVehicleSpeed", s.minVehicleSpeed);
    s.minVehicleSize = settings.get<float>("minVehicleSize", s.minVehicleSize);
    s.maxVehicleSize = settings.get<float>("maxVehicleSize", s.maxVehicleSize);
    s.maxPersonSpeed = settings.get<float>("maxPersonSpeed", s.maxPersonSpeed);
    s.maxPersonSize = settings.get<float>("maxPersonSize", s.maxPersonSize);
    s.minPersonHeight = settings.get<float>("minPersonHeight", s.minPersonHeight);
    s.usePointBasedHeuristics = settings.get<bool>("usePointBasedHeuristics", s.usePointBasedHeuristics);
    s.minTwoWheelerVehicleLength = settings.get<float>("minTwoWheelerVehicleLength", s.minTwoWheelerVehicleLength);
    s.maxTwoWheelerVehicleLength = settings.get<float>("maxTwoWheelerVehicleLength", s.maxTwoWheelerVehicleLength);
    s.maxTwoWheelerVehicleWidth = settings.get<float>("maxTwoWheelerVehicleWidth", s.maxTwoWheelerVehicleWidth);
    s.maxTwoWheelerVehicleHeight = settings.get<float>("maxTwoWheelerVehicleHeight", s.maxTwoWheelerVehicleHeight);
    s.minPassengerVehicleLength = settings.get<float>("minPassengerVehicleLength", s.minPassengerVehicleLength);
    s.maxPassengerVehicleLength = settings.get<float>("maxPassengerVehicleLength", s.maxPassengerVehicleLength);
    s.maxPassengerVehicleWidth = settings.get<float>("maxPassengerVehicleWidth", s.maxPassengerVehicleWidth);
    s.maxPassengerVehicleHeight = settings.get<float>("maxPassengerVehicleHeight", s.maxPassengerVehicleHeight);
    s.minCommercialVehicleLength = settings.get<float>("minCommercialVehicleLength", s.minCommercialVehicleLength);
    s.maxCommercialVehicleLength = settings.get<float>("maxCommercialVehicleLength", s.maxCommercialVehicleLength);
    s.minTrainVehicleLength = settings.get<float>("minTrainVehicleLength", s.minTrainVehicleLength);
    s.maxTrainVehicleLength = settings.get<float>("maxTrainVehicleLength", s.maxTrainVehicleLength);
    for (std::size_t i = 0; i < s.densityWindows.size(); ++i) {
        s.densityWindows[i] = settings.get<float>(ClassifierSettings::DENSITY_WINDOW_KEYS[i], s.densityWindows[i]);
    }
    s.multiLidarName = readMultiLidarName(settings, s.multiLidarName);
    return read;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
