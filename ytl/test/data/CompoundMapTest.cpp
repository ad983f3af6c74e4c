/*
 * Tests ytl::CompoundMap, a table that stores one map per component type and presents them as rows
 * under a common key. The rule behind most checks is that all component maps hold the same keys,
 * whether rows are inserted, erased, moved away or matched to a new key list. For that reason the
 * tests look at the size of single component maps as well as at whole rows. Address comparisons
 * show where stored values must stay in place, and the last tests cover use from several threads
 * and the order in which mutexes are locked.
 */
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <ytl/Compound.h>
#include <ytl/CompoundMap.h>
#include <ytl/Meta.h>
#include <ytl/PointTypes.h>

namespace {

using namespace varnello;
using ytl::Compound;
using Key = std::uint64_t;
using Name = ytl::SensorID;
using Stamp = ytl::TimeStamp;
using Camera = ytl::CameraID;
using Table = ytl::CompoundMap<Key, Stamp, Name, Camera>;
using Row = Compound<Stamp, Name, Camera>;

Row row(std::uint64_t stamp, const std::string& name, const std::string& camera) {
    return Row(Stamp(stamp), Name(name), Camera(camera));
}

// Every value follows from its key, so key 2 holds stamp 20, "n2" and "c2". Keys are inserted in
// the order given, which lets a test pass them unsorted.
Table tableOf(const std::vector<Key>& keys) {
    Table table;
    for (Key key : keys) {
        table.insert(key, row(key * 10, "n" + std::to_string(key), "c" + std::to_string(key)));
    }
    return table;
}

// The number of entries of one component map of a table.
template <class U, class Map>
std::size_t componentSize(Map& table) {
    // The cast yields a view of the table's own map for U, not a copy of it. Asking one component
    // by itself reveals a row that is missing from, or left behind in, just that map.
    return static_cast<ytl::CompoundMapImpl<typename Map::key_type, U>>(table).map().size();
}

std::vector<Key> keysOf(const Table& table) {
    std::vector<Key> keys;
    for (const auto& entry : table) {
        keys.push_back(entry.first);
    }
    return keys;
}

TEST(CompoundMap, InsertKeepsTheFirstValuesOfAKey) {
    Table table;
    EXPECT_TRUE(table.empty());
    const auto first = table.insert(4, row(1, "a", "x"));
    EXPECT_TRUE(first.second);
    EXPECT_EQ(table.size(), 1U);
    EXPECT_EQ(first.first->first, 4U);

    // A wider row is accepted: only the table's types are stored.
    const auto again = table.insert(
        4, Compound<ytl::Sequence, Stamp, Name, Camera>(ytl::Sequence(9), Stamp(2), Name("b"), Camera("y")));
    EXPECT_FALSE(again.second);
    EXPECT_EQ(table.size(), 1U);
    // The second insert was refused as a whole: the stamp stays 1 rather than 2, and the returned
    // iterator points to the existing row.
    EXPECT_EQ(static_cast<const Stamp&>(again.first->second), 1U);
    const auto stored = table.at(4);
    EXPECT_EQ(static_cast<const Name&>(stored), "a");
    EXPECT_EQ(static_cast<const Camera&>(stored), "x");
}

TEST(CompoundMap, FindAtAndErase) {
    Table table = tableOf({1, 2});
    EXPECT_TRUE(table.find(3) == table.cend());
    EXPECT_TRUE(table.find(3) == table.end());
    ASSERT_TRUE(table.find(2) != table.cend());
    EXPECT_EQ(static_cast<const Name&>(table.find(2)->second), "n2");

    try {
        table.at(3);
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "CompoundMap::at(KEY)\n");
    }

    // The row returned by at() refers to the stored components, so assigning through it changes
    // the table.
    static_cast<Name&>(table.at(1)) = Name("renamed");
    EXPECT_EQ(static_cast<const Name&>(table.at(1)), "renamed");
    EXPECT_TRUE(table.assign(1, Camera("cam")));
    // Assigning a component needs an existing row and adds none: the table has just one row left
    // after key 1 is erased below.
    EXPECT_FALSE(table.assign(7, Camera("cam")));
    EXPECT_EQ(static_cast<const Camera&>(table.at(1)), "cam");

    EXPECT_TRUE(table.erase(1));
    EXPECT_FALSE(table.erase(1));
    EXPECT_EQ(table.size(), 1U);
    EXPECT_THROW(table.at(1), std::out_of_range);
    // The row must be gone from the component maps too, not only from the table's own count.
    EXPECT_EQ(componentSize<Camera>(table), 1U);
}

TEST(CompoundMap, IteratesRowsInKeyOrder) {
    Table table = tableOf({5, 1, 3});
    EXPECT_EQ(keysOf(table), (std::vector<Key>{1, 3, 5}));
    for (auto it = table.begin(); it != table.end(); ++it) {
        const Key key = it->first;
        EXPECT_EQ(static_cast<const Stamp&>(it->second), key * 10);
        EXPECT_EQ(static_cast<const Name&>(it->second), "n" + std::to_string(key));
        EXPECT_EQ(static_cast<const Camera&>(it->second), "c" + std::to_string(key));
        // Writing through the iterator changes the stored row, so the stamp of key 5 goes from 50
        // to 5.
        static_cast<Stamp&>(it->second) = Stamp(key);
    }
    EXPECT_EQ(static_cast<const Stamp&>(table.at(5)), 5U);
}

TEST(CompoundMap, CopiesAreIndependent) {
    const Table source = tableOf({1, 2});
    Table copy(source);
    // Changes to the copy, both a new row and an altered name, must not show in the source.
    copy.insert(3, row(3, "c", "c"));
    static_cast<Name&>(copy.at(1)) = Name("changed");
    EXPECT_EQ(keysOf(source), (std::vector<Key>{1, 2}));
    EXPECT_EQ(static_cast<const Name&>(source.at(1)), "n1");

    Table assigned;
    assigned = source;
    EXPECT_EQ(keysOf(assigned), (std::vector<Key>{1, 2}));
    EXPECT_EQ(keysOf(source), (std::vector<Key>{1, 2}));
}

TEST(CompoundMap, NarrowingByCopyOrMove) {
    using Cameras = ytl::CompoundMap<Key, Camera>;
    Table wide = tableOf({1, 2, 3});

    const Cameras copied(wide);
    EXPECT_EQ(copied.size(), 3U);
    EXPECT_EQ(keysOf(wide), (std::vector<Key>{1, 2, 3}));

    // Only the camera map can move into the narrower table. The stamp and name maps must be
    // cleared as well, or the source would hold rows with some components missing.
    const Cameras moved(std::move(wide));
    EXPECT_EQ(moved.size(), 3U);
    EXPECT_EQ(static_cast<const Camera&>(moved.at(2)), "c2");
    // The source is left consistently empty, not with some components only.
    EXPECT_TRUE(wide.empty());  // NOLINT(bugprone-use-after-move): the moved-from state
    EXPECT_TRUE(wide.begin() == wide.end());
    EXPECT_EQ(componentSize<Stamp>(wide), 0U);
    EXPECT_EQ(componentSize<Name>(wide), 0U);
    EXPECT_EQ(componentSize<Camera>(wide), 0U);
    wide.insert(8, row(8, "again", "usable"));
    EXPECT_EQ(keysOf(wide), (std::vector<Key>{8}));

    // A wider table built from a narrower one starts its extra components empty.
    ytl::CompoundMap<Key, Stamp, Camera> widened{Cameras(moved)};
    EXPECT_EQ(componentSize<Camera>(widened), 3U);
    EXPECT_EQ(componentSize<Stamp>(widened), 0U);
}

TEST(CompoundMap, MovesTakeTheMapsOver) {
    Table source = tableOf({1, 2});
    // Address of a stored name; it survives only if a move hands the map over instead of copying
    // its elements.
    const Name* stored = &static_cast<const Name&>(source.at(1));
    Table moved(std::move(source));
    EXPECT_EQ(&static_cast<const Name&>(moved.at(1)), stored);
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): the moved-from state

    Table assigned = tableOf({9});
    assigned = std::move(moved);
    EXPECT_EQ(&static_cast<const Name&>(assigned.at(1)), stored);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move): the moved-from state

    // Inside a meta, the table keeps its time and sensor.
    using Map = ytl::Meta<Compound<Stamp, Name>, Table>;
    // The meta has a stamp and a name of its own, apart from those in the rows: casting it to
    // Stamp gives 7, while the row for key 4 holds 40.
    Map map(Compound<Stamp, Name>(Stamp(7), Name("lidar")), tableOf({4}));
    const Map copy = map;
    EXPECT_EQ(static_cast<const Stamp&>(copy), 7U);
    EXPECT_EQ(keysOf(copy), (std::vector<Key>{4}));
}

TEST(CompoundMap, BuiltFromARangeOfPairs) {
    const std::vector<std::pair<Key, Row>> rows = {
        {2, row(2, "two", "")}, {1, row(1, "one", "")}, {2, row(3, "again", "")}};
    // Key 2 occurs twice in the range; as with insert, the first row wins and "again" is dropped.
    const Table table(rows.begin(), rows.end());
    EXPECT_EQ(keysOf(table), (std::vector<Key>{1, 2}));
    EXPECT_EQ(static_cast<const Name&>(table.at(2)), "two");

    const std::map<Key, Camera> cameras = {{5, Camera("five")}};
    const ytl::CompoundMap<Key, Camera> single(cameras.begin(), cameras.end());
    EXPECT_EQ(static_cast<const Camera&>(single.at(5)), "five");
}

TEST(CompoundMap, DecoratingAddsAComputedComponent) {
    using Names = ytl::CompoundMap<Key, Name>;
    Names names;
    names.insert(2, Name("bb"));
    names.insert(1, Name("a"));
    const std::function<Stamp(const Name&)> length = [](const Name& name) { return Stamp(name.size()); };
    // Takes over the names and fills the new stamp component by calling the function on each name,
    // so "bb" gets stamp 2.
    const ytl::CompoundMap<Key, Stamp, Name> decorated(std::move(names), length);
    EXPECT_EQ(static_cast<const Stamp&>(decorated.at(2)), 2U);
    EXPECT_EQ(static_cast<const Name&>(decorated.at(1)), "a");
    EXPECT_TRUE(names.empty());  // NOLINT(bugprone-use-after-move): the moved-from state
}

// Both the starting keys and the keys to match. The wanted keys must be ascending and without
// duplicates, because they are compared directly with the table's keys in iteration order.
struct MatchCase {
    const char* name;
    std::vector<Key> before;
    std::vector<Key> wanted;
};

// Going from {1, 3, 5, 7} to {2, 3, 5, 8} removes 1 and 7, adds 2 and 8 with default values, and
// leaves 3 and 5 untouched at their old addresses.
TEST(CompoundMap, MatchingKeysKeepsTheRowsThatStayInPlace) {
    const std::vector<MatchCase> cases = {
        {"same keys", {1, 3, 5}, {1, 3, 5}},
        {"rows leave at both ends and between", {1, 2, 3, 4, 5}, {2, 4}},
        {"rows arrive at both ends and between", {3, 5}, {1, 3, 4, 5, 9}},
        {"rows leave and arrive", {1, 3, 5, 7}, {2, 3, 5, 8}},
        {"into an empty table", {}, {4, 6}},
        {"to no rows", {1, 2}, {}},
        {"no key in common", {1, 2}, {3, 4}},
    };
    for (const MatchCase& c : cases) {
        Table table = tableOf(c.before);
        // Where each name lived before matching; a key absent from here must belong to a new row.
        std::map<Key, const Name*> storage;
        for (const auto& entry : table) {
            storage[entry.first] = &static_cast<const Name&>(entry.second);
        }
        table.matchKeys(c.wanted.begin(), c.wanted.end());
        EXPECT_EQ(keysOf(table), c.wanted) << c.name;
        EXPECT_EQ(componentSize<Stamp>(table), c.wanted.size()) << c.name;
        EXPECT_EQ(componentSize<Name>(table), c.wanted.size()) << c.name;
        EXPECT_EQ(componentSize<Camera>(table), c.wanted.size()) << c.name;
        for (const auto& entry : table) {
            const auto kept = storage.find(entry.first);
            const Name& name = static_cast<const Name&>(entry.second);
            if (kept == storage.end()) {
                EXPECT_EQ(static_cast<const Stamp&>(entry.second), Stamp()) << c.name << ", new " << entry.first;
                EXPECT_EQ(name, Name()) << c.name << ", new " << entry.first;
                EXPECT_EQ(static_cast<const Camera&>(entry.second), Camera()) << c.name << ", new " << entry.first;
            } else {
                // Equal values would not be enough: the same address shows that the row was kept
                // and not erased and inserted again.
                EXPECT_EQ(&name, kept->second) << c.name << ": row " << entry.first << " was rebuilt";
                EXPECT_EQ(name, "n" + std::to_string(entry.first)) << c.name;
                EXPECT_EQ(static_cast<const Stamp&>(entry.second), entry.first * 10) << c.name;
                EXPECT_EQ(static_cast<const Camera&>(entry.second), "c" + std::to_string(entry.first)) << c.name;
            }
        }
    }
}

TEST(CompoundMap, ConcurrentInsertsAndErasesKeepComponentsAligned) {
    Table table;
    constexpr Key perThread = 500;
    std::vector<std::thread> workers;
    for (Key t = 0; t < 4; ++t) {
        workers.emplace_back([&table, t] {
            for (Key i = 0; i < perThread; ++i) {
                // Each thread works on its own 500 keys, so the outcome does not depend on timing
                // although all of them change the same maps.
                const Key key = t * perThread + i;
                table.insert(key, row(key, "n", "c"));
                if (i % 2 == 1) {
                    // Erasing every second key leaves 250 rows per thread, 1000 in total. Since
                    // perThread is even, an odd i means an odd key, so only even keys may remain.
                    table.erase(key);
                }
            }
        });
    }
    for (auto& worker : workers) {
        // The table is read only after every worker has finished.
        worker.join();
    }
    EXPECT_EQ(table.size(), 4 * perThread / 2);
    EXPECT_EQ(componentSize<Camera>(table), table.size());
    for (const auto& entry : table) {
        EXPECT_EQ(entry.first % 2, 0U);
        EXPECT_EQ(static_cast<const Stamp&>(entry.second), entry.first);
    }
}

// Two tables that live one after the other in one stack slot share their mutexes' addresses. The
// first nests another lock around its own, the second its own around that lock: opposite orders,
// but of objects that never met. A ThreadSanitizer build reports them as a lock-order inversion
// unless the first table's end reached the sanitizer; every build checks that both tables work.
TEST(CompoundMap, ASuccessorInTheSameSlotStartsWithFreshMutexes) {
    // Raw storage with the table's size and alignment, so that both tables are certain to have the
    // same address.
    alignas(Table) unsigned char slot[sizeof(Table)];
    std::mutex outer;
    {
        Table* first = new (slot) Table;
        {
            std::lock_guard<std::mutex> lock(outer);
            first->insert(1, row(10, "a", "b"));  // outer, then the table's column mutexes
        }
        EXPECT_EQ(first->size(), 1U);
        // Objects made by placement new are not destroyed automatically, and the slot must be free
        // before the second table is built in it.
        first->~Table();
    }
    Table* second = new (slot) Table;
    {
        // A view of the second table's stamp map: what is added through it appears in the table.
        ytl::CompoundMapImpl<Key, Stamp> column = *second;
        std::lock_guard<std::mutex> own(column.mutex());
        std::lock_guard<std::mutex> lock(outer);  // a column mutex, then outer
        // Adds to the stamp map alone, with its mutex held by the caller, so only that component
        // is counted afterwards.
        column.map().emplace(2, Stamp(20));
    }
    EXPECT_EQ(componentSize<Stamp>(*second), 1U);
    second->~Table();
}

}  // namespace
