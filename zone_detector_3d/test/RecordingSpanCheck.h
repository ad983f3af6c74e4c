#pragma once

// A real recorder in a temporary folder, and the two-zone recording span that a violation
// handler must produce with any task runner.

#include <zone_detector_3d/EventZoneViolationHandler.h>

#include <data_recorder/RawDataRecorder.h>
#include <settings_manager/SettingsManager.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace varnello {
namespace violation_handler_test {

using Handler = pellin::modules::EventZoneViolationHandler;
using Trigger = pellin::EventZoneViolation::EventZoneTriggerState;

inline boost::uuids::uuid zoneId(std::uint8_t last) {
    boost::uuids::uuid id{};
    id.data[15] = last;
    return id;
}

inline pellin::EventZoneViolation record(std::uint8_t zone, Trigger trigger) {
    return pellin::EventZoneViolation(zoneId(zone), 0, trigger, ytl::TimeStamp(1), boost::none,
                                      pellin::Classification());
}

// A recorder in a fresh folder, removed afterwards.
struct TemporaryRecorder {
    std::filesystem::path folder;
    std::shared_ptr<data_recorder::RawDataRecorder> recorder;

    TemporaryRecorder() {
        folder = std::filesystem::temp_directory_path() /
                 ("violation-handler-" + std::to_string(::getpid()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(folder);
        recorder = std::make_shared<data_recorder::RawDataRecorder>(
            data_recorder::UNCOMPRESSED, 0, folder.wstring(), false, data_recorder::RawDataRecorder::SEGMENT_ON_STOP);
    }
    ~TemporaryRecorder() {
        recorder.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Two zones with start on Occupied and stop on Unoccupied, their tasks run by `runner`: the
// recording spans both, and a stop before any start leaves the count at zero. Each record's task
// is awaited (at most five seconds) before the next, so that a pool runs them in order.
inline void checkRecordingSpan(const Handler::TaskRunner& runner) {
    TemporaryRecorder temporary;
    std::atomic<int> finished{0};
    int queued = 0;
    Handler handler(temporary.recorder, [&](std::function<void()> task) {
        ++queued;
        runner([task, &finished] {
            task();
            ++finished;
        });
    });
    const auto deliver = [&](std::uint8_t zone, Trigger trigger) -> bool {
        handler.slotEventZoneViolations(record(zone, trigger));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (finished < queued && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(finished.load(), queued) << "a task did not run within five seconds";
        return temporary.recorder->isActiveLogging();
    };
    for (const std::uint8_t zone : {1, 2}) {
        handler.addAction(zoneId(zone), Trigger::Occupied, Handler::start_record);
        handler.addAction(zoneId(zone), Trigger::Unoccupied, Handler::stop_record);
    }
    // No pre-trigger buffer, so a stop ends the recording at once.
    SettingsManager settings;
    settings.set<int>("recordingBufferDuration", 0);
    handler.loadSettings(settings);
    EXPECT_FALSE(deliver(1, Trigger::Occupied)) << "recording is not enabled yet";
    EXPECT_EQ(queued, 0);
    handler.setRecordEnabled(true);
    EXPECT_FALSE(deliver(2, Trigger::Unoccupied));
    EXPECT_TRUE(deliver(1, Trigger::Occupied)) << "a stop before any start leaves the count at zero";
    EXPECT_TRUE(deliver(2, Trigger::Occupied));
    EXPECT_TRUE(deliver(1, Trigger::Unoccupied)) << "zone 2 is still occupied";
    EXPECT_TRUE(deliver(3, Trigger::Occupied)) << "a zone without actions changes nothing";
    EXPECT_FALSE(deliver(2, Trigger::Unoccupied)) << "the last zone ends the recording";
}

}  // namespace violation_handler_test
}  // namespace varnello
