#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <varnello/io/header.pb.h>
#include <varnello/io/raw_data_packet.pb.h>

#include <data_recorder/LogFileReader.h>
#include <data_recorder/LogFileWriter.h>

#include "TempFolder.h"

namespace recording_test {

constexpr std::uint64_t MS = 1'000'000;
constexpr std::uint64_t SECOND = 1000 * MS;
// A plausible wall-clock origin for synthetic stamps (whole microseconds).
constexpr std::uint64_t T0 = 1'700'000'000ULL * SECOND;

struct Packet {
    std::uint64_t time;  // nanoseconds
    std::string bytes;
};

inline std::pair<std::uint64_t, std::vector<char>> asPair(const Packet& packet) {
    return {packet.time, std::vector<char>(packet.bytes.begin(), packet.bytes.end())};
}

/// Records the packets into `folder/source.yNN` files; `rollovers` maps a packet's position to the
/// file number that begins with it (position 0 always begins file 0). Returns the files written.
inline std::vector<std::wstring> record(const TempFolder& folder, const std::wstring& source,
                                        varnello::data_recorder::ECompressionType compression,
                                        const std::vector<Packet>& packets, std::map<std::size_t, int> rollovers = {}) {
    {
        varnello::data_recorder::LogFileWriter writer(folder.path().wstring(), source, compression, -1,
                                                      varnello::data_recorder::UNSPECIFIED_SENSOR, true);
        writer.setMaxQueueSize(1'000'000);  // a fixture keeps every packet, however fast it logs
        rollovers.emplace(0, 0);
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const auto rollover = rollovers.find(i);
            if (rollover != rollovers.end()) {
                writer.setNextRollover(rollover->second, packets[i].time);
            }
            writer.log(asPair(packets[i]));
        }
    }
    // the writer's thread has ended: its files are complete
    std::vector<std::pair<int, std::wstring>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const std::wstring name = entry.path().filename().wstring();
        if (name.rfind(source + L".y", 0) == 0) {
            files.emplace_back(std::stoi(name.substr(source.size() + 2)), entry.path().wstring());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::wstring> paths;
    for (const auto& file : files) {
        paths.push_back(file.second);
    }
    return paths;
}

/// Where a recording's records begin: after the magic, the header length and the header.
inline std::uint64_t headerEnd(const std::wstring& file) {
    const std::vector<std::uint8_t> bytes = readBytes(file);
    google::protobuf::io::CodedInputStream in(bytes.data(), static_cast<int>(bytes.size()));
    std::uint32_t magic = 0;
    std::uint32_t length = 0;
    in.ReadVarint32(&magic);
    in.ReadVarint32(&length);
    return static_cast<std::uint64_t>(in.CurrentPosition()) + length;
}

/// Every packet left in the reader as (time, bytes).
inline std::vector<Packet> readAll(varnello::data_recorder::LogFileReader& reader) {
    std::vector<Packet> packets;
    while (auto packet = reader.pop()) {
        packets.push_back({packet->timestamp(), packet->data()});
    }
    return packets;
}

inline bool operator==(const Packet& a, const Packet& b) { return a.time == b.time && a.bytes == b.bytes; }

/// Counts events from any thread; waits are bounded so that a missing event fails the test.
class EventCounter {
public:
    void add() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        condition_.notify_all();
    }
    bool waitFor(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return condition_.wait_for(lock, timeout, [&] { return count_ >= count; });
    }
    int count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    int count_ = 0;
};

/// `count` packets of `size` bytes, `step` apart from `start`, each with distinct contents.
inline std::vector<Packet> packetRun(std::size_t count, std::uint64_t start = T0, std::uint64_t step = 10 * MS,
                                     std::size_t size = 8) {
    std::vector<Packet> packets;
    for (std::size_t i = 0; i < count; ++i) {
        std::string bytes(size, static_cast<char>('a' + i % 26));
        bytes[0] = static_cast<char>(i);
        packets.push_back({start + i * step, bytes});
    }
    return packets;
}

}  // namespace recording_test
