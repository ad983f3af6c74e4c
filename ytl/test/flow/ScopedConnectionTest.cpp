/*
 * Checks when handles that own signal connections, held singly, in a list or in a map by key, end
 * them. The tests connect counting slots, emit, then destroy, reassign, move, release or clear the
 * handle and emit again, so a slot that wrongly stayed or vanished shows as a wrong count.
 */
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace {

using varnello::ytl::ScopedConnection;
using varnello::ytl::ScopedConnectionMap;
using varnello::ytl::ScopedConnections;
using varnello::ytl::Signal;

TEST(ScopedConnection, DisconnectsWhenDestroyedOrReassigned) {
    Signal<int> signal;
    int first = 0;
    int second = 0;
    {
        ScopedConnection scoped = signal.connect([&](int value) { first += value; });
        signal(1);
        scoped = signal.connect([&](int value) { second += value; });  // drops the first slot
        signal(10);
    }
    signal(100);  // both gone
    // Emitting 1, 10 and 100 gives the emissions a decimal digit of their own: a first slot still
    // connected for the second one would add 10 here.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 10);
}

TEST(ScopedConnection, MovedHandleKeepsTheSlotAndReleaseLeavesItConnected) {
    Signal<int> signal;
    int calls = 0;
    ScopedConnection outer;
    {
        ScopedConnection inner = signal.connect([&](int) { ++calls; });
        outer = std::move(inner);
    }  // the moved-from handle owns nothing
    signal(0);
    EXPECT_EQ(calls, 1);

    auto plain = outer.release();
    // release gave the connection away, so overwriting outer disconnects nothing and the count
    // still reaches 2.
    outer = ScopedConnection{};
    signal(0);
    EXPECT_EQ(calls, 2);
    plain.disconnect();
    signal(0);
    EXPECT_EQ(calls, 2);
}

TEST(ScopedConnection, OutlivingItsSignalIsHarmless) {
    // Declared outside the block so that the signal is destroyed before the handle.
    ScopedConnection scoped;
    {
        Signal<int> signal;
        scoped = signal.connect([](int) {});
    }
    scoped.disconnect();  // the entry is gone: nothing to do
}

TEST(ScopedConnections, DisconnectEveryHeldSlot) {
    Signal<int> signal;
    int calls = 0;
    // Held by pointer so that reset can destroy the list while the signal lives on.
    auto list = std::make_unique<ScopedConnections>();
    for (int i = 0; i < 3; ++i) {
        *list += signal.connect([&](int) { ++calls; });
    }
    EXPECT_EQ(list->size(), 3u);
    signal(0);
    EXPECT_EQ(calls, 3);
    list.reset();
    signal(0);
    EXPECT_EQ(calls, 3);

    ScopedConnections kept;
    kept.add(signal.connect([&](int) { ++calls; }));
    kept.disconnectAll();
    EXPECT_TRUE(kept.empty());
    signal(0);
    EXPECT_EQ(calls, 3);
}

TEST(ScopedConnection, ASlotMayDropItsOwnConnection) {
    Signal<int> signal;
    int calls = 0;
    // Declared ahead of the assignment because the slot captures it by reference.
    ScopedConnection scoped;
    scoped = signal.connect([&](int) {
        ++calls;
        scoped.disconnect();
    });
    signal(0);
    signal(0);
    EXPECT_EQ(calls, 1);
}

// One signal per key, as a subscriber of a changing set of publishers has; calls counts per key.
struct KeyedPublishers {
    std::map<std::string, Signal<int>> signals;
    std::map<std::string, int> calls;

    varnello::ytl::Connection connect(const std::string& key) {
        // The signal is created on first use, but the calls entry only when the slot runs. The
        // slot keeps this, so the object must stay in place while connected.
        return signals[key].connect([this, key](int value) { calls[key] += value; });
    }
    void emitAll() {
        for (auto& signal : signals) {
            signal.second(1);
        }
    }
};

TEST(ScopedConnectionMap, ReplacingOrDroppingAKeyDisconnectsOnlyItsSlot) {
    KeyedPublishers publishers;
    ScopedConnectionMap<std::string> map;
    map.assign("a", publishers.connect("a"));
    map.assign("b", publishers.connect("b"));
    publishers.emitAll();

    map.assign("a", publishers.connect("a"));  // the first slot of "a" goes, one stays
    EXPECT_TRUE(map.disconnect("b"));
    EXPECT_FALSE(map.disconnect("b"));
    publishers.emitAll();

    // One call from the replaced slot and one from its successor; with both still connected the
    // second round would make it 3.
    EXPECT_EQ(publishers.calls["a"], 2);
    EXPECT_EQ(publishers.calls["b"], 1);
    EXPECT_TRUE(map.contains("a"));
    EXPECT_FALSE(map.contains("b"));
    EXPECT_EQ(map.size(), 1u);
}

TEST(ScopedConnectionMap, DestroyingMovingOrClearingDisconnectsEverySlot) {
    KeyedPublishers publishers;
    ScopedConnectionMap<std::string> kept;
    {
        ScopedConnectionMap<std::string> map;
        map.assign("a", publishers.connect("a"));
        map.assign("b", publishers.connect("b"));
        kept.assign("c", publishers.connect("c"));
        kept = std::move(map);  // "c" goes; "a" and "b" now kept
        // The block's end destroys gone with its slot, and also the moved-from map, which must not
        // take "a" and "b" with it.
        ScopedConnectionMap<std::string> gone;
        gone.assign("d", publishers.connect("d"));
    }
    publishers.emitAll();
    kept.disconnectAll();
    EXPECT_TRUE(kept.empty());
    publishers.emitAll();

    // Comparing the whole map catches a stray call as an extra key, and a slot that survived
    // disconnectAll as a 2.
    EXPECT_EQ(publishers.calls, (std::map<std::string, int>{{"a", 1}, {"b", 1}}));  // "c" and "d" never called
}

}  // namespace
