#pragma once

// Test support: one UDP HD client run on a thread of its own, recording the packet times and
// health records it delivers, with bounded waits (10 s) for them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <udp_hd/UdpHDLidarClient.h>
#include <udp_hd/UdpHdFormat.h>

namespace udp_hd_test {

using varnello::client::IO_Sensor_Client_Params;
using varnello::client::Packet;
using varnello::client::SensorState;
using varnello::client::UdpHDLidarClient;

/// A client of the sensor at host on loopback, ports 2368 and 2369.
inline IO_Sensor_Client_Params clientParams(std::int64_t connectTimeout = 10000,
                                            const std::string& host = "127.0.0.1") {
    IO_Sensor_Client_Params params;
    params.host = host;
    params.name = "hd";
    params.port = 2368;
    params.queueLimit = 100;
    params.connectTimeout = connectTimeout;
    return params;
}

/// One client run on a thread of its own, with bounded waits for what it delivers.
class ClientRun {
public:
    /// held: the run opens its sockets, then waits (at most 10 s) for release before it reads any.
    /// properties: set on the client before it runs.
    explicit ClientRun(IO_Sensor_Client_Params params = clientParams(), UdpHDLidarClient::Now now = {},
                       bool held = false, const std::map<std::string, std::string>& properties = {})
        : client(params, std::move(now)), holding(held) {
        for (const auto& [key, value] : properties) {
            client.properties()[key] = value;
        }
        client.sessionStartHook = [this](boost::asio::io_context&) {
            std::unique_lock<std::mutex> lock(mutex);
            ready = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [this] { return !holding; });
            return true;
        };
        packets = client.connect([this](const Packet& packet) {
            std::lock_guard<std::mutex> lock(mutex);
            times.push_back(varnello::client::udp_hd::PacketTime()(packet->data()));
            changed.notify_all();
        });
        health = client.connectSensorHealthUpdate([this](SensorState state) {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(state);
            changed.notify_all();
        });
        thread = std::thread([this] {
            try {
                client.run();
            } catch (const std::exception& error) {
                std::lock_guard<std::mutex> lock(mutex);
                failure = error.what();
            }
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
            changed.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [this] { return ready || ended; }));
    }
    ~ClientRun() { finish(); }

    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        changed.notify_all();
    }

    /// False when the run ended first.
    bool waitForPackets(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return times.size() >= count || ended; });
        return times.size() >= count;
    }
    bool waitForHealth() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return !states.empty(); });
    }
    bool waitForEnd() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return ended; });
    }
    void finish() {
        release();
        client.stop();
        if (thread.joinable()) {
            thread.join();
        }
    }

    UdpHDLidarClient client;
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool ready = false;
    bool ended = false;
    std::string failure;
    std::vector<std::int64_t> times;
    std::vector<SensorState> states;
    varnello::ytl::Connection packets;
    varnello::ytl::Connection health;
    std::thread thread;
};

}  // namespace udp_hd_test
