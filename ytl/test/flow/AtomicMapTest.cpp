/*
 * Exercises a map that does its own locking, first from one thread and then from several at once.
 * Lookups hand out copies, so a result stays usable after its key is erased. Calls that throw,
 * whether from a missing key or from a visitor, must leave the lock released, which the calls
 * after them prove by not blocking.
 */
#include <ytl/atomic_map.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using varnello::ytl::atomic_map;

TEST(AtomicMap, InsertOverwritesEraseCountsAndLookupsCopy) {
    atomic_map<unsigned long long, std::string> map;
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(map.find(1));
    EXPECT_THROW((void)map.at(1), std::out_of_range);
    EXPECT_EQ(map.value_or(1, "none"), "none");

    map.insert(1, "one");
    map.insert(2, "two");
    map.insert(1, "uno");
    // Inserting key 1 again replaced its value, so three inserts leave two entries.
    EXPECT_EQ(map.size(), 2U);
    EXPECT_EQ(map.at(1), "uno");
    EXPECT_EQ(map.value_or(1, "none"), "uno");
    EXPECT_TRUE(map.find(2));

    EXPECT_EQ(map.erase(3), 0U);
    EXPECT_EQ(map.erase(2), 1U);
    EXPECT_FALSE(map.find(2));
    EXPECT_THROW((void)map.at(2), std::out_of_range);
    map.insert(2, "back");  // the failed lookup left the lock released and the map unchanged
    EXPECT_EQ(map.at(2), "back");
}

TEST(AtomicMap, ValuesOutliveTheirErasedKeys) {
    atomic_map<unsigned long long, std::shared_ptr<int>> map;
    map.insert(7, std::make_shared<int>(42));
    std::shared_ptr<int> value = map.at(7);
    map.erase(7);
    EXPECT_EQ(*value, 42);
}

TEST(AtomicMap, ForEachWalksInKeyOrderAndMayChangeValues) {
    atomic_map<int, int> map;
    for (int key : {3, 1, 2}) {
        map.insert(key, key * 10);
    }
    std::vector<int> keys;
    map.for_each([&keys](std::pair<const int, int>& entry) {
        keys.push_back(entry.first);
        entry.second += 1;
    });
    EXPECT_EQ(keys, (std::vector<int>{1, 2, 3}));
    // 2 x 10 from the insert plus 1 from the walk.
    EXPECT_EQ(map.at(2), 21);

    EXPECT_THROW(map.for_each([](std::pair<const int, int>& entry) {
        if (entry.first == 2) {
            throw std::runtime_error("stop");
        }
        entry.second = 0;
    }),
                 std::runtime_error);
    // Changes made before the exception stay: entry 1 was already set to 0, and nothing is rolled
    // back.
    EXPECT_EQ(map.at(1), 0);
    EXPECT_EQ(map.at(3), 31);   // the walk stopped at 2
    EXPECT_EQ(map.size(), 3U);  // and released the lock

    EXPECT_THROW(map.for_each(nullptr), std::bad_function_call);
    atomic_map<int, int> empty;
    // An empty function throws only when called, and an empty map never calls it.
    empty.for_each(nullptr);
}

TEST(AtomicMap, ConcurrentWritersAndReaders) {
    atomic_map<int, int> map;
    constexpr int perThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&map, t] {
            for (int i = 0; i < perThread; ++i) {
                // The key ranges 0-199, 200-399 and 400-599 do not overlap, so 600 entries must
                // remain. The lookups of 0-199 run while the first thread is still inserting those
                // keys.
                map.insert(t * perThread + i, i);
                (void)map.find(i);
                (void)map.size();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(map.size(), 3U * perThread);
}

}  // namespace
