#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <data_recorder/RawDataPlayer.h>

#include "RecordingFixture.h"

namespace recording_test {

/// What reached the per-source signals: source, time stamp and first byte, in order.
struct Emitted {
    std::wstring source;
    std::uint64_t time;
    char first;
};

/// Collects the emitted packets of the given sources and counts completions and loops.
class PlayerProbe {
public:
    PlayerProbe(varnello::data_recorder::RawDataPlayer& player, const std::vector<std::wstring>& sources) {
        for (const std::wstring& source : sources) {
            player.timedSourceSignals[source].connect(
                [this, source](std::chrono::nanoseconds time, const std::shared_ptr<std::vector<char>>& bytes) {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        emitted_.push_back(
                            {source, static_cast<std::uint64_t>(time.count()), bytes->empty() ? '\0' : bytes->front()});
                    }
                    packets.add();
                });
        }
        player.connectComplete([this] { completes.add(); });
        player.connectLoop([this] { loops.add(); });
    }

    std::vector<Emitted> emitted() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return emitted_;
    }

    EventCounter packets;
    EventCounter completes;
    EventCounter loops;

private:
    mutable std::mutex mutex_;
    std::vector<Emitted> emitted_;
};

/// Runs `action` inside the first emission of the source's packets, on the emitting thread.
inline void onFirstPacket(varnello::data_recorder::RawDataPlayer& player, const std::wstring& source,
                          std::function<void()> action) {
    auto done = std::make_shared<bool>(false);
    player.sourceSignals[source].connect([done, action](const std::shared_ptr<std::vector<char>>&) {
        if (!*done) {
            *done = true;
            action();
        }
    });
}

/// A recording of one source with `count` packets `step` apart, in its own session-like folder.
inline std::vector<Packet>
recordSource(const TempFolder& folder, const std::wstring& source, std::size_t count, std::uint64_t step,
             varnello::data_recorder::ECompressionType compression = varnello::data_recorder::UNCOMPRESSED) {
    const auto packets = packetRun(count, T0, step);
    record(folder, source, compression, packets);
    return packets;
}

/// The narrow text of a path, as the player's file list is given.
inline std::string narrow(const std::filesystem::path& path) { return path.string(); }

}  // namespace recording_test
