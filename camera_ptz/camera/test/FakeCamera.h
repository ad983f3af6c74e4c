#pragma once

// Test support: fake_camera.py (beside this file) run by Debian's python3 on 127.0.0.1 with a port
// the system chose, its control paths reached by curl, and a bounded wait for a condition.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <camera_ptz/camera/CameraConfig.h>

#include "CommandOutput.h"

#ifndef PTZ_FAKE_CAMERA
#error "PTZ_FAKE_CAMERA must name fake_camera.py"
#endif

namespace ptz_test {

/// Polls until ready() holds, at most 20 s; true when it held.
inline bool waitUntil(const std::function<bool()>& ready) {
    for (int i = 0; i < 2000; ++i) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

class FakeCamera {
public:
    /// auth: "digest", "basic" or "none". zoomExtent: the four hex digits of the BICOM zoom extent.
    explicit FakeCamera(const std::string& auth = "digest", const std::string& zoomExtent = "0FA0") {
        static int counter = 0;
        portFile_ = (std::filesystem::temp_directory_path() /
                     ("ptz_fake_camera_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
                        .string();
        const std::string command = "timeout 120 /usr/bin/python3 " PTZ_FAKE_CAMERA " " + portFile_ + " " + auth + " " +
                                    user + " " + password + " " + zoomExtent;
        output_ = std::async(std::launch::async, [command] { return readCommandOutput(command); });
        waitUntil([this] { return std::filesystem::exists(portFile_); });
        std::ifstream in(portFile_);
        in >> port_;
        EXPECT_NE(port_, 0) << "the fake camera did not start";
    }
    ~FakeCamera() {
        control("/_release");
        control("/_quit");
        output_.wait_for(std::chrono::seconds(30));
        std::filesystem::remove(portFile_);
    }

    std::string ip() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string origin() const { return "http://" + ip(); }

    /// A control path's answer (the query is written as curl receives it).
    std::string control(const std::string& pathAndQuery) const {
        return readCommandOutput("curl -s -m 5 '" + origin() + pathAndQuery + "'");
    }
    /// Requests whose target starts with prefix get action (status, unauth, stall, close, hold).
    void rule(const std::string& prefix, const std::string& action, const std::string& more = "") const {
        control("/_rule?prefix=" + prefix + "&action=" + action + more);
    }
    std::vector<std::string> requests() const { return splitLines(control("/_requests")); }
    int held() const { return std::stoi("0" + control("/_held")); }
    /// The HTTP status curl gets for a target with these options ("--digest -u user:pw").
    std::string curlStatus(const std::string& options, const std::string& target) const {
        return readCommandOutput("curl -s -m 5 -o /dev/null -w '%{http_code}' " + options + " '" + origin() + target +
                                 "'");
    }

    ptz_camera::CameraConfig config(const std::string& type) const {
        ptz_camera::CameraConfig cfg;
        cfg.name = "fake";
        cfg.type = type;
        cfg.ip = ip();
        cfg.user_name = user;
        cfg.password = password;
        return cfg;
    }

    const std::string user = "operator";
    const std::string password = "s3cret-pw";

private:
    std::string portFile_;
    std::future<std::string> output_;
    int port_ = 0;
};

}  // namespace ptz_test
