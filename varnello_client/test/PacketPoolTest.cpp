/*
 * Checks a pool that turns byte buffers into shared packets and gets the storage back when the
 * last holder lets go. A buffer goes round from take, through wrap, to the packet's release, after
 * which take can hand it out again, emptied. The tests cover the limits on what is kept, packets
 * that live longer than the pool, and releases on several threads at once.
 */
#include <varnello_client/PacketPool.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using varnello::client::Packet;
using varnello::client::PacketPool;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

}  // namespace

TEST(PacketPoolTest, APacketCarriesItsBytesAndItsStorageServesTheNextOne) {
    PacketPool pool(4, 1 << 20);
    Packet packet = pool.wrap(filled(1000, 7));
    ASSERT_EQ(packet->size(), 1000U);
    EXPECT_EQ((*packet)[999], 7);
    const std::uint8_t* storage = packet->data();
    Packet copy = packet;
    packet.reset();
    EXPECT_EQ(pool.spareCount(), 0U) << "a holder remains";
    copy.reset();
    EXPECT_EQ(pool.spareCount(), 1U);
    Bytes next = pool.take();
    EXPECT_TRUE(next.empty());
    EXPECT_GE(next.capacity(), 1000U);
    EXPECT_EQ(next.data(), storage);
    EXPECT_TRUE(pool.take().empty()) << "nothing more kept";
}

TEST(PacketPoolTest, WhatIsKeptIsBoundedByCountAndBytes) {
    struct Case {
        const char* name;
        std::size_t keepCount;
        std::size_t keepBytes;
        std::vector<std::size_t> sizes;  // the packets, released in this order
        std::size_t kept;
    };
    // With a limit of 250 bytes, two buffers of 100 fit and the third would make 300, so it is
    // freed. A buffer of 300 is too large on its own, but refusing it must not stop the following
    // 100 from being kept.
    const std::vector<Case> cases = {
        {"count", 2, 1 << 20, {100, 100, 100}, 2},
        {"bytes", 8, 250, {100, 100, 100}, 2},
        {"one larger than all bytes", 8, 250, {300, 100}, 1},
        {"an empty buffer keeps nothing", 8, 250, {0}, 0},
    };
    for (const Case& c : cases) {
        PacketPool pool(c.keepCount, c.keepBytes);
        std::vector<Packet> packets;
        for (std::size_t size : c.sizes) {
            packets.push_back(pool.wrap(filled(size, 1)));
        }
        packets.clear();
        EXPECT_EQ(pool.spareCount(), c.kept) << c.name;
    }
}

TEST(PacketPoolTest, PacketsMayOutliveThePool) {
    // Declared outside the inner block so that it is still held when the pool is destroyed.
    Packet packet;
    {
        PacketPool pool(2, 1 << 20);
        packet = pool.wrap(filled(64, 3));
        Packet released = pool.wrap(filled(64, 4));  // returned to the pool, freed with it
    }
    EXPECT_EQ((*packet)[63], 3);
    packet.reset();  // its buffer and control block are freed now (the sanitized run checks)
}

// Packets made on one thread and released on four others while the maker takes buffers back:
// contents stay whole and the pool stays within its bounds.
TEST(PacketPoolTest, PacketsReleasedOnOtherThreads) {
    PacketPool pool(8, 1 << 20);
    constexpr int PER_THREAD = 2000;
    std::vector<std::vector<Packet>> handed(4);
    for (int i = 0; i < 4 * PER_THREAD; ++i) {
        Bytes buffer = pool.take();
        // The value wraps at 256, which does no harm: the releasers only compare a packet's first
        // byte with its last.
        buffer.assign(256, static_cast<std::uint8_t>(i));
        handed[static_cast<std::size_t>(i % 4)].push_back(pool.wrap(std::move(buffer)));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> releasers;
    for (std::size_t t = 0; t < handed.size(); ++t) {
        // The index is captured by value because the loop changes it while the threads run. Each
        // thread touches only its own list, so the lists need no lock.
        releasers.emplace_back([&, t] {
            for (Packet& packet : handed[t]) {
                if (packet->size() != 256 || packet->front() != packet->back()) {
                    ++wrong;
                }
                packet.reset();
            }
        });
    }
    // Runs while the releasers return buffers. The other length and fill would show up as a wrong
    // packet if the pool handed out storage that a packet still uses.
    for (int i = 0; i < PER_THREAD; ++i) {
        Bytes buffer = pool.take();
        buffer.assign(128, 9);
        const Packet packet = pool.wrap(std::move(buffer));
        if ((*packet)[127] != 9) {
            ++wrong;
        }
    }
    for (std::thread& releaser : releasers) {
        releaser.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // The spares are counted after the joins, when all packets have been released.
    EXPECT_LE(pool.spareCount(), 8U);
}
