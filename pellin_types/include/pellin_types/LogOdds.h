#pragma once

namespace varnello {
namespace pellin {

/// A probability held as bounded log-odds, ln(p / (1 - p)). Every value the class produces lies in
/// [min(), max()], the log-odds of the probabilities 1 - 0.999999 and 0.999999.
class LogOdds {
public:
    /// Throws std::out_of_range when the value lies outside [min(), max()].
    explicit LogOdds(float value);

    /// Throws std::out_of_range for a probability outside [0, 1].
    static LogOdds fromProbability(float probability);
    static LogOdds min();
    static LogOdds max();

    float get() const { return value; }
    float probability() const;

    /// Adds the evidence, then clamps to [min(), max()].
    LogOdds& update(const LogOdds& other);
    LogOdds& update(float delta);
    /// Adds the log-odds of the probability; an invalid probability throws and changes nothing.
    LogOdds& updateWithProbability(float probability);
    /// Scales the value; not clamped until the next update.
    void decay(float factor) { value *= factor; }

    bool operator<(const LogOdds& other) const { return value < other.value; }
    bool operator>(const LogOdds& other) const { return value > other.value; }

private:
    struct Unchecked {};
    LogOdds(float value, Unchecked) : value(value) {}

    static float probabilityToLogOdds(float probability);
    static float lowerBound();
    static float upperBound();
    LogOdds& clampedAdd(float delta);

    float value;
};

}  // namespace pellin
}  // namespace varnello
