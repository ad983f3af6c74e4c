/*
 * Drives HttpCache with a hand-moved clock, so that lifetimes run out without waiting. Each test
 * makes the clock first, hands its reader to the cache, then steps time between calls. Expiry
 * shows in reads straight away, while sweep is what runs callbacks and takes out expired entries.
 */
#include <http_utils/Cache.h>

#include <gtest/gtest.h>

using namespace varnello::http_utils;
using namespace std::chrono_literals;

namespace {

struct ManualClock {
    std::chrono::system_clock::time_point now{std::chrono::hours(1000)};
    // The returned function captures this, so the ManualClock must stay in place and outlive the
    // cache; declaring it first in each test gives that order.
    CacheClock clock() {
        return [this] { return now; };
    }
};

}  // namespace

TEST(CacheTest, ExpiredEntriesAreInvisibleUntilSweptAndAddReplaces) {
    ManualClock time;
    HttpCache cache(time.clock());
    cache.add("AuthIP", "127.0.0.1", std::string("first"), 1000);
    time.now += 1500ms;
    EXPECT_FALSE(cache.get("AuthIP", "127.0.0.1"));
    cache.add("AuthIP", "127.0.0.1", std::string("second"), 1000);
    ASSERT_TRUE(cache.get("AuthIP", "127.0.0.1"));
    EXPECT_EQ(std::get<std::string>(*cache.get("AuthIP", "127.0.0.1", true)), "second");
    EXPECT_FALSE(cache.get("AuthIP", "127.0.0.1")) << "a read with remove takes the entry out";
    EXPECT_FALSE(cache.get("other", "127.0.0.1"));
}

TEST(CacheTest, InsertKeepsTheFirstCallbackAndSweepsCallOutsideTheLock) {
    ManualClock time;
    HttpCache cache(time.clock());
    int first = 0;
    int second = 0;
    EXPECT_TRUE(cache.insert("Expiration", "All", std::string(), std::nullopt, [&](auto) {
        ++first;
        // The cache's mutex is free while a callback runs.
        cache.add("AuthIP", "x", 1, 10);
        return false;
    }));
    EXPECT_FALSE(cache.insert("Expiration", "All", std::string(), std::nullopt, [&](auto) { return ++second, false; }));
    cache.sweep();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    // The insertions gave no lifetime, so the cache's own default applies; 61 s is past it.
    time.now += 61s;
    cache.sweep();
    EXPECT_EQ(first, 1) << "an expired entry is removed, not called";
    EXPECT_TRUE(cache.insert("Expiration", "All", std::string(), std::nullopt, [](auto) { return false; }));
}

TEST(CacheTest, ExpiryCallbackRunsOnceAtTheSweepAfterExpiryAndARenewalPostponesIt) {
    ManualClock time;
    HttpCache cache(time.clock());
    int expired = 0;
    cache.add("IP_Secured_No_Condition", "a", PellinSecurityToken{}, 900000, [&] { ++expired; });
    time.now += 800s;
    // Renewed at 800 s without a callback: expiry moves from 900 s to 1700 s and the first
    // callback stays. The sweep at 1600 s finds the entry alive, the one at 1701 s finds it
    // expired.
    cache.add("IP_Secured_No_Condition", "a", PellinSecurityToken{}, 900000);
    time.now += 800s;
    cache.sweep();
    EXPECT_EQ(expired, 0);
    time.now += 101s;
    cache.sweep();
    cache.sweep();
    EXPECT_EQ(expired, 1);
    EXPECT_FALSE(cache.remove("IP_Secured_No_Condition", "a"));
}
