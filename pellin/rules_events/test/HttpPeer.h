#pragma once

// peer.py beside this file as a real HTTP server on loopback, and a listening socket that never
// answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CommandOutput.h"
#include "PythonPeer.h"

namespace varnello {
namespace rules_test {

inline std::string temporaryPath(const std::string& stem) {
    static std::atomic<int> counter{0};
    return (std::filesystem::temp_directory_path() /
            (stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
        .string();
}

// peer.py on 127.0.0.1; requestLines() ends it and returns the request lines it received.
class HttpPeer {
public:
    HttpPeer() : portFile_(temporaryPath("rules_http_peer")), peer_("http", portFile_, {}) {
        for (int i = 0; i < 3000 && port_ == 0; ++i) {
            std::ifstream in(portFile_);
            if (!(in >> port_)) {
                port_ = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        EXPECT_NE(port_, 0) << "the peer did not start";
    }
    ~HttpPeer() {
        if (!ended_) {
            requestLines();
        }
        std::filesystem::remove(portFile_);
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> requestLines() {
        ended_ = true;
        readCommandOutput("curl -s -m 5 " + origin() + "/quit");
        return peer_.lines();
    }

private:
    std::string portFile_;
    PythonPeer peer_;
    int port_ = 0;
    bool ended_ = false;
};

// A socket on 127.0.0.1 that listens and never accepts: connections complete (in the backlog) and
// get no answer until the socket is closed.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { close(); }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace rules_test
}  // namespace varnello
