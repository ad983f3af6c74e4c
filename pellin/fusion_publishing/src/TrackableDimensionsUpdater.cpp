/*
 * Blends measured box dimensions into tracked states. The slot walks the measurements, finds the
 * trackable with the same id and passes both boxes to updatedDimensions, which moves each size and
 * its anchor coordinate part of the way towards the measurement. How far depends on the
 * trackable's own classification and on the loaded settings. The trackables are taken by value,
 * changed and then produced, even when no row was updated.
 */
#include <pellin/fusion_publishing/TrackableDimensionsUpdater.h>

#include <algorithm>
#include <utility>

namespace varnello::pellin::modules {

namespace {

// Linear step: fraction 0 keeps current, 1 gives measured. From 4.0 towards 5.0 with 0.25 the
// result is 4.25.
float moved(float current, float measured, float fraction) { return current + (measured - current) * fraction; }

// A person's length or width with its anchor coordinate, capped at the maximum size.
void movePersonComponent(float& size, float& anchor, float measuredSize, float measuredAnchor, float k, float cap) {
    const float grown = moved(size, measuredSize, k);
    float fraction = k;
    float newSize = grown;
    // When the cap cuts the size, the anchor may only go as far as the size really went. Size 0.8,
    // measured 1.6, k 0.5 and cap 1.0 give grown 1.2, so the fraction becomes 0.2 / 0.8 = 0.25 and
    // the anchor moves a quarter of the way, not half. The clamp covers sizes already above the
    // cap, and the zero test avoids dividing when measured and current size are equal.
    if (grown > cap) {
        const float divisor = measuredSize - size;
        fraction = divisor != 0.0f ? std::clamp((cap - size) / divisor, 0.0f, 1.0f) : 0.0f;
        newSize = cap;
    }
    anchor = moved(anchor, measuredAnchor, fraction);
    size = newSize;
}

}  // namespace

BoxDimensions updatedDimensions(const BoxDimensions& current, const BoxDimensions& measured,
                                const Classification& classification, const DimensionsUpdaterSettings& settings) {
    BoxDimensions d = current;
    const float k = settings.sensitivity;
    // Vehicle is tested before person, so a classification that answers to both is handled as a
    // vehicle.
    if (classification.is(Classification::vehicle)) {
        // Growth uses the normal sensitivity, while an equal or smaller measurement uses the
        // shrinking one. It is chosen per axis, and the anchor coordinate shares its axis's
        // fraction so that box and anchor move together.
        const auto vehicleFraction = [&](float m, float c) { return m > c ? k : settings.shrinkingVehicleSensitivity; };
        const float kx = vehicleFraction(measured.length, current.length);
        const float ky = vehicleFraction(measured.width, current.width);
        const float kz = vehicleFraction(measured.height, current.height);
        d.length = moved(current.length, measured.length, kx);
        d.anchor.x = moved(current.anchor.x, measured.anchor.x, kx);
        d.width = moved(current.width, measured.width, ky);
        d.anchor.y = moved(current.anchor.y, measured.anchor.y, ky);
        d.height = moved(current.height, measured.height, kz);
        d.anchor.z = moved(current.anchor.z, measured.anchor.z, kz);
        return d;
    }
    if (classification.is(Classification::person)) {
        movePersonComponent(d.length, d.anchor.x, measured.length, measured.anchor.x, k, settings.maxPersonSize);
        movePersonComponent(d.width, d.anchor.y, measured.width, measured.anchor.y, k, settings.maxPersonSize);
        // The cap applies to length and width only; height is blended without a limit.
        d.height = moved(current.height, measured.height, k);
        d.anchor.z = moved(current.anchor.z, measured.anchor.z, k);
        return d;
    }
    d.length = moved(current.length, measured.length, k);
    d.width = moved(current.width, measured.width, k);
    d.height = moved(current.height, measured.height, k);
    d.anchor.x = moved(current.anchor.x, measured.anchor.x, k);
    d.anchor.y = moved(current.anchor.y, measured.anchor.y, k);
    d.anchor.z = moved(current.anchor.z, measured.anchor.z, k);
    return d;
}

TrackableDimensionsUpdater::~TrackableDimensionsUpdater() = default;

void TrackableDimensionsUpdater::loadSettings(SettingsManager& settings) {
    settings_ = readDimensionsUpdaterSettings(settings, settings_);
}

template <class F>
void TrackableDimensionsUpdater::slot(const varnello::modules::TrackableMap<F>& measurements,
                                      ClassifiedStates trackables) {
    using MeasuredState = varnello::modules::MeasuredState;
    for (auto row : measurements) {
        const core::State& measured = static_cast<const TrackableState&>(static_cast<const MeasuredState&>(row.second));
        if (!measured.dimensions || trackables.find(row.first) == trackables.cend()) {
            continue;
        }
        auto tracked = trackables.at(row.first);
        core::State& state = static_cast<TrackableState&>(static_cast<MeasuredState&>(tracked));
        // A first measurement is adopted whole, neither blended nor capped.
        if (!state.dimensions) {
            state.dimensions = measured.dimensions;
            continue;
        }
        state.dimensions = updatedDimensions(*state.dimensions, *measured.dimensions,
                                             static_cast<const Classification&>(tracked), settings_);
    }
    produce(std::move(trackables));
}

#define VARNELLO_DIMENSIONS_SLOT(F)                                                                                    \
    template void TrackableDimensionsUpdater::slot<F>(const varnello::modules::TrackableMap<F>&, ClassifiedStates);
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_DIMENSIONS_SLOT)
#undef VARNELLO_DIMENSIONS_SLOT

}  // namespace varnello::pellin::modules
