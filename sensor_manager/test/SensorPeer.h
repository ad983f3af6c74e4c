#pragma once

// Runs sensor_peer.py (beside this file) as a real, independent sensor stand-in on 127.0.0.1.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandRun.h"
#include "testing/TreePath.h"

#ifndef SENSOR_MANAGER_TEST_DIR
#error "SENSOR_MANAGER_TEST_DIR must name the folder of sensor_peer.py"
#endif

class SensorPeer {
public:
    /// Starts the peer with its actions and waits (bounded by the peer's own time-outs) for its port.
    explicit SensorPeer(const std::vector<std::string>& actions) {
        std::string command = "timeout 30 /usr/bin/python3 " +
                              varnello::test_support::treePath(SENSOR_MANAGER_TEST_DIR "/sensor_peer.py");
        for (const std::string& action : actions) {
            command += " " + action;
        }
        pipe_ = popen(command.c_str(), "r");
        char line[64] = {};
        if (pipe_ == nullptr || fgets(line, sizeof line, pipe_) == nullptr) {
            ADD_FAILURE() << "sensor peer did not start";
            return;
        }
        port_ = std::to_string(std::stoi(line));
    }

    ~SensorPeer() { finish(); }

    const std::string& port() const { return port_; }

    /// What the peer received, in hex, once it has ended.
    std::string finish() {
        if (pipe_ != nullptr) {
            char chunk[4096];
            std::size_t got = 0;
            while ((got = fread(chunk, 1, sizeof chunk, pipe_)) > 0) {
                rest_.append(chunk, got);
            }
            pclose(pipe_);
            pipe_ = nullptr;
        }
        const std::string tag = "received ";
        const std::size_t at = rest_.find(tag);
        return at == std::string::npos ? std::string()
                                       : rest_.substr(at + tag.size(), rest_.find('\n', at) - at - tag.size());
    }

private:
    FILE* pipe_ = nullptr;
    std::string port_ = "0";
    std::string rest_;
};
