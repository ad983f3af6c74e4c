/*
 * Defines the class hierarchy as bit patterns, the default limits, and the lookups between
 * classes, names and constraints. A child's pattern includes its parent's, so testing for an
 * ancestor is a plain bit test. One ordered name table serves both directions of the name lookup.
 * The constraints table hashes its keys through `name()`, so the named classes must be initialised
 * before anything is inserted or looked up.
 */
#include <pellin_types/Classification.h>

#include <utility>

namespace varnello {
namespace pellin {

namespace {
// `set` throws std::out_of_range for an index of 15 or more, so a further class needs a wider
// `Flags` and a wider mask in the constructor.
Classification::Flags bit(unsigned index) { return Classification::Flags().set(index); }
}  // namespace

// Every parent is defined before its children: the definitions run in this order at load.
const Classification Classification::none(Flags{});
// The same pattern the default constructor sets.
const Classification Classification::unknown(bit(0));
const Classification Classification::immovable(bit(1));
const Classification Classification::movable(bit(2));
const Classification Classification::ground(bit(3), Classification::immovable);
const Classification Classification::wall(bit(4), Classification::immovable);
const Classification Classification::clutter(bit(5), Classification::immovable);
const Classification Classification::stationary(bit(6), Classification::movable);
const Classification Classification::mobile(bit(7), Classification::movable);
// Bits 8, 7 and 2, or 256 + 128 + 4 = 388: its own bit plus those of mobile and movable.
const Classification Classification::vehicle(bit(8), Classification::mobile);
const Classification Classification::person(bit(9), Classification::mobile);
// A child of mobile and not of vehicle, so `bicycle.is(vehicle)` is false.
const Classification Classification::bicycle(bit(10), Classification::mobile);
const Classification Classification::twoWheelerVehicle(bit(11), Classification::vehicle);
const Classification Classification::passengerVehicle(bit(12), Classification::vehicle);
const Classification Classification::commercialVehicle(bit(13), Classification::vehicle);
const Classification Classification::trainVehicle(bit(14), Classification::vehicle);

const float Classification::DEFAULT_MIN_VEHICLE_SPEED = 3.0f;
const float Classification::DEFAULT_MIN_VEHICLE_SIZE = 1.0f;
const float Classification::DEFAULT_MAX_VEHICLE_SIZE = 50.0f;
const float Classification::DEFAULT_MAX_PERSON_SPEED = 5.0f;
const float Classification::DEFAULT_MAX_PERSON_SIZE = 1.0f;
// `loadSettings` stores this as the person's minimum size, next to a maximum taken from the person
// size.
const float Classification::DEFAULT_MIN_PERSON_HEIGHT = 0.0f;
const float Classification::DEFAULT_MIN_TWO_WHEELER_VEHICLE_LENGTH = 1.0f;
const float Classification::DEFAULT_MAX_TWO_WHEELER_VEHICLE_LENGTH = 2.5f;
const float Classification::DEFAULT_MAX_TWO_WHEELER_VEHICLE_WIDTH = 0.9f;
const float Classification::DEFAULT_MAX_TWO_WHEELER_VEHICLE_HEIGHT = 1.8f;
const float Classification::DEFAULT_MIN_PASSENGER_VEHICLE_LENGTH = 2.5f;
const float Classification::DEFAULT_MAX_PASSENGER_VEHICLE_LENGTH = 8.0f;
const float Classification::DEFAULT_MAX_PASSENGER_VEHICLE_WIDTH = 2.5f;
const float Classification::DEFAULT_MAX_PASSENGER_VEHICLE_HEIGHT = 2.8f;
// Overlaps the passenger range, which ends at 8: a length of 7.5 lies within both, so length alone
// does not separate the two kinds.
const float Classification::DEFAULT_MIN_COMMERCIAL_VEHICLE_LENGTH = 7.0f;
const float Classification::DEFAULT_MAX_COMMERCIAL_VEHICLE_LENGTH = 15.0f;
const float Classification::DEFAULT_MIN_TRAIN_VEHICLE_LENGTH = 15.0f;
const float Classification::DEFAULT_MAX_TRAIN_VEHICLE_LENGTH = 50.0f;

// Keys are equal when their bits are equal, whatever their probability. Person and bicycle
// combined is named "bicycle" and so shares that hash, yet it stays a separate key.
Classification::ConstraintsTable Classification::constraints_table_;

namespace {

struct NamedClass {
    const Classification* classification;
    const char* name;
};

/// Most specific first: a combination is named after its first member in this order.
const NamedClass* namedClasses(std::size_t& count) {
    // Children must stay ahead of their ancestors: with vehicle placed before its kinds, a
    // passenger vehicle would be named "vehicle". `none` has no entry, since `name()` handles
    // empty bits after the scan.
    static const NamedClass table[] = {
        {&Classification::commercialVehicle, "commercial_vehicle"},
        {&Classification::passengerVehicle, "passenger_vehicle"},
        {&Classification::twoWheelerVehicle, "twowheeler_vehicle"},
        {&Classification::trainVehicle, "train_vehicle"},
        {&Classification::bicycle, "bicycle"},
        {&Classification::person, "person"},
        {&Classification::vehicle, "vehicle"},
        {&Classification::mobile, "mobile"},
        {&Classification::stationary, "stationary"},
        {&Classification::clutter, "clutter"},
        {&Classification::wall, "wall"},
        {&Classification::ground, "ground"},
        {&Classification::movable, "movable"},
        {&Classification::immovable, "immovable"},
        {&Classification::unknown, "unknown"},
    };
    count = sizeof table / sizeof table[0];
    return table;
}

}  // namespace

std::string Classification::name() const {
    std::size_t count = 0;
    const NamedClass* table = namedClasses(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (is(*table[i].classification)) {
            return table[i].name;
        }
    }
    // Reached only when bits 0, 1 and 2 are all clear, as each of them alone matches an entry. The
    // mask 0x100, vehicle's own bit without its ancestors, ends here as "<invalid>".
    return flags.none() ? "none" : "<invalid>";
}

// Case-sensitive, and not a full inverse of `name()`: a combination comes back as the single class
// it was named after, and "<invalid>" comes back as `none`. The result has the default probability
// of 1.
Classification Classification::fromName(std::string text) {
    std::size_t count = 0;
    const NamedClass* table = namedClasses(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (text == table[i].name) {
            return *table[i].classification;
        }
    }
    return none;
}

// There is no fallback to a parent: mobile gets empty bounds even though vehicle has an entry.
// Before the settings are loaded, every class gets empty bounds.
Classification::Constraints Classification::getClassConstraints(const Classification& classification) {
    const auto found = constraints_table_.find(classification);
    return found == constraints_table_.end() ? Constraints() : found->second;
}

void Classification::insertConstraints(const Classification& classification, const Constraints& constraints) {
    // `emplace` leaves an existing entry untouched, so loading changed settings a second time does
    // not replace the first limits.
    constraints_table_.emplace(classification, constraints);
}

}  // namespace pellin
}  // namespace varnello
