/*
 * Makes associated measurements agree with the predicted state of the same trackable before they
 * are passed on. For each row found in both maps, slot first turns the measured heading to the
 * predicted one, then moves the reference position and the height so that they describe the same
 * point of the object as the prediction. Vehicles are matched at the box corner nearest the LiDAR,
 * other trackables at the box centre. Slow vehicles can also have their position averaged over
 * windows_, which is kept per id between frames.
 */
#include <pellin/tracking/TrackableMeasurementAdjuster.h>

#include <cmath>
#include <unordered_set>

namespace varnello::pellin::modules {

namespace {

constexpr float PI = 3.14159265358979f;

// Brings an angle into the range from -PI up to PI. fmod keeps the sign of its first argument,
// hence the added turn for negative results: -3/2 PI gives -PI/2, then 3/2 PI, and finally PI/2.
float wrap(float angle) {
    float r = std::fmod(angle + PI, 2 * PI);
    if (r < 0) {
        r += 2 * PI;
    }
    return r - PI;
}

Eigen::Matrix2f rotation(float angle) {
    Eigen::Matrix2f r;
    r << std::cos(angle), -std::sin(angle), std::sin(angle), std::cos(angle);
    return r;
}

bool complete(const core::State& s) { return s.position && s.dimensions; }

}  // namespace

// The mean is updated in steps instead of being summed anew. While the buffer is below capacity
// the step is 1/n: the first push yields the value itself, and 2 followed by 4 yields 3. After
// that the front value leaves the mean as the new one enters, with size_ as the fixed divisor.
float AveragingWindow::push(float value) {
    values_.push_back(value);
    if (values_.size() < values_.capacity()) {
        mean_ += (value - mean_) / static_cast<float>(values_.size());
    } else {
        mean_ += (value - values_.front()) / static_cast<float>(size_);
    }
    return mean_;
}

// A box looks the same after a quarter turn with length and width exchanged, so the heading is
// turned in such steps until it lies within about 45 degrees of the predicted one. For predicted 0
// and measured 1.5 it takes three turns, ending near -0.07, and the odd number of turns swaps the
// sides.
void alignHeading(const core::State& predicted, core::State& measured) {
    if (!predicted.heading || !measured.heading) {
        return;
    }
    const float c = predicted.heading->mean;
    float h = measured.heading->mean;
    bool swapped = false;
    // The margin of 0.001 keeps a heading exactly 45 degrees off from failing at each turn through
    // rounding. Four turns come back to the start, which bounds the loop.
    for (int turns = 0; turns < 4 && !(std::fabs(wrap(h - c)) <= PI / 4 + 0.001f); ++turns) {
        if (std::isnan(h)) {
            break;
        }
        h = wrap(h + PI / 2);
        swapped = !swapped;
    }
    measured.heading->mean = h;
    if (swapped && measured.dimensions) {
        std::swap(measured.dimensions->length, measured.dimensions->width);
    }
}

// Needs a position in both states and dimensions in the measured one. The offset from
// predictedPoint to the predicted position is rotated by the heading difference and applied at
// measuredPoint.
void alignPosition(const core::State& predicted, core::State& measured, const Eigen::Vector2f& predictedPoint,
                   const Eigen::Vector2f& measuredPoint) {
    const float measuredHeading = measured.heading ? measured.heading->mean : 0.0f;
    const float predictedHeading = predicted.heading ? predicted.heading->mean : 0.0f;
    const Eigen::Vector2f centre = measured.centroid2D();
    const Eigen::Vector2f position = measuredPoint + rotation(measuredHeading - predictedHeading) *
                                                         (predicted.position->mean.head<2>() - predictedPoint);
    measured.position->mean.head<2>() = position;
    // The anchor is the offset from box centre to position in the box's own axes, so it must
    // follow the moved position. With heading 0, position (5, 2) and centre (4, 2) it becomes (1,
    // 0).
    const Eigen::Vector2f anchor = rotation(measuredHeading).transpose() * (position - centre);
    measured.dimensions->anchor.x = anchor.x();
    measured.dimensions->anchor.y = anchor.y();
}

// Shifts the predicted height by the change of whichever face moved less, since a partly seen
// object tends to lose one face. If the prediction spans 0 to 2 and the measurement 0.5 to 2, the
// top has not moved and the predicted height stays. On a tie the bottom counts.
void alignHeight(const core::State& predicted, core::State& measured) {
    const auto faces = [](const core::State& s) {
        const float centre = s.position->mean.z() - s.dimensions->anchor.z;
        return std::make_pair(centre - s.dimensions->height / 2, centre + s.dimensions->height / 2);
    };
    const auto [measuredBottom, measuredTop] = faces(measured);
    const auto [predictedBottom, predictedTop] = faces(predicted);
    const float top = measuredTop - predictedTop;
    const float bottom = measuredBottom - predictedBottom;
    measured.position->mean.z() = predicted.position->mean.z() + (std::fabs(bottom) > std::fabs(top) ? top : bottom);
}

namespace detail {

template <class F>
void TrackableMeasurementAdjuster<F>::loadSettings(SettingsManager& settings) {
    const MeasurementAdjusterSettings read = readMeasurementAdjusterSettings(settings, *this);
    // Existing windows were built for the old size, so a new size starts all averages afresh.
    if (read.windowSize != windowSize) {
        windows_.clear();
    }
    static_cast<MeasurementAdjusterSettings&>(*this) = read;
}

template <class F>
void TrackableMeasurementAdjuster<F>::alignVehicleMeasurement(const core::State& predicted,
                                                              core::State& measured) const {
    // Must come before the corners are compared: corners are paired by their signs along length
    // and width, which only match once both boxes point the same way.
    alignHeading(predicted, measured);
    if (!complete(measured) || !complete(predicted)) {
        return;
    }
    const float mh = measured.heading ? measured.heading->mean : 0.0f;
    const float ph = predicted.heading ? predicted.heading->mean : 0.0f;
    const Eigen::Vector2f measuredCentre = measured.centroid2D();
    const Eigen::Vector2f predictedCentre = predicted.centroid2D();
    const auto& md = *measured.dimensions;
    const auto& pd = *predicted.dimensions;
    float nearest = std::numeric_limits<float>::infinity();
    float nearestPredicted = std::numeric_limits<float>::infinity();
    // The centres stand in as the matched points if no corner yields a finite range.
    Eigen::Vector2f measuredCorner = measuredCentre;
    Eigen::Vector2f predictedCorner = predictedCentre;
    const auto rangeOf = [this](const Eigen::Vector2f& p) {
        return (trackingToLidar_ * Eigen::Vector3f(p.x(), p.y(), 0)).norm();
    };
    for (const auto& [sx, sy] : {std::pair{1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, 1.0f}, {-1.0f, -1.0f}}) {
        const Eigen::Vector2f corner =
            rotation(mh) * Eigen::Vector2f(sx * md.length / 2, sy * md.width / 2) + measuredCentre;
        const Eigen::Vector2f partner =
            rotation(ph) * Eigen::Vector2f(sx * pd.length / 2, sy * pd.width / 2) + predictedCentre;
        const float range = rangeOf(corner);
        // A box of no width or length has its corners in pairs at one place: of such a pair, the
        // one whose predicted partner is nearer the LiDAR is the visible one (the first of the
        // pair would match a face of the predicted box the LiDAR cannot see).
        if (range < nearest || (range == nearest && rangeOf(partner) < nearestPredicted)) {
            nearest = range;
            nearestPredicted = rangeOf(partner);
            measuredCorner = corner;
            predictedCorner = partner;
        }
    }
    alignPosition(predicted, measured, predictedCorner, measuredCorner);
    alignHeight(predicted, measured);
    // A measured box smaller than predicted is probably seen only in part, so its position and
    // heading count for less. An area of 2 against 8 gives 0.25 and four times the covariance; the
    // floor of 0.01 limits the factor to 100.
    const float ratio = std::max(0.01f, (md.length * md.width) / (pd.length * pd.width));
    if (ratio < 1.0f) {
        measured.position->covariance *= 1.0f / ratio;
        if (measured.heading) {
            measured.heading->covariance *= 1.0f / ratio;
        }
    }
}

template <class F>
void TrackableMeasurementAdjuster<F>::stabilize(core::State& measured, TrackableID id) {
    auto entry = windows_.find(id);
    if (entry == windows_.end()) {
        entry = windows_.emplace(id, std::make_pair(AveragingWindow(windowSize), AveragingWindow(windowSize))).first;
    }
    measured.position->mean.x() = entry->second.first.push(measured.position->mean.x());
    measured.position->mean.y() = entry->second.second.push(measured.position->mean.y());
}

template <class F>
void TrackableMeasurementAdjuster<F>::slot(const TrackableMap& predicted, TrackableMap associated) {
    using varnello::modules::MeasuredState;
    for (auto row : associated) {
        const auto found = predicted.find(row.first);
        if (found == predicted.end()) {
            continue;
        }
        const core::State& p = static_cast<const MeasuredState&>((*found).second);
        core::State& m = static_cast<MeasuredState&>(row.second);
        const bool vehicle = static_cast<const Classification&>((*found).second).is(Classification::vehicle);
        if (vehicle) {
            alignVehicleMeasurement(p, m);
        } else {
            alignHeading(p, m);
            if (complete(m) && complete(p)) {
                alignPosition(p, m, p.centroid2D(), m.centroid2D());
                alignHeight(p, m);
            }
        }
        // enable governs only the averaging; the alignment above runs either way.
        if (enable && vehicle && m.position) {
            const auto velocity = p.velocity2D();
            if (velocity && velocity->mean.norm() <= velocityThreshold) {
                stabilize(m, row.first);
            } else {
                // A vehicle that is moving, or whose velocity is unknown, loses its window, so
                // that positions from before the drive do not pull on the average at its next
                // stop.
                windows_.erase(row.first);
            }
        }
    }
    // Trackables that are gone lose their windows.
    for (auto it = windows_.begin(); it != windows_.end();) {
        it = predicted.find(it->first) == predicted.end() ? windows_.erase(it) : std::next(it);
    }
    this->produce(std::move(associated));
}

#define VARNELLO_MEASUREMENT_ADJUSTER(F) template class TrackableMeasurementAdjuster<F>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_MEASUREMENT_ADJUSTER)
#undef VARNELLO_MEASUREMENT_ADJUSTER

}  // namespace detail

}  // namespace varnello::pellin::modules
