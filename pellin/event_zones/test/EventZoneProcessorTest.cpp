/*
 * Tests the processor that holds event zones by identifier, hands frames, histories and deletions
 * on to them and passes their records and contained sets on through signals of its own. The cases
 * cover adding, finding and removing zones, saving them to a settings store and loading them back,
 * and zone changes on one thread while another uses the processor. Consumer writes both signals
 * into one list, so the order between records and sets is checked as well.
 */
#include <gtest/gtest.h>

#include "EventZoneTestSupport.h"

#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace varnello {
namespace event_zone_test {
namespace {

// What the processor's consumers saw, in order: records and, as trigger 0, contained sets.
struct Consumer {
    std::vector<std::pair<boost::uuids::uuid, Record>> seen;

    // The callbacks hold the address of this object, so it must neither move nor be gone while the
    // processor still emits.
    explicit Consumer(Processor& processor) {
        processor.connectViolations(
            [this](pellin::EventZoneViolation v) { seen.emplace_back(v.getViolatedZoneId(), recordOf(v)); });
        processor.connectContainedTrackables([this](Zone::ContainedSet set) {
            // Each zone in the set becomes one entry whose trackable field holds the number of
            // contained trackables, not an identifier. An empty set leaves no entry.
            for (const auto& entry : set) {
                seen.emplace_back(entry.first, Record{entry.second.size(), Trigger::Invalid, 0});
            }
        });
    }
};

TEST(EventZoneProcessorTest, RefusesNullAndRepeatedZones) {
    Processor processor;
    auto first = squareZone(1, "first");
    EXPECT_TRUE(processor.addEventZone(first));
    // The identifier decides, not the name: this zone differs in name but is refused, and the one
    // held before stays in place.
    EXPECT_FALSE(processor.addEventZone(squareZone(1, "second")));
    EXPECT_FALSE(processor.addEventZone(nullptr));
    EXPECT_EQ(processor.getEventZone(idOf(1)), first);
    EXPECT_EQ(processor.getEventZoneMap().size(), 1u);
}

TEST(EventZoneProcessorTest, ForwardsToZonesInIdentifierOrder) {
    Processor processor;
    // Zone 2 is added before zone 1, so the expected order cannot come from the order of adding.
    processor.addEventZone(squareZone(2));
    processor.addEventZone(squareZone(1));
    Consumer consumer(processor);
    processor.slotViolations(frameOf(10, {{1, cubeAt(5, 5)}}));
    // Everything from zone 1, its records and then its set, comes before anything from zone 2. In
    // the Invalid entries the 1 is the count of contained trackables.
    const std::vector<std::pair<boost::uuids::uuid, Record>> expected{
        {idOf(1), {1, Trigger::Entered, 11}},  {idOf(1), {0, Trigger::Occupied, 10}},
        {idOf(1), {1, Trigger::Invalid, 0}},   {idOf(2), {1, Trigger::Entered, 11}},
        {idOf(2), {0, Trigger::Occupied, 10}}, {idOf(2), {1, Trigger::Invalid, 0}}};
    EXPECT_EQ(consumer.seen, expected);
}

TEST(EventZoneProcessorTest, DisabledProcessorChangesNoZone) {
    Processor processor;
    processor.addEventZone(squareZone(1));
    Consumer consumer(processor);
    processor.setEnabled(false);
    // Had this one-record history got through, trackable 1 would count as new and be reported
    // below as Appearance instead of Entered.
    processor.slotViolations(historiesOf({{1, 1}}));
    processor.slotViolations(frameOf(10, {{1, cubeAt(5, 5)}}));
    processor.slotDeletions({1});
    EXPECT_TRUE(consumer.seen.empty());
    processor.setEnabled(true);
    processor.slotViolations(frameOf(20, {{1, cubeAt(5, 5)}}));
    ASSERT_FALSE(consumer.seen.empty());
    EXPECT_EQ(consumer.seen[0].second, (Record{1, Trigger::Entered, 21})) << "the history never reached the zone";
}

TEST(EventZoneProcessorTest, DisconnectedAndRemovedZonesStopReaching) {
    Processor processor;
    auto kept = squareZone(1);
    processor.addEventZone(kept);
    processor.addEventZone(squareZone(2));
    Consumer consumer(processor);
    // A disconnected zone stays held and still receives frames, but its output no longer reaches
    // the processor's signals; a removed zone is not held at all.
    processor.disconnectZone(idOf(1));
    processor.removeEventZone(idOf(2));
    processor.slotViolations(frameOf(10, {{1, cubeAt(5, 5)}}));
    EXPECT_TRUE(consumer.seen.empty());
    EXPECT_TRUE(kept->getOccupied()) << "a disconnected zone still evaluates";
    // Trackable 1 stays contained through an empty frame, so the zone emits a set with an entry,
    // which would show up in the list if a connection were left.
    kept->slotViolations(frameOf(20, {}));
    EXPECT_TRUE(consumer.seen.empty());
}

TEST(EventZoneProcessorTest, FindsZonesByExactName) {
    Processor processor;
    processor.addEventZone(squareZone(3, "gate"));
    processor.addEventZone(squareZone(2, "gate"));
    processor.addEventZone(squareZone(1, "yard"));
    ASSERT_TRUE(processor.getEventZone("gate"));
    // Zones 2 and 3 share the name; the lower identifier is found although zone 3 was added first.
    EXPECT_EQ(processor.getEventZone("gate")->getId(), idOf(2));
    EXPECT_FALSE(processor.getEventZone("Gate"));
}

TEST(EventZoneProcessorTest, SavesAndLoadsItsSection) {
    Processor processor;
    auto a = squareZone(2, "a");
    a->setDebounceTime(std::chrono::milliseconds(40));
    a->setSensitivity(3);
    processor.addEventZone(a);
    processor.addEventZone(squareZone(1, "b"));
    processor.setLogToFile(true);
    SettingsManager settings;
    processor.save(settings);
    EXPECT_EQ(settings.get<std::string>("EventZones.EventZone3d.Zone3d.name"), "b") << "identifier order";

    Processor back;
    back.load(settings);
    EXPECT_TRUE(back.logToFile());
    ASSERT_EQ(back.getEventZoneMap().size(), 2u);
    EXPECT_EQ(back.getEventZone(idOf(2))->getSensitivity(), 3);
    EXPECT_EQ(back.getEventZone(idOf(2))->getDebounceTime(), std::chrono::milliseconds(40));

    back.clearAllEventZones();
    // Saving over the same store must also take away the zone nodes of the earlier save, or they
    // would come back at the next load.
    back.save(settings);
    EXPECT_EQ(settings.getChildOptional("EventZones")->size(), 2u) << "only the two flags remain";
}

TEST(EventZoneProcessorTest, ConsumersMayLookZonesUpFromAnEmission) {
    Processor processor;
    processor.addEventZone(squareZone(1, "gate"));
    std::string named;
    // The lookup runs inside slotViolations on the same thread, so emitting under a non-recursive
    // lock that getEventZone also takes could hang here.
    processor.connectViolations([&](pellin::EventZoneViolation v) {
        if (const auto zone = processor.getEventZone(v.getViolatedZoneId())) {
            named = zone->getName();
        }
    });
    processor.slotViolations(frameOf(1, {{1, cubeAt(5, 5)}}));
    EXPECT_EQ(named, "gate");
}

TEST(EventZoneProcessorTest, ZoneSetChangesWhileFramesArrive) {
    Processor processor;
    std::atomic<bool> done{false};
    std::atomic<int> records{0};
    processor.connectViolations([&](pellin::EventZoneViolation) { ++records; });
    std::thread feeder([&] {
        for (std::uint64_t t = 1; !done.load() && t < 100000; ++t) {
            // Odd stamps put the trackable inside at x = 5 and even ones outside at x = 50, so a
            // zone that stays held sees a change with each frame.
            processor.slotViolations(frameOf(t, {{1, cubeAt(t % 2 ? 5.0f : 50.0f, 5)}}));
        }
    });
    for (int round = 0; round < 200; ++round) {
        const auto id = static_cast<std::uint8_t>(round % 5);
        processor.addEventZone(squareZone(id));
        processor.getEventZoneMap();
        // A zone is removed three rounds after it was added: round 0 adds zone 0 and round 3
        // removes it, as (3 + 2) % 5 = 0. In the first rounds the zone to remove is not there yet.
        processor.removeEventZone(idOf(static_cast<std::uint8_t>((round + 2) % 5)));
    }
    done = true;
    // The feeder uses the processor and the flag by reference, so it must have ended before they
    // are destroyed.
    feeder.join();
    processor.clearAllEventZones();
    EXPECT_TRUE(processor.getEventZoneMap().empty());
}

TEST(EventZoneProcessorTest, AZoneWithoutFootprintIsLeftOutOfTheSaveAndTheRestLoads) {
    Processor processor;
    // Identifier 1 puts the zone without a footprint first in the saving order, so the other two
    // must be saved correctly after one was skipped.
    processor.addEventZone(std::make_shared<Zone>(std::chrono::milliseconds(5), 2, nullptr, 0.0, 3.0, idOf(1)));
    processor.addEventZone(squareZone(2, "a"));
    processor.addEventZone(squareZone(3, "b"));
    SettingsManager settings;
    ScopedLogCapture capture;
    processor.save(settings);
    EXPECT_EQ(capture.count("has no footprint and is not saved"), 1u);
    settings.pathPush("EventZones");
    EXPECT_EQ(settings.getChildCount("EventZone3d"), 2);
    // Brings the store back to the path at which it was saved; load would otherwise look for its
    // section in the wrong place.
    settings.pathPop();

    Processor back;
    back.load(settings);
    ASSERT_EQ(back.getEventZoneMap().size(), 2u);
    EXPECT_EQ(back.getEventZone(idOf(2))->getName(), "a");
    EXPECT_EQ(back.getEventZone(idOf(3))->getName(), "b");
}

TEST(EventZoneProcessorTest, LoadSkipsEachUnreadableNodeWithOneWarning) {
    Processor processor;
    for (std::uint8_t id = 1; id <= 4; ++id) {
        processor.addEventZone(squareZone(id, "zone" + std::to_string(id)));
    }
    SettingsManager settings;
    processor.save(settings);
    // the first and the third node become unreadable: no identifier, and one that is no identifier
    settings.pathPush("EventZones");
    // Nodes follow identifier order, so index 0 is zone 1 and index 2 is zone 3.
    settings.pathPush("EventZone3d", 0);
    settings.pathPush("Zone3d");
    EXPECT_EQ(settings.deleteChild("id"), 1);
    settings.pathPop();
    settings.pathPop();
    // Node 0 lost its identifier but is still there, so the indices of the later nodes have not
    // shifted.
    settings.pathPush("EventZone3d", 2);
    settings.set<std::string>("Zone3d.id", "not an identifier");
    settings.pathPop();
    settings.pathPop();

    ScopedLogCapture capture;
    Processor back;
    back.load(settings);
    EXPECT_EQ(capture.count("cannot be loaded"), 2u);
    ASSERT_EQ(back.getEventZoneMap().size(), 2u);
    EXPECT_TRUE(back.getEventZone(idOf(2)));
    EXPECT_TRUE(back.getEventZone(idOf(4)));
}

// Adding and removing the same zone on two threads: whichever wins, a zone that is not held
// afterwards produces nothing on the processor's signals.
TEST(EventZoneProcessorTest, AZoneRemovedWhileBeingAddedStaysDisconnected) {
    Processor processor;
    std::atomic<int> records{0};
    processor.connectViolations([&](pellin::EventZoneViolation) { ++records; });
    constexpr int ROUNDS = 20000;
    std::vector<std::shared_ptr<Zone>> zones;
    for (int round = 0; round < ROUNDS; ++round) {
        // All zones share identifier 1, so the removal in a round aims at the very zone being
        // added. Building them beforehand keeps their construction out of the race.
        zones.push_back(squareZone(1));
    }
    // Both counters start below round 0, so neither thread gets past its wait until the other has
    // stored that round's number.
    std::atomic<int> started{-1};
    std::atomic<int> added{-1};
    std::thread adder([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            // Spins until the main thread opens the round, so that the adding and the removing
            // start close together.
            while (started.load() < round) {
            }
            processor.addEventZone(zones[static_cast<std::size_t>(round)]);
            added = round;
        }
    });
    int leaks = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        started = round;
        processor.removeEventZone(idOf(1));
        // The outcome may be judged only once the adding has ended; before that, a zone not found
        // could still be on its way in.
        while (added.load() < round) {
        }
        if (processor.getEventZone(idOf(1))) {
            processor.removeEventZone(idOf(1));
            continue;  // the removal came first: the zone was held and then removed here
        }
        // The zone was added and is no longer held. Feeding it directly goes around the processor,
        // so a rising count means that a connection outlived the removal.
        const int before = records.load();
        zones[static_cast<std::size_t>(round)]->slotViolations(frameOf(1, {{1, cubeAt(5, 5)}}));
        // Counts rounds, not records: one entry into the zone would raise the count by two, for
        // the trackable and for the zone.
        leaks += records.load() != before ? 1 : 0;
    }
    adder.join();
    EXPECT_EQ(leaks, 0);
}

}  // namespace
}  // namespace event_zone_test
}  // namespace varnello
