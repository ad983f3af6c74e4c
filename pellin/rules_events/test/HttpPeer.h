#pragma once

// The HTTP client's test peer (simple_http's peer.py) as a real HTTP server on loopback, and a
// listening socket that never answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClientSupport.h"

namespace varnello {
namespace rules_test {

// The peer on 127.0.0.1 (any path but its own commands answers 200 OK, /status/CODE that code);
// requestLines() ends it and returns the request lines it received, in arrival order.
class HttpPeer {
public:
    std::string origin() const { return peer_.origin(); }

    std::vector<std::string> requestLines() {
        std::vector<std::string> lines;
        for (simple_http::testing_support::Record& record : peer_.records()) {
            lines.push_back(record["line"]);
        }
        return lines;
    }

private:
    simple_http::testing_support::HttpPeer peer_;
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
