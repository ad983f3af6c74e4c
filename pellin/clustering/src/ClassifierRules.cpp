/*
 * Decides whether a cluster or a tracked object is a vehicle, person, wall or clutter, and which
 * kind of vehicle it is. Settings come first: loadSettings reads them, apply stores them and loads
 * the regression model into the same settings_ object. The two classify methods then run const
 * checks in a fixed order, and the first one that matches gives the result: area of interest,
 * clutter by points, vehicle, person, wall. Both hand vehicles to vehicleBranch, which picks the
 * sub-class by train length, regression or size windows.
 */
#include <pellin/clustering/ClassifierRules.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

namespace varnello {
namespace pellin {
namespace modules {

// Entry i names the setting that readClassifierSettings stores in densityWindows[i], so the order
// here must agree with the window offsets and with the MULTI and SINGLE set starts used by
// densityFlags. Moving one key silently feeds its value to another window.
const std::array<const char*, 2 * ClassifierSettings::WINDOWS_PER_SET> ClassifierSettings::DENSITY_WINDOW_KEYS = {
    "max_vehicle_points_with_range_multi",  "min_vehicle_points_with_range_multi",
    "max_person_points_with_range_multi",   "min_person_points_with_range_multi",
    "max_vehicle_points_with_area_multi",   "min_vehicle_points_with_area_multi",
    "max_person_points_with_area_multi",    "min_person_points_with_area_multi",
    "max_vehicle_area_with_range_multi",    "min_vehicle_area_with_range_multi",
    "max_person_area_with_range_multi",     "min_person_area_with_range_multi",
    "max_vehicle_points_with_range_single", "min_vehicle_points_with_range_single",
    "max_person_points_with_range_single",  "min_person_points_with_range_single",
    "max_vehicle_points_with_area_single",  "min_vehicle_points_with_area_single",
    "max_person_points_with_area_single",   "min_person_points_with_area_single",
    "max_vehicle_area_with_range_single",   "min_vehicle_area_with_range_single",
    "max_person_area_with_range_single",    "min_person_area_with_range_single"};

namespace {

// These spellings must equal the ones the settings reader accepts, since the method is compared as
// text each time a vehicle is sub-classed.
const char* const LOGISTIC_REGRESSION = "logistic_regression";
const char* const LOGIC = "logic";

// Both ends belong to the window here but not in strictlyWithin. With a window of 0 to 5, a value
// of 0 passes this test and fails the strict one. A NaN fails both.
bool within(float value, float low, float high) { return low <= value && value <= high; }
bool strictlyWithin(float value, float low, float high) { return low < value && value < high; }

}  // namespace

ClassifierRules::ClassifierRules() = default;
ClassifierRules::~ClassifierRules() = default;

// The present settings_ go in as the starting values, so a numeric setting absent from the source
// keeps what it had before, and so do model weights from an earlier load.
void ClassifierRules::loadSettings(SettingsManager& settings, bool verbose) {
    apply(readClassifierSettings(settings, settings_, verbose, getLogger()));
}

// The settings must be assigned before the model loads, because loadSubVehicleModel writes the
// weights into settings_; the other way round, the assignment would overwrite the new weights. An
// empty checkpoint name means that regression is not selected, and no file is opened.
void ClassifierRules::apply(const ClassifierSettingsRead& read) {
    settings_ = read.settings;
    if (!read.checkpoint.empty()) {
        loadModelNamed(read.checkpoint);
    }
    if (settings_.useSubVehicleClassification) {
        warnAboutWindows();
    }
}

// Only logs; no setting is changed or refused. The maxima matter because isVehicleSize demands a
// length below maxVehicleSize: with a maxVehicleSize of 20 and a maxTrainVehicleLength of 30, no
// cluster between 20 and 30 long reaches the train check.
void ClassifierRules::warnAboutWindows() const {
    const ClassifierSettings& s = settings_;
    const auto warnIf = [this](bool condition, const char* text) {
        if (condition) {
            getLogger().warnStream() << text;
        }
    };
    warnIf(s.minVehicleSize > s.minTrainVehicleLength, "minTrainVehicleLength is less than minVehicleSize");
    warnIf(s.maxTrainVehicleLength > s.maxVehicleSize, "maxTrainVehicleLength is greater than maxVehicleSize");
    // The train window applies with either method, so it is checked above; the windows below are
    // compared only when they are the chosen method.
    if (s.subVehicleClassifier != LOGIC) {
        return;
    }
    warnIf(s.minTwoWheelerVehicleLength < s.minVehicleSize, "minTwoWheelerVehicleLength is less than minVehicleSize");
    warnIf(s.maxTwoWheelerVehicleLength > s.maxVehicleSize,
           "maxTwoWheelerVehicleLength is greater than maxVehicleSize");
    warnIf(s.maxTwoWheelerVehicleWidth > s.maxVehicleSize, "maxTwoWheelerVehicleWidth is greater than maxVehicleSize");
    warnIf(s.minPassengerVehicleLength < s.minVehicleSize, "minPassengerVehicleLength is less than minVehicleSize");
    warnIf(s.maxPassengerVehicleLength > s.maxVehicleSize, "maxPassengerVehicleLength is greater than maxVehicleSize");
    warnIf(s.maxPassengerVehicleWidth > s.maxVehicleSize, "maxPassengerVehicleWidth is greater than maxVehicleSize");
    warnIf(s.minCommercialVehicleLength < s.minVehicleSize, "minCommercialVehicleLength is less than minVehicleSize");
    warnIf(s.maxCommercialVehicleLength > s.maxVehicleSize,
           "maxCommercialVehicleLength is greater than maxVehicleSize");
}

// Finds the directory of the running executable through the Linux /proc link, so that the weights
// are found whatever the working directory is. For example, "/opt/app/bin/node" gives
// "/opt/app/bin". If the link cannot be read, the result is the working directory, ".".
std::string ClassifierRules::programDirectory() {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", &buffer[0], buffer.size() - 1);
    if (length <= 0) {
        return ".";
    }
    // readlink returns the number of bytes written and adds no terminator, so the string is cut to
    // that length; otherwise its tail of null characters would stay in the path.
    buffer.resize(static_cast<std::size_t>(length));
    const std::size_t slash = buffer.find_last_of('/');
    return slash == std::string::npos ? "." : buffer.substr(0, slash);
}

// Failure is reported by warnings and never thrown. The probe only serves to tell a file that
// cannot be opened from one with bad content, so that each gets its own message.
void ClassifierRules::loadModelNamed(const std::string& checkpoint) {
    const std::string directory = programDirectory();
    const std::string path =
        directory + "/trained_weights/vehicle_subclassification/logistic_regression/" + checkpoint + ".cpt";
    std::ifstream probe(path);
    if (!probe) {
        getLogger().warnStream() << "Unable to load logistic regression checkpoint for vehicle subclassification. "
                                    "Make sure "
                                 << checkpoint << " is present under " << directory;
    } else if (!loadSubVehicleModel(path)) {
        getLogger().warnStream() << "Malformed logistic regression checkpoint for vehicle subclassification: " << path
                                 << "; the model is not used";
    }
    // modelLoaded_ stays true after an earlier success, so a failed reload goes on with the
    // earlier weights and this message is skipped.
    if (!modelLoaded_) {
        getLogger().warnStream() << "Vehicle sub-classes come from the size windows until a checkpoint loads";
    }
}

// Expects header lines, an empty line, then twelve numbers separated by white space. Returns false
// on any mismatch and touches settings_ only after all twelve have parsed, so a bad file never
// leaves a half-written model.
bool ClassifierRules::loadSubVehicleModel(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return false;
    }
    std::string line;
    bool headerEnded = false;
    while (std::getline(file, line)) {
        // A file with Windows line ends has "\r" on its blank line; without this step the end of
        // the header would not be recognised.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            headerEnded = true;
            break;
        }
    }
    // The file ran out before a blank line, so there is no place where the numbers are known to
    // start.
    if (!headerEnded) {
        return false;
    }
    std::array<float, 12> values{};
    for (float& value : values) {
        std::string word;
        if (!(file >> word)) {
            return false;
        }
        // Each word is parsed on its own so that eof() can show that the whole word was used.
        // "1.5" passes, while "1.5x" leaves an "x" behind and rejects the file.
        std::istringstream number(word);
        if (!(number >> value) || !number.eof() || !std::isfinite(value)) {
            return false;
        }
    }
    // The first nine values are the weights, one row of three per class, and the last three are
    // the biases. For c = 1 and k = 2 the weight is values[5], and the bias of that class is
    // values[10]. Rows follow the order of the classes array in classifySubVehicle, and columns
    // are length, width, height.
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t k = 0; k < 3; ++k) {
            settings_.subVehicleWeights[c][k] = values[c * 3 + k];
        }
        settings_.subVehicleBiases[c] = values[9 + c];
    }
    modelLoaded_ = true;
    return true;
}

// Turns point count, range and box area into three ratios and tests each against the person and
// the vehicle window. A state without position counts as range 0 and one without dimensions as
// area 0, so this can run before the callers check those fields.
ClassifierRules::Flags ClassifierRules::densityFlags(const core::State& state, std::size_t pointCount,
                                                     const std::string& sensorId) const {
    const ClassifierSettings& s = settings_;
    const float n = static_cast<float>(static_cast<std::int32_t>(pointCount));
    const auto& mean = state.position ? state.position->mean : Eigen::Vector3f::Zero().eval();
    const double x = mean.x(), y = mean.y(), z = mean.z();
    const float range = static_cast<float>(std::sqrt(x * x + y * y + z * z));
    const float area = state.dimensions ? state.dimensions->length * state.dimensions->width : 0.0f;
    // Ranges of 0.1 and below are treated as 0.1, which avoids a division by zero at the origin: 5
    // points at range 0.02 give 50, not 250. At range 10, 50 points give 5.
    const float perRange = range > 0.1f ? n / range : n / 0.1f;
    // An area of zero gives a density of 0 rather than infinity, so the box counts as sparse.
    const float perArea = area > 0.0f ? n / area : 0.0f;
    const float areaPerRange = range > 0.1f ? area / range : area / 0.1f;

    // Fused and single-sensor data have separate windows. An identifier other than multiLidarName,
    // an unknown one included, selects the single set.
    const std::size_t set = sensorId == s.multiLidarName ? ClassifierSettings::MULTI : ClassifierSettings::SINGLE;
    const auto w = [&s, set](std::size_t window) { return s.densityWindows[set + window]; };
    using W = ClassifierSettings;
    Flags flags;
    flags.personPerRange = within(perRange, w(W::MIN_PERSON_POINTS_WITH_RANGE), w(W::MAX_PERSON_POINTS_WITH_RANGE));
    flags.personPerArea = within(perArea, w(W::MIN_PERSON_POINTS_WITH_AREA), w(W::MAX_PERSON_POINTS_WITH_AREA));
    flags.personAreaPerRange = within(areaPerRange, w(W::MIN_PERSON_AREA_WITH_RANGE), w(W::MAX_PERSON_AREA_WITH_RANGE));
    flags.vehiclePerRange =
        strictlyWithin(perRange, w(W::MIN_VEHICLE_POINTS_WITH_RANGE), w(W::MAX_VEHICLE_POINTS_WITH_RANGE));
    flags.vehiclePerArea =
        strictlyWithin(perArea, w(W::MIN_VEHICLE_POINTS_WITH_AREA), w(W::MAX_VEHICLE_POINTS_WITH_AREA));
    flags.vehicleAreaPerRange =
        strictlyWithin(areaPerRange, w(W::MIN_VEHICLE_AREA_WITH_RANGE), w(W::MAX_VEHICLE_AREA_WITH_RANGE));
    return flags;
}

// One side above the minimum is enough, but both must stay below the maximum. With limits 1 and
// 20, a box of 1.8 by 0.4 passes, while 0.9 by 0.9 and 25 by 2 fail.
bool ClassifierRules::isVehicleSize(float length, float width) const {
    const ClassifierSettings& s = settings_;
    return (width > s.minVehicleSize || length > s.minVehicleSize) && width < s.maxVehicleSize &&
           length < s.maxVehicleSize;
}

bool ClassifierRules::isPersonSize(float length, float width) const {
    return width < settings_.maxPersonSize && length < settings_.maxPersonSize;
}

// Divides the longer side by the shorter, so it does not matter which side is called length: 6 by
// 0.5 and 0.5 by 6 both give 12.
bool ClassifierRules::isWall(float length, float width) const {
    const float ratio = length > width ? length / width : width / length;
    return settings_.wallDetectionEnabled && ratio > settings_.wallAspectRatio;
}

// Looks only at the lateral position y; the limits themselves are still inside. With limits 10 and
// -10, y = 10 is kept and y = 10.5 is outside. A state without position is never outside.
bool ClassifierRules::outsideAreaOfInterest(const core::State& state) const {
    if (!settings_.aoiBasedClutterDetectionEnabled || !state.position) {
        return false;
    }
    const float y = state.position->mean.y();
    return y > settings_.aoiLeftLimit || y < settings_.aoiRightLimit;
}

bool ClassifierRules::isClutterByPoints(const core::State& state, std::size_t pointCount,
                                        const PointSource& points) const {
    if (!settings_.pointBasedClutterDetectionEnabled) {
        return false;
    }
    // The minimum is at least 1, so an object without points is clutter even if the setting is 0
    // or negative.
    const std::int64_t minimum = std::max<std::int32_t>(settings_.minNumObjectPoints, 1);
    // The count is tested first because points() is called only when it passes; objects with too
    // few points never cause their point list to be fetched.
    return static_cast<std::int64_t>(pointCount) < minimum || pointBasedClutter(state, points());
}

// Needs state.dimensions whenever sub-classes are on; both callers return earlier without them.
// The train window is tried first and on length alone, so a train length wins over whatever the
// regression or the size windows would say.
Classification ClassifierRules::vehicleBranch(const core::State& state) const {
    if (!settings_.useSubVehicleClassification) {
        return Classification::vehicle;
    }
    const float length = state.dimensions->length;
    if (settings_.minTrainVehicleLength < length && length < settings_.maxTrainVehicleLength) {
        return Classification::trainVehicle;
    }
    return classifySubVehicle(state);
}

// Judges a single observation with no history, so size and density must agree before a class is
// given, and unknown is the answer when nothing fits. Vehicle comes before person: a box that fits
// both sizes is a vehicle if its vehicle densities pass.
Classification ClassifierRules::classifyCluster(const core::State& state, std::size_t pointCount,
                                                const PointSource& points, const std::string& sensorId) const {
    if (!state.dimensions) {
        return Classification::unknown;
    }
    const ClassifierSettings& s = settings_;
    // All true, because the flags are joined to the size rules with "and": with the heuristics
    // off, size and height decide alone.
    Flags flags{true, true, true, true, true, true};
    // Single-LiDAR data with the density windows ignores the height rule of persons for this
    // object only; the configured value stays as it is for every other use.
    float minPersonHeight = s.minPersonHeight;
    if (s.usePointBasedHeuristics) {
        if (sensorId != s.multiLidarName) {
            minPersonHeight = 0.0f;
        }
        flags = densityFlags(state, pointCount, sensorId);
    }
    const float length = state.dimensions->length;
    const float width = state.dimensions->width;
    if (outsideAreaOfInterest(state)) {
        return Classification::clutter;
    }
    if (isClutterByPoints(state, pointCount, points)) {
        return Classification::clutter;
    }
    if (isVehicleSize(length, width) && flags.vehicle()) {
        return vehicleBranch(state);
    }
    if (isPersonSize(length, width) && state.dimensions->height > minPersonHeight && flags.person()) {
        return Classification::person;
    }
    if (isWall(length, width)) {
        return Classification::wall;
    }
    return Classification::unknown;
}

namespace {

// The length and width of the points along the state's heading and across it (the heading's
// identity without one).
std::pair<float, float> extentOf(const std::vector<ObjectPoint>& points, const core::State& state) {
    // The box centre is not needed: a shift of all points moves minimum and maximum alike and
    // cancels in the difference. Points at 2 and 6.5 along the heading give a length of 4.5.
    const float heading = state.heading ? state.heading->mean : 0.0f;
    const float c = std::cos(heading);
    const float sn = std::sin(heading);
    float minAlong = std::numeric_limits<float>::infinity();
    float maxAlong = -minAlong;
    float minAcross = minAlong;
    float maxAcross = -minAlong;
    for (const ObjectPoint& p : points) {
        const float along = c * p.x + sn * p.y;
        const float across = -sn * p.x + c * p.y;
        minAlong = std::min(minAlong, along);
        maxAlong = std::max(maxAlong, along);
        minAcross = std::min(minAcross, across);
        maxAcross = std::max(maxAcross, across);
    }
    // Without points the minima and maxima are still infinite, and their difference would be minus
    // infinity.
    if (points.empty()) {
        return {0.0f, 0.0f};
    }
    return {maxAlong - minAlong, maxAcross - minAcross};
}

}  // namespace

// Refines the class a track already has. Unlike for a cluster, speed can stand in for density, and
// a track that no rule fits keeps its current class instead of becoming unknown.
Classification ClassifierRules::classifyTrackable(const core::State& state, const Classification& current,
                                                  const MeasCount& count, std::size_t pointCount,
                                                  const PointSource& points, const std::string& sensorId) const {
    const ClassifierSettings& s = settings_;
    // All false, the reverse of classifyCluster, because here the flags are joined to the speed
    // tests with "or": with the heuristics off, speed decides alone.
    Flags flags{false, false, false, false, false, false};
    if (s.usePointBasedHeuristics) {
        flags = densityFlags(state, pointCount, sensorId);
    }
    if (outsideAreaOfInterest(state)) {
        return Classification::clutter;
    }
    // Below the minimum count, or without velocity or dimensions, the evidence is too thin to
    // change the class. This also guards the dereferences further down. The area of interest is
    // tested before it, so a new track outside the area is clutter at once.
    if (count < s.minMeasCount || !state.velocity || !state.dimensions) {
        return current;
    }
    if (isClutterByPoints(state, pointCount, points)) {
        return Classification::clutter;
    }
    // A vehicle is not tested again for size or speed, so one that stops or is partly hidden does
    // not turn into a person or a wall; only its sub-class is worked out anew.
    if (current.is(Classification::vehicle)) {
        return vehicleBranch(state);
    }
    const float speed = state.velocity->mean.norm();
    const float length = state.dimensions->length;
    const float width = state.dimensions->width;
    if (isVehicleSize(length, width) && (speed > s.minVehicleSpeed || flags.vehicle())) {
        return vehicleBranch(state);
    }
    // A person's box is kept to a person's size as it is tracked (the dimension updater's cap), so
    // its size never tells that the object has grown: a vehicle first seen far off as a few
    // returns, classed a person, would stay one for good. At vehicle speed, the extent of its
    // measured returns decides instead.
    if (current.is(Classification::person) && speed > s.minVehicleSpeed && pointCount > 0) {
        const auto [measuredLength, measuredWidth] = extentOf(points(), state);
        if (isVehicleSize(measuredLength, measuredWidth)) {
            // The measured extent goes into a copy, so the tracked box stays as it is. The height
            // is still that of the tracked box, and the sub-class rules see it together with the
            // measured length and width.
            core::State measured = state;
            measured.dimensions->length = measuredLength;
            measured.dimensions->width = measuredWidth;
            return vehicleBranch(measured);
        }
    }
    // Slow movement or matching densities is enough. A fast track of person size whose densities
    // fail falls through and may keep its class at the end.
    if (isPersonSize(length, width) && (speed < s.maxPersonSpeed || flags.person())) {
        return Classification::person;
    }
    if (isWall(length, width)) {
        return Classification::wall;
    }
    return current;
}

// Measures how unevenly the points lie relative to the box outline. For each point it takes the
// distance left to the outline along the ray from the box centre. A surface seen by the sensor
// gives similar gaps, scattered returns give a wide spread, and the spread is compared with
// clutterThreshold.
bool ClassifierRules::pointBasedClutter(const core::State& state, const std::vector<ObjectPoint>& points) const {
    if (!state.dimensions || !state.position) {
        return false;
    }
    const float hl = state.dimensions->length * 0.5f;
    const float hw = state.dimensions->width * 0.5f;
    const float heading = state.heading ? state.heading->mean : 0.0f;
    // Rotating by the negative heading brings the offsets into the box frame, where the sides are
    // parallel to the axes and hl and hw can be used directly.
    const float c = std::cos(-heading);
    const float sn = std::sin(-heading);
    const float px = state.position->mean.x();
    const float py = state.position->mean.y();
    constexpr float inf = std::numeric_limits<float>::infinity();

    std::vector<float> upper;
    std::vector<float> lower;
    for (const ObjectPoint& p : points) {
        const float dx = p.x - px;
        const float dy = p.y - py;
        const float x = c * dx - sn * dy;
        const float y = sn * dx + c * dy;
        const float d2 = x * x + y * y;
        float gap;
        if (d2 > 0.0f) {
            // Exit distance of the ray from the box centre; an axis-parallel ray never meets the
            // pair of sides it runs along (guards the division by a zero direction component).
            const float d = std::sqrt(d2);
            const float ux = x / d;
            const float uy = y / d;
            const float alongX = ux != 0.0f ? hl / std::fabs(ux) : inf;
            const float alongY = uy != 0.0f ? hw / std::fabs(uy) : inf;
            // The ray leaves through the side it meets first, hence the minimum. With hl = 2 and
            // hw = 1, a point at (1, 0) has exits at 2 and infinity and a gap of 1. A point
            // outside the box gets a negative gap.
            gap = std::min(alongX, alongY) - d;
        } else {
            // At the centre the nearest side is the shorter half-size away.
            gap = std::min(hl, hw);
        }
        (p.z > settings_.heightSplitLimit ? upper : lower).push_back(gap);
    }
    // Population standard deviation, divided by the full count. Gaps of 0 and 1 give 0.5; a single
    // value gives 0, as does an empty group, so neither can mark clutter unless the threshold is
    // negative.
    const auto deviation = [](const std::vector<float>& values) {
        if (values.empty()) {
            return 0.0f;
        }
        double mean = 0.0;
        for (float v : values) {
            mean += v;
        }
        mean /= static_cast<double>(values.size());
        double squares = 0.0;
        for (float v : values) {
            squares += (v - mean) * (v - mean);
        }
        return static_cast<float>(std::sqrt(squares / static_cast<double>(values.size())));
    };
    // The groups above and below heightSplitLimit are judged apart, so a difference between the
    // two heights does not count as scatter. One scattered group is enough.
    return deviation(upper) > settings_.clutterThreshold || deviation(lower) > settings_.clutterThreshold;
}

// The windows may overlap, and the first match wins, so the order of the tests is part of the
// rule. As in isVehicleSize, one side must exceed the minimum length and both must stay below the
// maximum. The commercial window sets no separate limit on width or height, and a box that fits
// none stays a plain vehicle.
Classification ClassifierRules::subVehicleByWindows(float l, float w, float h) const {
    const ClassifierSettings& s = settings_;
    if ((w > s.minTwoWheelerVehicleLength || l > s.minTwoWheelerVehicleLength) && l < s.maxTwoWheelerVehicleLength &&
        w < s.maxTwoWheelerVehicleLength && w < s.maxTwoWheelerVehicleWidth && h < s.maxTwoWheelerVehicleHeight) {
        return Classification::twoWheelerVehicle;
    }
    if ((w > s.minPassengerVehicleLength || l > s.minPassengerVehicleLength) && l < s.maxPassengerVehicleLength &&
        w < s.maxPassengerVehicleLength && w < s.maxPassengerVehicleWidth && h < s.maxPassengerVehicleHeight) {
        return Classification::passengerVehicle;
    }
    if ((w > s.minCommercialVehicleLength || l > s.minCommercialVehicleLength) && l < s.maxCommercialVehicleLength &&
        w < s.maxCommercialVehicleLength) {
        return Classification::commercialVehicle;
    }
    return Classification::vehicle;
}

// Uses the regression only once a model has been loaded; until then, that setting falls back to
// the same windows as "logic".
Classification ClassifierRules::classifySubVehicle(const core::State& state) const {
    if (!state.dimensions) {
        return Classification::vehicle;
    }
    const float l = state.dimensions->length;
    const float w = state.dimensions->width;
    const float h = state.dimensions->height;
    const std::string& method = settings_.subVehicleClassifier;
    if (method == LOGISTIC_REGRESSION && modelLoaded_) {
        std::array<float, 3> score{};
        for (std::size_t c = 0; c < 3; ++c) {
            const auto& weights = settings_.subVehicleWeights[c];
            score[c] = weights[0] * l + weights[1] * w + weights[2] * h + settings_.subVehicleBiases[c];
        }
        // Only the largest linear score matters, so no conversion to probabilities is needed. The
        // comparisons are strict, so a tie goes to the earlier class: scores of 2, 2 and 2 give
        // two-wheeler, and 1, 3 and 3 give passenger.
        std::size_t best = score[1] > score[0] ? 1 : 0;
        if (score[2] > std::max(score[0], score[1])) {
            best = 2;
        }
        static const Classification classes[] = {Classification::twoWheelerVehicle, Classification::passengerVehicle,
                                                 Classification::commercialVehicle};
        return classes[best];
    }
    if (method == LOGISTIC_REGRESSION || method == LOGIC) {
        return subVehicleByWindows(l, w, h);
    }
    return Classification::vehicle;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
