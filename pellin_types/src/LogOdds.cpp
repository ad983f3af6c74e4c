/*
 * Holds a probability as the logarithm of its odds, so that evidence is combined by adding.
 * Probabilities are clamped just inside 0 and 1 to keep the bounds finite, about -13.8023 and
 * 13.8023. The updates all go through one clamped addition, while the public constructor rejects
 * values outside the bounds.
 */
#include <pellin_types/LogOdds.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace varnello {
namespace pellin {

namespace {
constexpr float PMAX = 0.999999f;
constexpr float PMIN = 1.0f - PMAX;
}  // namespace

float LogOdds::probabilityToLogOdds(float probability) {
    if (probability < 0.0f || probability > 1.0f) {
        throw std::out_of_range("Probability must be in range 0.0 - 1.0 to be converted to log odds");
    }
    // Without this clamp, 0 would lead to log(0) and 1 to a division by zero.
    const float p = probability < PMIN ? PMIN : (probability > PMAX ? PMAX : probability);
    return std::log(p / (1.0f - p));
}

float LogOdds::lowerBound() {
    // Computed on the first call and then kept, since every update compares against it.
    static const float bound = probabilityToLogOdds(0.0f);
    return bound;
}

float LogOdds::upperBound() {
    static const float bound = probabilityToLogOdds(1.0f);
    return bound;
}

LogOdds::LogOdds(float value) : value(value) {
    if (value < lowerBound() || value > upperBound()) {
        std::ostringstream text;
        text << "Log odds must be in range " << lowerBound() << " - " << upperBound();
        throw std::out_of_range(text.str());
    }
}

LogOdds LogOdds::fromProbability(float probability) { return LogOdds(probabilityToLogOdds(probability), Unchecked{}); }

LogOdds LogOdds::min() { return LogOdds(lowerBound(), Unchecked{}); }

LogOdds LogOdds::max() { return LogOdds(upperBound(), Unchecked{}); }

float LogOdds::probability() const {
    const float e = std::exp(value);
    return e / (e + 1.0f);
}

LogOdds& LogOdds::clampedAdd(float delta) {
    value += delta;
    if (value < lowerBound()) {
        value = lowerBound();
    } else if (value > upperBound()) {
        value = upperBound();
    }
    return *this;
}

LogOdds& LogOdds::update(const LogOdds& other) { return clampedAdd(other.value); }

LogOdds& LogOdds::update(float delta) { return clampedAdd(delta); }

// The conversion runs first, so a probability out of range throws before the stored value changes.
LogOdds& LogOdds::updateWithProbability(float probability) { return clampedAdd(probabilityToLogOdds(probability)); }

}  // namespace pellin
}  // namespace varnello
