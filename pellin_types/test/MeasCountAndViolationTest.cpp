/*
 * Covers the measurement counter, the identifiers with their hash, and the zone event record. The
 * counter tests follow the hit and miss counts together with the flag for the latest result. The
 * identifier tests depend on a counter shared by the process: the expected numbers hold only if
 * nothing has drawn an identifier before. The event tests check the text conversions and that each
 * value given to the record is read back.
 */
#include <pellin_types/EventZoneViolation.h>
#include <pellin_types/IDHash.h>
#include <pellin_types/MeasCount.h>
#include <pellin_types/TrackableID.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/uuid/uuid_generators.hpp>

namespace varnello {
namespace pellin {
namespace {

std::string text(const MeasCount& count) {
    std::ostringstream out;
    out << count;
    return out.str();
}

TEST(MeasCount, CountsMeasurementsAndMisses) {
    // A new counter already stands at one measurement, so the first increment gives 2.
    MeasCount count;
    EXPECT_EQ(text(count), "1 measured, 0 missed");
    EXPECT_FALSE(count.lastWasMissed);

    count.increaseMissedCount(3);
    EXPECT_TRUE(count.lastWasMissed);
    // A measurement clears the flag for the last miss but keeps the three misses counted so far.
    ++count;
    EXPECT_EQ(count.missedCount, 3u);
    EXPECT_FALSE(count.lastWasMissed);
    EXPECT_EQ(text(count), "2 measured, 3 missed");

    // The postfix form returns the state before the increment, hence 2 here and 3 in the counter.
    const MeasCount before = count++;
    EXPECT_EQ(before.measuredCount, 2u);
    EXPECT_EQ(count.measuredCount, 3u);

    count.increaseMissedCount(1);
    // Resetting the misses also clears the flag, which the line before had set.
    count.resetMissedCount();
    EXPECT_EQ(count.missedCount, 0u);
    EXPECT_FALSE(count.lastWasMissed);
}

TEST(MeasCount, ComparesMeasurementsOnly) {
    MeasCount a(5), b(5), c(6);
    // Four misses on b make no difference below, because only the measured counts, 5 and 5, are
    // compared.
    b.increaseMissedCount(4);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a < c && a <= c && c > a && c >= a && a <= b && a >= b);
    EXPECT_FALSE(a < b || a > b);
    // The largest 64-bit value must print in full, without turning negative or being cut to fewer
    // bits.
    EXPECT_EQ(text(MeasCount(UINT64_MAX)), "18446744073709551615 measured, 0 missed");
}

TEST(TrackableID, OrdersAndHashesByValue) {
    // The set sorts by the identifier's own ordering, so iterating it shows the order 2, 7,
    // maximum.
    const std::set<TrackableID> ids = {TrackableID(7), TrackableID(2), TrackableID(UINT64_MAX)};
    std::vector<std::uint64_t> order;
    for (const auto& id : ids) {
        order.push_back(id.value());
    }
    EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 7, UINT64_MAX}));
    EXPECT_TRUE(TrackableID() == TrackableID(0));

    // 64-bit FNV-1a over the value's bytes, least significant first; a cluster id is zero-extended.
    const IDHash<TrackableID> trackableHash;
    const IDHash<ytl::ClusterID> clusterHash;
    EXPECT_EQ(trackableHash(TrackableID(0)), 0xa8c7f832281a39c5ull);
    // Equal numbers hash alike for both identifier types, because the narrower value is widened
    // with zero bytes first.
    EXPECT_EQ(clusterHash(ytl::ClusterID(1)), trackableHash(TrackableID(1)));
    // 1 and 256 have the same bytes in different places, so this shows that the position of a byte
    // matters.
    EXPECT_NE(trackableHash(TrackableID(1)), trackableHash(TrackableID(256)));
}

TEST(TrackableID, FreshIdentifiersSkipZeroAndAreUnique) {
    EXPECT_EQ(TrackableID::successor(0), 1u);
    EXPECT_EQ(TrackableID::successor(41), 42u);
    EXPECT_EQ(TrackableID::successor(UINT64_MAX - 1), UINT64_MAX);
    // The maximum wraps to 1 and not to 0, because 0 is the value of a default identifier.
    EXPECT_EQ(TrackableID::successor(UINT64_MAX), 1u);

    // Needs to be the first call of next() in the process; an earlier one would also shift the
    // range expected at the end.
    EXPECT_EQ(TrackableID::next().value(), 1u);  // first one of the process
    // Each thread appends to a list of its own, so no lock is needed. The four lists exist before
    // the threads start, and the references to them stay valid.
    std::vector<std::vector<std::uint64_t>> issued(4);
    std::vector<std::thread> threads;
    for (auto& list : issued) {
        threads.emplace_back([&list] {
            for (int i = 0; i < 1000; ++i) {
                list.push_back(TrackableID::next().value());
            }
        });
    }
    for (auto& thread : threads) {
        // All threads must have finished before their lists are read.
        thread.join();
    }
    std::set<std::uint64_t> all;
    for (const auto& list : issued) {
        all.insert(list.begin(), list.end());
    }
    // Four threads with 1000 calls each; the set would be smaller if a number had been issued
    // twice. As 1 is already taken, the numbers run from 2 to 4001 without a gap.
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_EQ(*all.begin(), 2u);
    EXPECT_EQ(*all.rbegin(), 4001u);
}

TEST(EventZoneViolation, TriggerStateTexts) {
    using V = EventZoneViolation;
    // Case is ignored but spaces are not trimmed, and a partial word such as "enter" does not
    // match.
    const std::map<std::string, V::EventZoneTriggerState> fromText = {
        {"entered", V::Entered},       {"EXITED", V::Exited},
        {"Appearance", V::Appearance}, {"disAppearance", V::Disappearance},
        {"OCCUPIED", V::Occupied},     {"Occupied", V::Occupied},
        {"unoccupied", V::Unoccupied}, {" occupied", V::Invalid},
        {"occupied ", V::Invalid},     {"", V::Invalid},
        {"Invalid", V::Invalid},       {"enter", V::Invalid},
    };
    for (const auto& c : fromText) {
        EXPECT_EQ(V::getTriggerStateFromString(c.first), c.second) << "'" << c.first << "'";
    }
    const std::vector<std::string> names = {"Invalid",       "Entered",  "Exited",     "Appearance",
                                            "Disappearance", "Occupied", "Unoccupied", "Invalid"};
    // Runs one past the last state: 7 has no enumerator and must print as "Invalid".
    for (int state = 0; state < 8; ++state) {
        const auto value = static_cast<V::EventZoneTriggerState>(state);
        EXPECT_EQ(V::triggerStateEnumToString(value), names[state]);
        if (state >= 1 && state <= 6) {
            // The printed form is capitalised, so the way back works only because parsing ignores
            // case.
            EXPECT_EQ(V::getTriggerStateFromString(V::triggerStateEnumToString(value)), value);
        }
    }
    EXPECT_EQ(V::triggerStateEnumToString(static_cast<V::EventZoneTriggerState>(-1)), "Invalid");
}

TEST(EventZoneViolation, KeepsWhatItWasGiven) {
    const boost::uuids::uuid zone = boost::uuids::string_generator()("0f8fad5b-d9cb-469f-a165-70867728950e");
    // A copy, so that setting the probability leaves the shared class constant unchanged.
    Classification person = Classification::person;
    person.setClassificationProbability(0.5f);

    EventZoneViolation withoutPosition(zone, TrackableID(12), EventZoneViolation::Entered, ytl::TimeStamp(99),
                                       boost::none, person);
    EXPECT_FALSE(withoutPosition.getViolatingTrackablePosition());
    EXPECT_EQ(withoutPosition.getViolatedZoneId(), zone);
    EXPECT_EQ(withoutPosition.getViolatingTrackId().value(), 12u);
    EXPECT_EQ(withoutPosition.getZoneTriggerState(), EventZoneViolation::Entered);
    EXPECT_EQ(withoutPosition.getTimeStamp().value, 99u);
    EXPECT_EQ(withoutPosition.classification(), Classification::person);
    // Checked separately, because comparing classifications ignores the probability.
    EXPECT_FLOAT_EQ(withoutPosition.classification().getClassificationProbability(), 0.5f);

    const EventZoneViolation::Position where(1.0f, -2.0f, 3.5f);
    EventZoneViolation withPosition(zone, TrackableID(13), EventZoneViolation::Occupied, ytl::TimeStamp(100), where,
                                    Classification::vehicle);
    // Stops the test here if the position is absent, since the next line dereferences it.
    ASSERT_TRUE(withPosition.getViolatingTrackablePosition());
    EXPECT_EQ(*withPosition.getViolatingTrackablePosition(), where);

    // Each setter gets a value different from the one given at construction, so a setter without
    // effect would be noticed.
    withPosition.setZoneTriggerState(EventZoneViolation::Unoccupied);
    withPosition.setViolatingTrackId(TrackableID(14));
    withPosition.setTimeStamp(ytl::TimeStamp(101));
    withPosition.setClassification(Classification::bicycle);
    withPosition.setViolatedZoneId(boost::uuids::nil_uuid());
    EXPECT_EQ(withPosition.getZoneTriggerState(), EventZoneViolation::Unoccupied);
    EXPECT_EQ(withPosition.getViolatingTrackId().value(), 14u);
    EXPECT_EQ(withPosition.getTimeStamp().value, 101u);
    EXPECT_EQ(withPosition.classification(), Classification::bicycle);
    EXPECT_TRUE(withPosition.getViolatedZoneId().is_nil());
}

}  // namespace
}  // namespace pellin
}  // namespace varnello
