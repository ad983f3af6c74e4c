#include <ytl/Connection.h>
#include <ytl/Producer.h>
#include <ytl/Signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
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
    signal();  // the lock was released and every live slot is called again
    EXPECT_EQ(calls, "ABC");

    Signal<int> withEmptySlot;
    withEmptySlot.connect(std::function<void(int)>());
    EXPECT_THROW(withEmptySlot(1), std::bad_function_call);
    EXPECT_EQ(withEmptySlot.connectionCount(), 1);
}

TEST(Signal, ReentranceFromASlotIsRefusedWithoutBlocking) {
    struct Reentry {
        const char* name;
        std::function<void(Signal<>&)> action;
    };
    const std::vector<Reentry> reentries = {
        {"emit", [](Signal<>& s) { s(); }},
        {"connect", [](Signal<>& s) { s.connect([] {}); }},
        {"disconnectAll", [](Signal<>& s) { s.disconnectAll(); }},
        {"connectionCount", [](Signal<>& s) { (void)s.connectionCount(); }},
    };
    for (const auto& reentry : reentries) {
        SCOPED_TRACE(reentry.name);
        Signal<> signal;
        std::error_code caught;
        signal.connect([&] {
            try {
                reentry.action(signal);
            } catch (const std::system_error& e) {
                caught = e.code();
            }
        });
        signal();
        EXPECT_EQ(caught, std::errc::resource_deadlock_would_occur);
        EXPECT_EQ(signal.connectionCount(), 1);  // the signal is intact and unlocked
    }
}

TEST(Signal, UncaughtReentranceErrorEndsTheOuterEmission) {
    Signal<> signal;
    int later = 0;
    signal.connect([&signal] { signal(); });
    signal.connect([&later] { ++later; });
    try {
        signal();
        FAIL() << "the re-entering emission must fail";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::resource_deadlock_would_occur);
    }
    EXPECT_EQ(later, 0);
}

TEST(Signal, ProducerReentranceIsRefusedAndChainsOfOtherSignalsNest) {
    TestProducer<int> producer;
    std::vector<std::error_code> caught;
    auto attempt = [&caught](const std::function<void()>& action) {
        try {
            action();
        } catch (const std::system_error& e) {
            caught.push_back(e.code());
        }
    };

    Signal<int> next;
    int forwarded = 0;
    next.connect([&forwarded](int value) { forwarded = value; });

    producer.connect([&](int value) {
        attempt([&] { producer.produce(value); });
        attempt([&] { producer.connect([](int) {}); });
        attempt([&] { producer.disconnectAll(); });
        attempt([&] { (void)producer.connectionCount(); });
        next(value + 1);  // another signal in the chain is fine
    });
    producer.produce(4);

    const std::error_code deadlock = std::make_error_code(std::errc::resource_deadlock_would_occur);
    EXPECT_EQ(caught, std::vector<std::error_code>(4, deadlock));
    EXPECT_EQ(forwarded, 5);
    EXPECT_EQ(producer.connectionCount(), 1);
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

TEST(Signal, ConcurrentEmittersAndConnectorsAreSerialised) {
    Signal<int> signal;
    std::atomic<int> total{0};
    int unguarded = 0;  // only touched under the signal's lock
    signal.connect([&](int value) {
        total += value;
        ++unguarded;
    });

    constexpr int threads = 4;
    constexpr int emissions = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < emissions; ++i) {
                signal(1);
                signal.connect([](int) {}).disconnect();
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(total.load(), threads * emissions);
    EXPECT_EQ(unguarded, threads * emissions);
}

}  // namespace
