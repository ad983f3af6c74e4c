/*
 * Pins down the class bit patterns, their names and hierarchy, the hash, and the table of speed
 * and size limits. A class contains the bits of its parents, and the tests for names, hashes and
 * limits build on that. Equality looks at the bits, whereas the hash looks at the name, so unequal
 * values may share a hash. The limits table is shared by the whole process and fills on the first
 * load, which makes the last test depend on nothing having loaded settings before it.
 */
#include <pellin_types/Classification.h>

#include <gtest/gtest.h>

#include <settings_manager/SettingsManager.h>

#include <boost/optional/optional_io.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace varnello {
namespace pellin {

// loadSettings is a template so that this library need not link the settings store; it must
// still build against the real one.
template void Classification::loadSettings<SettingsManager>(SettingsManager&);

namespace {

using C = Classification;

struct Named {
    // A reference, so the checks read the class constant itself rather than a copy.
    const C& classification;
    std::uint64_t bits;
    const char* name;
};

// Each class adds one bit to its parent: movable 0x0004, mobile 0x0084, vehicle 0x0184, passenger
// vehicle 0x1184. Changing a parent's bits therefore means changing all its descendants here.
const std::vector<Named>& namedClasses() {
    static const std::vector<Named> table = {
        {C::none, 0x0000, "none"},
        {C::unknown, 0x0001, "unknown"},
        {C::immovable, 0x0002, "immovable"},
        {C::movable, 0x0004, "movable"},
        {C::ground, 0x000A, "ground"},
        {C::wall, 0x0012, "wall"},
        {C::clutter, 0x0022, "clutter"},
        {C::stationary, 0x0044, "stationary"},
        {C::mobile, 0x0084, "mobile"},
        {C::vehicle, 0x0184, "vehicle"},
        {C::person, 0x0284, "person"},
        {C::bicycle, 0x0484, "bicycle"},
        {C::twoWheelerVehicle, 0x0984, "twowheeler_vehicle"},
        {C::passengerVehicle, 0x1184, "passenger_vehicle"},
        {C::commercialVehicle, 0x2184, "commercial_vehicle"},
        {C::trainVehicle, 0x4184, "train_vehicle"},
    };
    return table;
}

TEST(Classification, NamedClassesHaveTheirBitsAndNamesBothWays) {
    std::unordered_set<std::string> names;
    for (const auto& n : namedClasses()) {
        EXPECT_EQ(n.classification.to_ulong(), n.bits) << n.name;
        EXPECT_EQ(n.classification.name(), n.name);
        EXPECT_EQ(C::fromName(n.classification.name()), n.classification) << n.name;
        EXPECT_EQ(n.classification.getClassificationProbability(), 1.0f);
        names.insert(n.name);
    }
    // The set drops duplicates, so two classes sharing a name would leave fewer than 16.
    EXPECT_EQ(names.size(), 16u);
    const C defaulted;
    EXPECT_EQ(defaulted, C::unknown);
    EXPECT_EQ(defaulted.name(), "unknown");
    EXPECT_EQ(defaulted.getClassificationProbability(), 1.0f);
}

TEST(Classification, HierarchyIsSubsetTestExceptForNone) {
    struct Case {
        C a, b;
        bool is;
    };
    // A class is another when it has all the other's bits. Vehicle 0x0184 contains mobile 0x0084,
    // but mobile lacks 0x0100, and so does bicycle 0x0484. The empty pattern of none would be a
    // subset of everything, so it only matches itself.
    const std::vector<Case> cases = {
        {C::passengerVehicle, C::vehicle, true},
        {C::passengerVehicle, C::movable, true},
        {C::vehicle, C::mobile, true},
        {C::mobile, C::vehicle, false},
        {C::twoWheelerVehicle, C::vehicle, true},
        {C::bicycle, C::vehicle, false},
        {C::bicycle, C::mobile, true},
        {C::ground, C::immovable, true},
        {C::none, C::none, true},
        {C::vehicle, C::none, false},
        {C::none, C::unknown, false},
        {C(0x0185), C::unknown, true},
        {C(0), C::none, true},
        {C::wall, C::wall, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.is(c.b), c.is) << c.a.name() << " is " << c.b.name();
        EXPECT_EQ(c.a.isNot(c.b), !c.is);
    }
}

TEST(Classification, MasksAndCombinationsAreNamedByPrecedence) {
    struct Case {
        std::uint64_t mask;
        std::uint64_t bits;
        const char* name;
    };
    // Bits above the lowest 15 are dropped, so 0xFFFFFFFF becomes 0x7FFF. A name needs all the
    // bits of its class: 0x0100 alone completes none and is invalid. When several classes are
    // complete, precedence decides: 0x0384 holds both vehicle and person and is called person, and
    // unknown gives way to vehicle in 0x0185.
    const std::vector<Case> cases = {
        {0xFFFFFFFFull, 0x7FFF, "commercial_vehicle"},
        {0xFFFFFFFFFFFF8000ull, 0x0000, "none"},
        {0x0100, 0x0100, "<invalid>"},
        {0x0284 | 0x0184, 0x0384, "person"},
        {0x0001 | 0x0184, 0x0185, "vehicle"},
        {0x1184 | 0x2184, 0x3184, "commercial_vehicle"},
        {0x4184 | 0x0984, 0x4984, "twowheeler_vehicle"},
        {0x0101, 0x0101, "unknown"},
    };
    for (const auto& c : cases) {
        const C classification(c.mask);
        EXPECT_EQ(classification.to_ulong(), c.bits) << std::hex << c.mask;
        EXPECT_EQ(classification.name(), c.name) << std::hex << c.mask;
    }
}

TEST(Classification, FromNameIsExactAndCaseSensitive) {
    // Text that names no class yields none, the same result as the text "none", so a caller cannot
    // tell the two apart by the result.
    const std::map<std::string, C> cases = {
        {"Vehicle", C::none},   {"none", C::none},     {"", C::none},
        {"<invalid>", C::none}, {"vehicle ", C::none}, {"twowheeler_vehicle", C::twoWheelerVehicle},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(C::fromName(c.first), c.second) << "'" << c.first << "'";
    }
}

TEST(Classification, ProbabilityTakesNoPartInEqualityOrHash) {
    C a = C::vehicle;
    C b = C::vehicle;
    // Changes only the copy in b; the comparison with a then shows that the probability is
    // ignored.
    b.setClassificationProbability(0.25f);
    EXPECT_EQ(a, b);
    EXPECT_FLOAT_EQ(b.getClassificationProbability(), 0.25f);
    const ClassificationHash<C> hash;
    EXPECT_EQ(hash(a), hash(b));
    // Copying does carry the probability along, although equality would not reveal its loss.
    C copy = b;
    EXPECT_FLOAT_EQ(copy.getClassificationProbability(), 0.25f);
}

TEST(Classification, HashIsFnv1aOfTheName) {
    const ClassificationHash<C> hash;
    // All 15 bits together are named commercial_vehicle, so the hashes agree although the bits
    // differ.
    EXPECT_EQ(hash(C(0x7FFF)), hash(C::commercialVehicle));
    // Recomputes the hash independently, starting from the 64-bit FNV offset basis. Each byte is
    // XORed in before the multiplication; the reverse order would be FNV-1 and give another value.
    std::uint64_t expected = 0xcbf29ce484222325ull;
    for (const char c : std::string("person")) {
        expected ^= static_cast<unsigned char>(c);
        expected *= 0x100000001b3ull;
    }
    // The cast cuts the expected value to the width of size_t, which may be less than 64 bits.
    EXPECT_EQ(hash(C::person), static_cast<std::size_t>(expected));
    EXPECT_EQ(hash(C(0x0100)), hash(C(0x0200)));  // both "<invalid>"
}

/// A settings store that records the keys read, in order.
struct RecordingSettings {
    std::map<std::string, float> values;
    // Mutable because get() is const yet has to record the key.
    mutable std::vector<std::string> reads;
    template <typename T>
    T get(const std::string& key, const T& defaultValue) const {
        reads.push_back(key);
        const auto found = values.find(key);
        return found == values.end() ? defaultValue : found->second;
    }
};

TEST(Classification, ConstraintsTableFillsOnceFromSettings) {
    // Before the first load every class has empty bounds.
    const C::Constraints before = C::getClassConstraints(C::vehicle);
    // Holds only while no settings have been loaded in this process, so any other test that loads
    // them must not run earlier.
    EXPECT_FALSE(before.minSpeed || before.maxSpeed || before.minSize || before.maxSize);

    RecordingSettings settings;
    // The only stored value; every other key falls back to the default passed by the loader. It
    // shows up below as the upper size of the train vehicle.
    settings.values["maxTrainVehicleSize"] = 60.0f;
    C::loadSettings(settings);
    // Eighteen reads, three for each of six classes. The key minVehicleSpeed appears five times
    // because it is read again for each vehicle class.
    const std::vector<std::string> order = {"minVehicleSpeed",
                                            "minVehicleSize",
                                            "maxVehicleSize",
                                            "maxPersonSpeed",
                                            "maxPersonSize",
                                            "minPersonHeight",
                                            "minVehicleSpeed",
                                            "minTwoWheelerVehicleSize",
                                            "maxTwoWheelerVehicleSize",
                                            "minVehicleSpeed",
                                            "minPassengerVehicleSize",
                                            "maxPassengerVehicleSize",
                                            "minVehicleSpeed",
                                            "minCommercialVehicleSize",
                                            "maxCommercialVehicleSize",
                                            "minVehicleSpeed",
                                            "minTrainVehicleSize",
                                            "maxTrainVehicleSize"};
    EXPECT_EQ(settings.reads, order);

    struct Case {
        C classification;
        boost::optional<float> minSpeed, maxSpeed, minSize, maxSize;
    };
    // An empty optional, standing for "no limit" in the table below.
    const boost::optional<float> e;
    // Limits are not inherited: passenger vehicle has its own sizes, and bicycle has none although
    // it is a kind of mobile. In the last row the hash equals that of the commercial vehicle, so
    // only the comparison of bits keeps the lookup from returning its limits.
    const std::vector<Case> cases = {
        {C::vehicle, 3.0f, e, 1.0f, 50.0f},
        {C::person, e, 5.0f, 0.0f, 1.0f},
        {C::twoWheelerVehicle, 3.0f, e, 1.0f, 2.5f},
        {C::passengerVehicle, 3.0f, e, 2.5f, 8.0f},
        {C::commercialVehicle, 3.0f, e, 7.0f, 15.0f},
        {C::trainVehicle, 3.0f, e, 15.0f, 60.0f},
        {C::mobile, e, e, e, e},
        {C::bicycle, e, e, e, e},
        {C::unknown, e, e, e, e},
        {C(0x1184 | 0x2184), e, e, e, e},  // named and hashed like commercial, but other bits
    };
    for (const auto& c : cases) {
        const C::Constraints got = C::getClassConstraints(c.classification);
        EXPECT_EQ(got.minSpeed, c.minSpeed) << c.classification.to_ulong();
        EXPECT_EQ(got.maxSpeed, c.maxSpeed) << c.classification.to_ulong();
        EXPECT_EQ(got.minSize, c.minSize) << c.classification.to_ulong();
        EXPECT_EQ(got.maxSize, c.maxSize) << c.classification.to_ulong();
    }

    // A second load reads again but changes nothing.
    settings.values["minVehicleSpeed"] = 9.0f;
    // Cleared so that the size check counts the reads of the second load alone.
    settings.reads.clear();
    C::loadSettings(settings);
    EXPECT_EQ(settings.reads.size(), order.size());
    // Still the 3.0 from the first load, not the 9.0 now in the settings.
    EXPECT_EQ(C::getClassConstraints(C::vehicle).minSpeed, boost::optional<float>(3.0f));
}

}  // namespace
}  // namespace pellin
}  // namespace varnello
