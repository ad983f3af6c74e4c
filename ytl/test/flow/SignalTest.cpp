#include <ytl/Connection.h>
#include <ytl/Producer.h>
#include <ytl/Signal.h>

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using varnello::ytl::Connection;
using varnello::ytl::Producer;
using varnello::ytl::Signal;

/// Counts how often it was copied; moves carry the count along and mark the source moved-from.
struct Tracked {
    int copies = 0;
    bool movedFrom = false;

    Tracked() = default;
    Tracked(const Tracked& other) : copies(other.copies + 1) {}
    Tracked(Tracked&& other) noexcept : copies(other.copies) { other.movedFrom = true; }
    Tracked& operator=(const Tracked&) = delete;
    Tracked& operator=(Tracked&&) = delete;
};

/// A producer whose output the tests may emit and count.
template <typename... Args>
struct TestProducer : Producer<Args...> {
    using Producer<Args...>::produce;
    using Producer<Args...>::connectionCount;
    using Producer<Args...>::getSignal;
};

TEST(Signal, EmitsToLiveSlotsInConnectionOrder) {
    Signal<int> signal;
    signal(1);  // no slots: nothing happens

    std::vector<std::string> calls;
    for (const char* name : {"A", "B", "C"}) {
        signal.connect([&calls, name](int value) { calls.push_back(name + std::to_string(value)); });
    }
    signal(7);
    EXPECT_EQ(calls, (std::vector<std::string>{"A7", "B7", "C7"}));
}

TEST(Signal, CopiesOnlyForSlotsBeforeTheLastAndMovesIntoTheLast) {
    // slots taking the argument by value: every one but the last receives a copy
    for (int slotCount : {1, 2, 3}) {
        SCOPED_TRACE(slotCount);
        Signal<Tracked> signal;
        std::vector<int> copiesSeen;
        for (int i = 0; i < slotCount; ++i) {
            signal.connect([&copiesSeen](Tracked t) { copiesSeen.push_back(t.copies); });
        }
        Tracked emitted;
        signal(std::move(emitted));

        std::vector<int> expected(slotCount, 1);
        expected.back() = 0;
        EXPECT_EQ(copiesSeen, expected);
        EXPECT_TRUE(emitted.movedFrom);  // NOLINT(bugprone-use-after-move): the moved-from state
    }
}

TEST(Signal, LvalueEmissionCopiesForEverySlotAndReferenceSlotsSeeTheEmittersObject) {
    Signal<const Tracked&> byReference;
    const Tracked* seen = nullptr;
    byReference.connect([&seen](const Tracked& t) { seen = &t; });
    Tracked object;
    byReference(object);
    EXPECT_EQ(seen, &object);

    Signal<Tracked> byValue;
    std::vector<int> copiesSeen;
    byValue.connect([&copiesSeen](Tracked t) { copiesSeen.push_back(t.copies); });
    byValue.connect([&copiesSeen](Tracked t) { copiesSeen.push_back(t.copies); });
    byValue(object);
    EXPECT_EQ(copiesSeen, (std::vector<int>{1, 1}));
    EXPECT_FALSE(object.movedFrom);
}

TEST(Signal, ArgumentsNeedOnlyConvert) {
    Signal<const std::string&, unsigned int> signal;
    std::string text;
    unsigned int number = 0;
    signal.connect([&](const std::string& t, unsigned int n) {
        text = t;
        number = n;
    });
    signal("literal", 42UL);
    EXPECT_EQ(text, "literal");
    EXPECT_EQ(number, 42U);

    Signal<> notification;
    int notified = 0;
    notification.connect([&notified] { ++notified; });
    notification();
    EXPECT_EQ(notified, 1);
}

TEST(Signal, DisconnectedEntriesAreCountedUntilAWalkOrConnectRemovesThem) {
    Signal<> signal;
    std::string calls;
    signal.connect([&calls] { calls += 'A'; });
    Connection b = signal.connect([&calls] { calls += 'B'; });
    Connection c = signal.connect([&calls] { calls += 'C'; });

    b.disconnect();
    EXPECT_EQ(signal.connectionCount(), 3);
    signal();
    EXPECT_EQ(calls, "AC");
    EXPECT_EQ(signal.connectionCount(), 2);

    c.disconnect();
    signal.connect([&calls] { calls += 'D'; });  // removes C on its way, appends D last
    EXPECT_EQ(signal.connectionCount(), 2);
    calls.clear();
    signal();
    EXPECT_EQ(calls, "AD");
}

struct DisconnectDuringEmission {
    int disconnecter;    // index of the slot that disconnects
    int target;          // index of the slot it disconnects
    std::string first;   // calls of the emission in which it disconnects
    std::string second;  // calls of the next emission
};

TEST(Signal, DisconnectionDuringEmission) {
    const std::vector<DisconnectDuringEmission> cases = {
        {0, 1, "ABCD", "ACD"},  // the slot directly after the disconnecter was already taken as live
        {0, 2, "ABD", "ABD"},   // a later slot is not called
        {0, 3, "ABC", "ABC"},   // the last slot too
        {1, 1, "ABCD", "ACD"},  // a slot disconnecting itself finishes its call
        {3, 0, "ABCD", "BCD"},  // an earlier slot misses the next emission only
        {3, 3, "ABCD", "ABC"},  // the last slot disconnecting itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.disconnecter) + " disconnects " + std::to_string(c.target));
        Signal<> signal;
        std::vector<Connection> connections(4);
        std::string calls;
        bool armed = true;
        for (int i = 0; i < 4; ++i) {
            connections[i] = signal.connect([&, i] {
                calls += static_cast<char>('A' + i);
                if (i == c.disconnecter && armed) {
                    connections[c.target].disconnect();
                    armed = false;
                }
            });
        }
        signal();
        EXPECT_EQ(calls, c.first);
        calls.clear();
        signal();
        EXPECT_EQ(calls, c.second);
        EXPECT_EQ(signal.connectionCount(), 3);
    }
}

TEST(Signal, DisconnectOfExpiredOrEmptyConnectionsChangesNothing) {
    Connection empty;
    empty.disconnect();

    Signal<> signal;
    int calls = 0;
    Connection connection = signal.connect([&calls] { ++calls; });
    connection.disconnect();
    connection.disconnect();  // twice is harmless
    signal();
    EXPECT_EQ(calls, 0);

    Connection cleared = signal.connect([&calls] { ++calls; });
    signal.disconnectAll();
    EXPECT_EQ(signal.connectionCount(), 0);
    cleared.disconnect();

    Connection outlived;
    {
        Signal<> shortLived;
        outlived = shortLived.connect([] {});
    }
    outlived.disconnect();

    Connection fromProducer;
    {
        auto producer = std::make_unique<TestProducer<int>>();
        fromProducer = producer->connect([](int) {});
        EXPECT_EQ(producer->connectionCount(), 1);
    }
    fromProducer.disconnect();
}

TEST(Signal, DroppingEveryCopyOfAConnectionLeavesTheSlotConnected) {
    Signal<> signal;
    int calls = 0;
    {
        Connection connection = signal.connect([&calls] { ++calls; });
        Connection copy = connection;
    }
    signal();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(signal.connectionCount(), 1);
}

TEST(Signal, ThrowingSlotEndsTheEmissionOnly) {
    Signal<> signal;
    std::string calls;
    bool fail = true;
    signal.connect([&calls] { calls += 'A'; });
    signal.connect([&] {
        calls += 'B';
        if (fail) {
            fail = false;
            throw std::runtime_error("slot failed");
        }
    });
    signal.connect([&calls] { calls += 'C'; });

    EXPECT_THROW(signal(), std::runtime_error);
    EXPECT_EQ(calls, "AB");
    calls.clear();
    signal();  // every live slot is called again
    EXPECT_EQ(calls, "ABC");

    Signal<int> withEmptySlot;
    withEmptySlot.connect(std::function<void(int)>());
    EXPECT_THROW(withEmptySlot(1), std::bad_function_call);
    EXPECT_EQ(withEmptySlot.connectionCount(), 1);
}

// Slots run on a snapshot of the list and without the signal's lock, so re-entering the signal that
// calls them is served instead of refused.
TEST(Signal, ASlotMayConnectClearAndCountTheSignalThatCallsIt) {
    struct Reentry {
        const char* name;
        std::function<void(Signal<>&, std::string&)> action;
        std::string first;   // calls of the emission in which the first slot re-enters
        bool again;          // whether the first slot re-enters in the next emission too
        std::string second;  // calls of the next emission
        int count;           // connections after the second emission
    };
    const std::vector<Reentry> reentries = {
        {"connect: the new slot is first called by the next emission",
         [](Signal<>& s, std::string& calls) { s.connect([&calls] { calls += 'N'; }); }, "ABC", false, "ABCN", 4},
        {"disconnectAll: the slot after the next one is not called",
         [](Signal<>& s, std::string&) { s.disconnectAll(); }, "AB", false, "", 0},
        {"connectionCount: counts every slot",
         [](Signal<>& s, std::string& calls) { calls += std::to_string(s.connectionCount()); }, "A3BC", true, "A3BC",
         3},
    };
    for (const auto& reentry : reentries) {
        SCOPED_TRACE(reentry.name);
        Signal<> signal;
        std::string calls;
        bool armed = true;
        signal.connect([&] {
            calls += 'A';
            if (armed) {
                armed = false;
                reentry.action(signal, calls);
            }
        });
        signal.connect([&calls] { calls += 'B'; });
        signal.connect([&calls] { calls += 'C'; });
        signal();
        EXPECT_EQ(calls, reentry.first);
        calls.clear();
        armed = reentry.again;
        signal();
        EXPECT_EQ(calls, reentry.second);
        EXPECT_EQ(signal.connectionCount(), reentry.count);
    }
}

TEST(Signal, ASlotEmittingItsOwnSignalNestsAWholeEmission) {
    Signal<int> signal;
    std::string calls;
    signal.connect([&](int depth) {
        calls += "A" + std::to_string(depth);
        if (depth < 2) {
            signal(depth + 1);
        }
    });
    signal.connect([&calls](int depth) { calls += "B" + std::to_string(depth); });
    signal(0);
    EXPECT_EQ(calls, "A0A1A2B2B1B0");
    EXPECT_EQ(signal.connectionCount(), 2);
}

TEST(Signal, ProducerReentranceIsServedAndChainsOfOtherSignalsNest) {
    TestProducer<int> producer;
    Signal<int> next;
    int forwarded = 0;
    next.connect([&forwarded](int value) { forwarded = value; });

    std::vector<int> seen;
    int countSeen = 0;
    producer.connect([&](int value) {
        seen.push_back(value);
        if (value == 4) {
            producer.produce(value + 10);
            producer.connect([&seen](int v) { seen.push_back(-v); });
            countSeen = producer.connectionCount();
        }
        next(value + 1);
    });
    producer.produce(4);
    EXPECT_EQ(seen, (std::vector<int>{4, 14}));
    EXPECT_EQ(countSeen, 2);
    EXPECT_EQ(forwarded, 5);
    producer.produce(7);
    EXPECT_EQ(seen, (std::vector<int>{4, 14, 7, -7}));

    producer.connect([&producer](int) { producer.disconnectAll(); });
    producer.produce(8);
    EXPECT_EQ(producer.connectionCount(), 0);
}

TEST(Signal, ProducerEmitsLikeItsSignalAndClearsOnDestruction) {
    auto producer = std::make_unique<TestProducer<Tracked>>();
    std::vector<int> copiesSeen;
    producer->connect([&copiesSeen](Tracked t) { copiesSeen.push_back(t.copies); });
    producer->connect([&copiesSeen](Tracked t) { copiesSeen.push_back(t.copies); });
    producer->produce(Tracked());
    EXPECT_EQ(copiesSeen, (std::vector<int>{1, 0}));

    producer->getSignal()(Tracked());
    EXPECT_EQ(copiesSeen.size(), 4U);

    producer->disconnectAll();
    EXPECT_EQ(producer->connectionCount(), 0);
}

// Emissions are no longer served one after the other: every emission of every thread reaches the slot
// exactly once while other threads connect and disconnect.
TEST(Signal, ConcurrentEmittersConnectorsAndDisconnectersLoseNoCall) {
    Signal<int> signal;
    std::atomic<int> total{0};
    std::atomic<int> transient{0};
    signal.connect([&](int value) { total += value; });

    constexpr int threads = 4;
    constexpr int emissions = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < emissions; ++i) {
                signal(1);
                Connection c = signal.connect([&transient](int) { ++transient; });
                signal(0);
                c.disconnect();
                (void)signal.connectionCount();
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(total.load(), threads * emissions);
    EXPECT_GE(transient.load(), threads * emissions);  // each transient slot saw at least its own thread's emission
    signal(0);
    EXPECT_EQ(signal.connectionCount(), 1);
}

// The lock is never held while a slot runs: a slot that waits for another thread to connect, count
// and emit the same signal is not a deadlock.
TEST(Signal, AnotherThreadMayUseTheSignalWhileASlotRuns) {
    Signal<int> signal;
    std::atomic<int> inner{0};
    bool served = false;
    signal.connect([&](int depth) {
        if (depth != 0) {
            ++inner;
            return;
        }
        std::thread other([&] {
            signal.connect([](int) {});
            (void)signal.connectionCount();
            signal(1);
        });
        std::promise<void> joined;
        std::future<void> done = joined.get_future();
        std::thread joiner([&] {
            other.join();
            joined.set_value();
        });
        served = varnello::testing::becomesReady(done);
        joiner.join();
    });
    signal(0);
    EXPECT_TRUE(served);
    EXPECT_EQ(inner.load(), 1);
    EXPECT_EQ(signal.connectionCount(), 2);
}

// A slot disconnected from another thread while it runs: disconnect does not wait, the running call
// keeps its callable and captures alive until it returns, and no emission started afterwards calls it.
TEST(Signal, DisconnectFromAnotherThreadWhileTheSlotRunsKeepsItsCapturesUntilTheCallEnds) {
    for (const bool clearAll : {false, true}) {
        SCOPED_TRACE(clearAll ? "disconnectAll" : "disconnect");
        Signal<> signal;
        varnello::testing::Gate inside;
        varnello::testing::Gate disconnected;
        auto captured = std::make_shared<int>(0);
        const std::weak_ptr<int> watch = captured;
        bool capturesAliveAfterDisconnect = false;
        Connection connection = signal.connect([&, captured] {
            ++*captured;
            inside.open();
            disconnected.wait();
            capturesAliveAfterDisconnect = !watch.expired() && *captured == 1;
        });
        captured.reset();

        std::thread emitter([&signal] { signal(); });
        inside.wait();
        if (clearAll) {
            signal.disconnectAll();
        } else {
            connection.disconnect();
        }
        signal();  // an emission that starts after the disconnect does not call the slot
        disconnected.open();
        emitter.join();

        EXPECT_TRUE(capturesAliveAfterDisconnect);
        signal();  // removes the entry if the first walk did not
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(signal.connectionCount(), 0);
    }
}

}  // namespace
