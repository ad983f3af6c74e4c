#pragma once

// Runs publisher_client.py (beside this file) as a real, independent client of a publisher port
// on loopback, and the openssl program as the independent decryption of secured frames.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CommandOutput.h"
#include "testing/TreePath.h"

#ifndef FUSION_PUBLISHING_TEST_DIR
#error "FUSION_PUBLISHING_TEST_DIR must name the folder of publisher_client.py"
#endif

class PublisherClient {
public:
    /// Starts `publisher_client.py <port> <arguments...>`; its output is collected in the background.
    PublisherClient(int port, const std::vector<std::string>& arguments) {
        std::string command = "timeout 25 /usr/bin/python3 " +
                              varnello::test_support::treePath(FUSION_PUBLISHING_TEST_DIR "/publisher_client.py") +
                              " " + std::to_string(port);
        for (const std::string& argument : arguments) {
            command += " '" + argument + "'";
        }
        output_ = std::async(std::launch::async, [command] { return readCommandOutput(command + " 2>&1"); });
    }
    PublisherClient(const PublisherClient&) = delete;
    PublisherClient& operator=(const PublisherClient&) = delete;

    /// The lines the client printed, once it has ended (at most 30 s).
    std::vector<std::string> lines() {
        if (!output_.valid()) {
            return lines_;
        }
        if (output_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "client did not end";
            return {};
        }
        lines_ = splitLines(output_.get());
        return lines_;
    }

    ~PublisherClient() {
        if (output_.valid()) {
            output_.wait_for(std::chrono::seconds(30));
        }
    }

private:
    std::future<std::string> output_;
    std::vector<std::string> lines_;
};

inline std::vector<unsigned char> bytesOfHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

#if defined(PROTOC_PROGRAM) && defined(PROTO_SOURCE_DIR)
/// The folder of the Python code generated from the published schemas ("pb:" + it for the client),
/// made once per test program by protoc.
inline std::string pythonProtoFolder() {
    static const std::string folder = [] {
        const std::string out = ::testing::TempDir() + "publisher_python_protos";
        const std::string proto = varnello::test_support::treePath(PROTO_SOURCE_DIR);
        std::string command = "mkdir -p " + out + " && " PROTOC_PROGRAM " -I " + proto + " --python_out=" + out;
        for (const char* file :
             {"varnello/pellin/protobuf/pellin_geometric_types.proto", "varnello/pellin/protobuf/ytrackable.proto",
              "varnello/pellin/protobuf/counter_line_trackable.proto",
              "varnello/pellin/protobuf/sensor_state_list.proto", "varnello/tazmel/protobuf/YHeader.proto",
              "varnello/tazmel/protobuf/Geometric_types.proto", "varnello/tazmel/protobuf/YObject.proto",
              "varnello/tazmel/protobuf/YZones.proto", "varnello/tazmel/protobuf/YStates.proto"}) {
            command += " " + proto + "/" + file;
        }
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }();
    return folder;
}
#endif

/// A fresh path in the test's temporary folder, and a bounded wait until a client created it.
class Milestone {
public:
    explicit Milestone(const std::string& name) : path_(::testing::TempDir() + name + ".reached") {
        std::remove(path_.c_str());
    }
    ~Milestone() { std::remove(path_.c_str()); }
    std::string action() const { return "touch:" + path_; }
    bool reached() const {
        for (int i = 0; i < 2000; ++i) {
            if (std::ifstream(path_).good()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    std::string path_;
};

/// A file of the test's temporary folder with these bytes.
inline std::string writeTemporary(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

/// The plain bytes of a secured frame, as openssl decrypts them: the IV is openssl's MD5 of the
/// frame's 8 length bytes, the key the hexadecimal token.
inline std::vector<unsigned char> opensslOpen(const std::vector<unsigned char>& frame, const std::string& keyHex) {
    const std::string lengthFile =
        writeTemporary("secured_length.bin", std::vector<unsigned char>(frame.begin() + 16, frame.begin() + 24));
    const std::string cipherFile =
        writeTemporary("secured_cipher.bin", std::vector<unsigned char>(frame.begin() + 24, frame.end()));
    std::string iv = readCommandOutput("openssl dgst -md5 -r " + lengthFile);
    iv = iv.substr(0, 32);
    const std::string plain =
        readCommandOutput("openssl enc -d -aes-256-ctr -K " + keyHex + " -iv " + iv + " -in " + cipherFile);
    return std::vector<unsigned char>(plain.begin(), plain.end());
}
