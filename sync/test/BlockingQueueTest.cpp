/*
 * Checks the blocking queue without a module around it: what a bound discards, the order of the
 * pops, clearing, deadlines, exit and use by several threads. The bound cases and the kinds of pop
 * are tables run through one shared check, so a new case is a new row. `pop` and `pop_optional`
 * block while the queue is empty, so the single-threaded checks take out no more than they have
 * put in.
 */
#include <sync/BlockingQueue.h>

#include <gtest/gtest.h>

#include <boost/optional.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <queue>
#include <thread>
#include <vector>

namespace {

using varnello::sync::BlockingQueue;

using Fifo = std::queue<int>;
using Priority = std::priority_queue<int>;  // ranks the largest highest

struct BoundCase {
    const char* name;
    std::uint64_t bound;
    std::vector<int> pushes;
    std::vector<unsigned int> overflows;  // counts announced, one per overflowing push
    std::vector<int> popped;              // what the consumer then takes, in order
};

template <typename Container>
void checkBounds(const std::vector<BoundCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockingQueue<Container> queue(c.bound);
        std::vector<unsigned int> overflows;
        queue.connectOverflow([&overflows](unsigned int dropped) { overflows.push_back(dropped); });
        for (int value : c.pushes) {
            queue.push(value);
        }
        EXPECT_EQ(overflows, c.overflows);
        std::vector<int> popped;
        // `popped` also sets the number of pops: one more would wait for an element that does not
        // come.
        for (std::size_t i = 0; i < c.popped.size(); ++i) {
            boost::optional<int> value = queue.pop_optional();
            // Ends the helper before an empty optional is dereferenced; later rows are then
            // skipped.
            ASSERT_TRUE(value);
            popped.push_back(*value);
        }
        EXPECT_EQ(popped, c.popped);
    }
}

TEST(BlockingQueue, FifoBoundDropsTheOldest) {
    checkBounds<Fifo>({
        {"bound 2", 2, {1, 2, 3}, {1}, {2, 3}},
        {"bound 1", 1, {1, 2, 3}, {1, 1}, {3}},
        {"unbounded keeps arrival order", 0, {4, 1, 3, 2}, {}, {4, 1, 3, 2}},
    });
}

TEST(BlockingQueue, PriorityBoundDropsTheHighestRanked) {
    // With bound 2, pushing 4 onto 5 and 3 costs the top element, 5, and leaves 4, 3: the bound
    // discards what the next pop would have returned.
    checkBounds<Priority>({
        {"bound 2", 2, {5, 3, 4}, {1}, {4, 3}},
        {"rank order", 0, {2, 9, 4}, {}, {9, 4, 2}},
    });
}

TEST(BlockingQueue, PopAssignsTheNextElementAndClearDropsEverything) {
    BlockingQueue<Fifo> queue(0);
    queue.push(1);
    const int two = 2;
    queue.push(two);
    int out = 0;
    ASSERT_TRUE(queue.pop(out));
    EXPECT_EQ(out, 1);
    queue.clear();
    queue.push(3);
    ASSERT_TRUE(queue.pop(out));
    EXPECT_EQ(out, 3);
}

TEST(BlockingQueue, PopUntilTakesInOrderAndWaitsUntilTheDeadlineOnlyWhileEmpty) {
    BlockingQueue<Fifo> queue(0);
    int out = 0;
    const auto start = std::chrono::steady_clock::now();
    // `start` is read before the call, so a return at the deadline is at least 30 ms after it.
    EXPECT_FALSE(queue.pop_until(out, start + std::chrono::milliseconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    queue.push(1);
    queue.push(2);
    const auto past = std::chrono::system_clock::now() - std::chrono::seconds(1);
    // An element that is present is returned even though the deadline has passed. The deadline is
    // on the system clock, unlike the one above, so both clocks have to be accepted.
    ASSERT_TRUE(queue.pop_until(out, past));
    EXPECT_EQ(out, 1);
    ASSERT_TRUE(queue.pop_until(out, past));
    EXPECT_EQ(out, 2);
}

TEST(BlockingQueue, NotifyExitReleasesTheElementsLeft) {
    BlockingQueue<std::queue<std::shared_ptr<int>>> queue(0);
    auto element = std::make_shared<int>(1);
    const std::weak_ptr<int> left = element;
    queue.push(std::move(element));
    queue.notify_exit();
    EXPECT_TRUE(left.expired());
}

TEST(BlockingQueue, NotifyExitWakesBlockedConsumersForGood) {
    struct Consumer {
        const char* name;
        std::function<bool(BlockingQueue<Fifo>&)> pop;  // true when an element was returned
    };
    const std::vector<Consumer> consumers = {
        {"pop_optional", [](BlockingQueue<Fifo>& q) { return static_cast<bool>(q.pop_optional()); }},
        {"pop",
         [](BlockingQueue<Fifo>& q) {
             int out = 0;
             return q.pop(out);
         }},
        {"pop_until",
         [](BlockingQueue<Fifo>& q) {
             int out = 0;
             // The deadline is far off, so a prompt return comes from the exit and not from the
             // timeout.
             return q.pop_until(out, std::chrono::steady_clock::now() + std::chrono::seconds(60));
         }},
    };
    for (const auto& consumer : consumers) {
        SCOPED_TRACE(consumer.name);
        BlockingQueue<Fifo> queue(0);
        std::vector<char> results(2, true);  // one byte each: written by different threads
        std::vector<std::thread> waiting;
        for (std::size_t i = 0; i < results.size(); ++i) {
            waiting.emplace_back([&, i] { results[i] = consumer.pop(queue); });
        }
        // May run before or after the threads have begun to wait; in both cases their pops have to
        // fail.
        queue.notify_exit();
        for (auto& thread : waiting) {
            thread.join();
        }
        EXPECT_EQ(results, (std::vector<char>{false, false}));

        queue.push(1);  // accepted, but no pop returns it
        EXPECT_FALSE(consumer.pop(queue));
    }
}

TEST(BlockingQueue, ManyProducersAndConsumersLoseNothing) {
    BlockingQueue<Fifo> queue(0);
    constexpr int producers = 3;
    constexpr int perProducer = 300;
    // Each consumer adds to its own entry and the test reads them after the joins, so no lock is
    // needed.
    std::vector<long> sums(2, 0);
    std::vector<std::thread> consumers;
    for (std::size_t c = 0; c < sums.size(); ++c) {
        consumers.emplace_back([&, c] {
            int value = 0;
            while (queue.pop(value) && value >= 0) {
                sums[c] += value;
            }
        });
    }
    std::vector<std::thread> feeders;
    for (int p = 0; p < producers; ++p) {
        feeders.emplace_back([&queue] {
            for (int i = 1; i <= perProducer; ++i) {
                queue.push(i);
            }
        });
    }
    // The end markers may follow only once the feeders are done; an element behind them could stay
    // in the queue unread.
    for (auto& feeder : feeders) {
        feeder.join();
    }
    for (std::size_t c = 0; c < sums.size(); ++c) {
        queue.push(-1);  // one end marker per consumer, behind every element
    }
    for (auto& consumer : consumers) {
        consumer.join();
    }
    // With 3 producers pushing 1 to 300 each, the total is 3 * 300 * 301 / 2 = 135450.
    EXPECT_EQ(sums[0] + sums[1], producers * perProducer * (perProducer + 1L) / 2);
}

}  // namespace
