#pragma once

// Test support for the sensor application: a scratch folder, command lines, captured standard
// streams, and recordings of simulated sensors written by the project's recorder.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <data_recorder/RawDataRecorder.h>
#include <sim/Scene.h>
#include <sim/TcpSensorSimulator.h>
#include <sim/UdpHdSimulator.h>

namespace varnello {
namespace sensor_manager {
namespace testing {

namespace fs = std::filesystem;

// 2026-01-01T00:00:00Z.
constexpr std::uint64_t RECORDING_START_NS = 1'767'225'600'000'000'000ULL;

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
        : path_(fs::temp_directory_path() / ("sensor-app-" + name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name, const std::string& text) const {
        const fs::path file = path_ / name;
        std::ofstream(file) << text;
        return file.string();
    }

private:
    fs::path path_;
};

// A "Transforms" entry: from is shifted by x along the x axis of to.
inline std::string transform(const std::string& from, const std::string& to, double x) {
    return "<Transform><fromFrameName>" + from + "</fromFrameName><toFrameName>" + to + "</toFrameName><Position><x>" +
           std::to_string(x) +
           "</x><y>0</y><z>0</z></Position><orientationMethod>EulerYPR</orientationMethod><EulerYPR><yaw>0</yaw>"
           "<pitch>0</pitch><roll>0</roll><units>radians</units></EulerYPR></Transform>";
}

// argv for configure: the program name, then the arguments.
class CommandLine {
public:
    CommandLine(std::initializer_list<std::string> arguments) : texts_(arguments) {
        texts_.insert(texts_.begin(), "sensor-app");
        for (std::string& text : texts_) {
            pointers_.push_back(text.data());
        }
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(texts_.size()); }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// What a stream receives while this lives.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& stream) : stream_(stream), previous_(stream.rdbuf(text_.rdbuf())) {}
    ~StreamCapture() { stream_.rdbuf(previous_); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    std::string text() const { return text_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream text_;
    std::streambuf* previous_;
};

// Waits, at most the timeout, until the predicate holds; true when it does.
inline bool eventually(const std::function<bool()>& predicate,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Writes packets of several sources into folder as one recording session (gzip), nothing dropped.
class RecordingWriter {
public:
    explicit RecordingWriter(const fs::path& folder)
        : recorder_(data_recorder::GZIP, 1, L"", false, data_recorder::RawDataRecorder::CONTINUOUS) {
        recorder_.setBufferTime(std::chrono::seconds(120));
        recorder_.setPath(folder.string());
        recorder_.startLogging();
    }
    ~RecordingWriter() { recorder_.stopLogging(false); }
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;
    void setType(const std::string& source) {
        recorder_.setType(std::wstring(source.begin(), source.end()), data_recorder::SENSOR_TYPE_1);
    }
    bool log(const std::string& source, const std::vector<std::uint8_t>& bytes, std::uint64_t stampNs) {
        return recorder_.log(source, std::vector<char>(bytes.begin(), bytes.end()), std::chrono::nanoseconds(stampNs));
    }

private:
    data_recorder::RawDataRecorder recorder_;
};

// Frames of our sensor encoding: 8 beams of 360 columns looking into the scene, one per period.
inline sim::SimSensorSettings smallScanner(double rate) {
    sim::SimSensorSettings settings;
    settings.kind = client::wire::Kind::K7Cloud;
    for (int beam = 0; beam < 8; ++beam) {
        settings.scanner.elevations.push_back(static_cast<float>((-14.0 + 4.0 * beam) * 3.14159265358979 / 180.0));
    }
    settings.scanner.columns = 360;
    settings.scanner.rate = rate;
    return settings;
}

// Records `frames` frames of each named sensor at `rate`; the sensors turn out of step.
inline void writeFrameRecording(const fs::path& folder, const std::vector<std::string>& sensors, std::size_t frames,
                                double rate) {
    const sim::SimSensorSettings settings = smallScanner(rate);
    RecordingWriter writer(folder);
    std::vector<std::vector<sim::TimedFrame>> made;
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        writer.setType(sensors[i]);
        const auto offset =
            static_cast<std::uint64_t>(1e9 / rate * static_cast<double>(i) / static_cast<double>(sensors.size()));
        made.push_back(sim::makeFrames(settings, frames, RECORDING_START_NS + offset));
    }
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            writer.log(sensors[i], made[i][f].frame, made[i][f].timestampNs);
        }
    }
}

// Records `turns` revolutions of each named UDP HD sensor (10 Hz, 1800 firings a turn).
inline std::size_t writeUdpHdRecording(const fs::path& folder, const std::vector<std::string>& sensors,
                                       std::size_t turns) {
    const sim::Scene scene;
    const sim::UdpHdPacketMaker maker(sim::UdpHdScanSettings{});
    RecordingWriter writer(folder);
    std::size_t packets = 0;
    for (const std::string& sensor : sensors) {
        writer.setType(sensor);
    }
    for (std::size_t turn = 0; turn < turns; ++turn) {
        const auto startNs = static_cast<std::int64_t>(RECORDING_START_NS + turn * 100'000'000ULL);
        for (const sim::UdpHdTimedPacket& packet : maker.revolution(scene, 0.1 * static_cast<double>(turn), startNs)) {
            for (const std::string& sensor : sensors) {
                writer.log(sensor, packet.bytes, static_cast<std::uint64_t>(packet.timeNs));
                ++packets;
            }
        }
    }
    return packets;
}

}  // namespace testing
}  // namespace sensor_manager
}  // namespace varnello
