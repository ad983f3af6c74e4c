#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include <boost/optional.hpp>

namespace varnello {
namespace pellin {

/// Hash of a classification: 64-bit FNV-1a over the bytes of its name().
template <typename C>
struct ClassificationHash {
    std::size_t operator()(const C& classification) const {
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (const char c : classification.name()) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3ull;
        }
        return static_cast<std::size_t>(hash);
    }
};

/// The class of a detected object: 15 class bits arranged as a hierarchy (each named class holds
/// the bits of all its ancestors) and a probability that takes no part in comparisons.
/// The named classes and default constants are data of this library, read by all others; they keep
/// default visibility whatever the build's visibility setting.
struct __attribute__((visibility("default"))) Classification {
    using Flags = std::bitset<15>;

    /// Speed and size bounds of one class; empty bounds do not apply.
    struct Constraints {
        boost::optional<float> minSpeed;
        boost::optional<float> maxSpeed;
        boost::optional<float> minSize;
        boost::optional<float> maxSize;

        Constraints() = default;
        Constraints(boost::optional<float> minSpeed, boost::optional<float> maxSpeed, boost::optional<float> minSize,
                    boost::optional<float> maxSize)
            : minSpeed(minSpeed), maxSpeed(maxSpeed), minSize(minSize), maxSize(maxSize) {}
    };

    /// The class `unknown`.
    Classification() : flags(1u) {}
    /// The mask cut to its 15 class bits.
    explicit Classification(const std::uint64_t& mask) : flags(static_cast<unsigned long long>(mask & 0x7FFFu)) {}

    /// True when every bit of `other` is set here; only `none` is `none`.
    bool is(const Classification& other) const {
        return other.flags.none() ? flags.none() : (flags & other.flags) == other.flags;
    }
    bool isNot(const Classification& other) const { return !is(other); }

    /// The name of the first named class this one is, most specific first; "none" for no bits and
    /// "<invalid>" for bits without their ancestors.
    std::string name() const;
    /// The named class of that exact name; every other text gives `none`.
    static Classification fromName(std::string text);

    unsigned long to_ulong() const { return flags.to_ulong(); }

    float getClassificationProbability() const { return probability; }
    void setClassificationProbability(float value) { probability = value; }

    bool operator==(const Classification& other) const { return flags == other.flags; }
    bool operator!=(const Classification& other) const { return flags != other.flags; }

    /// Fills the process-wide constraints table from the caller's current settings section (no
    /// section is pushed). Entries already present are kept, so only the first call counts. Must
    /// not overlap with another call or with getClassConstraints.
    template <typename Settings>
    static void loadSettings(Settings& settings);

    /// The constraints stored for exactly these bits; empty bounds for any other class.
    static Constraints getClassConstraints(const Classification& classification);

    static const Classification none;
    static const Classification unknown;
    static const Classification immovable;
    static const Classification movable;
    static const Classification ground;
    static const Classification wall;
    static const Classification clutter;
    static const Classification stationary;
    static const Classification mobile;
    static const Classification vehicle;
    static const Classification person;
    static const Classification bicycle;
    static const Classification twoWheelerVehicle;
    static const Classification passengerVehicle;
    static const Classification commercialVehicle;
    static const Classification trainVehicle;

    // Built-in size (metres) and speed (metres per second) windows of the classifier.
    static const float DEFAULT_MIN_VEHICLE_SPEED;
    static const float DEFAULT_MIN_VEHICLE_SIZE;
    static const float DEFAULT_MAX_VEHICLE_SIZE;
    static const float DEFAULT_MAX_PERSON_SPEED;
    static const float DEFAULT_MAX_PERSON_SIZE;
    static const float DEFAULT_MIN_PERSON_HEIGHT;
    static const float DEFAULT_MIN_TWO_WHEELER_VEHICLE_LENGTH;
    static const float DEFAULT_MAX_TWO_WHEELER_VEHICLE_LENGTH;
    static const float DEFAULT_MAX_TWO_WHEELER_VEHICLE_WIDTH;
    static const float DEFAULT_MAX_TWO_WHEELER_VEHICLE_HEIGHT;
    static const float DEFAULT_MIN_PASSENGER_VEHICLE_LENGTH;
    static const float DEFAULT_MAX_PASSENGER_VEHICLE_LENGTH;
    static const float DEFAULT_MAX_PASSENGER_VEHICLE_WIDTH;
    static const float DEFAULT_MAX_PASSENGER_VEHICLE_HEIGHT;
    static const float DEFAULT_MIN_COMMERCIAL_VEHICLE_LENGTH;
    static const float DEFAULT_MAX_COMMERCIAL_VEHICLE_LENGTH;
    static const float DEFAULT_MIN_TRAIN_VEHICLE_LENGTH;
    static const float DEFAULT_MAX_TRAIN_VEHICLE_LENGTH;

private:
    explicit Classification(const Flags& bits) : flags(bits) {}
    Classification(const Flags& own, const Classification& parent) : flags(own | parent.flags) {}

    /// Adds the entry unless the class has one already.
    static void insertConstraints(const Classification& classification, const Constraints& constraints);

    using ConstraintsTable = std::unordered_map<Classification, Constraints, ClassificationHash<Classification>>;
    static ConstraintsTable constraints_table_;

    Flags flags;
    float probability = 1.0f;
};

template <typename Settings>
void Classification::loadSettings(Settings& settings) {
    const auto read = [&settings](const char* key, float defaultValue) {
        return boost::optional<float>(settings.template get<float>(key, defaultValue));
    };
    const boost::optional<float> empty;

    {
        const auto minSpeed = read("minVehicleSpeed", DEFAULT_MIN_VEHICLE_SPEED);
        const auto minSize = read("minVehicleSize", DEFAULT_MIN_VEHICLE_SIZE);
        const auto maxSize = read("maxVehicleSize", DEFAULT_MAX_VEHICLE_SIZE);
        insertConstraints(vehicle, Constraints(minSpeed, empty, minSize, maxSize));
    }
    {
        const auto maxSpeed = read("maxPersonSpeed", DEFAULT_MAX_PERSON_SPEED);
        const auto maxSize = read("maxPersonSize", DEFAULT_MAX_PERSON_SIZE);
        const auto minHeight = read("minPersonHeight", DEFAULT_MIN_PERSON_HEIGHT);
        insertConstraints(person, Constraints(empty, maxSpeed, minHeight, maxSize));
    }
    struct Kind {
        const Classification& classification;
        const char* minKey;
        float minDefault;
        const char* maxKey;
        float maxDefault;
    };
    const Kind kinds[] = {
        {twoWheelerVehicle, "minTwoWheelerVehicleSize", DEFAULT_MIN_TWO_WHEELER_VEHICLE_LENGTH,
         "maxTwoWheelerVehicleSize", DEFAULT_MAX_TWO_WHEELER_VEHICLE_LENGTH},
        {passengerVehicle, "minPassengerVehicleSize", DEFAULT_MIN_PASSENGER_VEHICLE_LENGTH, "maxPassengerVehicleSize",
         DEFAULT_MAX_PASSENGER_VEHICLE_LENGTH},
        {commercialVehicle, "minCommercialVehicleSize", DEFAULT_MIN_COMMERCIAL_VEHICLE_LENGTH,
         "maxCommercialVehicleSize", DEFAULT_MAX_COMMERCIAL_VEHICLE_LENGTH},
        {trainVehicle, "minTrainVehicleSize", DEFAULT_MIN_TRAIN_VEHICLE_LENGTH, "maxTrainVehicleSize",
         DEFAULT_MAX_TRAIN_VEHICLE_LENGTH},
    };
    for (const Kind& kind : kinds) {
        const auto minSpeed = read("minVehicleSpeed", DEFAULT_MIN_VEHICLE_SPEED);
        const auto minSize = read(kind.minKey, kind.minDefault);
        const auto maxSize = read(kind.maxKey, kind.maxDefault);
        insertConstraints(kind.classification, Constraints(minSpeed, empty, minSize, maxSize));
    }
}

}  // namespace pellin
}  // namespace varnello
