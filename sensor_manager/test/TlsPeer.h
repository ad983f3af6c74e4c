#pragma once

// A test certificate made with openssl, and `openssl s_server` as the TLS sensor peer on
// 127.0.0.1: it sends a reply file to the client and stores what the client sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CommandRun.h"

/// A port of 127.0.0.1 that was free a moment ago.
inline std::string freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return std::to_string(ntohs(address.sin_port));
}

/// A self-signed certificate and key in a temporary folder, and its SHA-256 pin.
class TestCertificate {
public:
    TestCertificate() : folder_(::testing::TempDir() + "tls_peer_" + std::to_string(::getpid())) {
        runCommand("mkdir -p " + folder_);
        runCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key() + " -out " + cert() +
                   " -days 2 -subj /CN=127.0.0.1 2>/dev/null");
        std::string fingerprint = runCommand("openssl x509 -in " + cert() + " -noout -fingerprint -sha256");
        fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
        for (char c : fingerprint) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                pin_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
    }
    ~TestCertificate() { runCommand("rm -rf " + folder_); }
    std::string cert() const { return folder_ + "/c.pem"; }
    std::string key() const { return folder_ + "/k.pem"; }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }
    const std::string& pin() const { return pin_; }

private:
    std::string folder_;
    std::string pin_;
};

/// `openssl s_server` for one connection: once the client has sent awaitBytes (its login), sends
/// reply and closes; keeps what the client sent. The reply goes through a FIFO, so that the server
/// cannot reach the end of its input (and close) before the client's login came.
class TlsServerPeer {
public:
    TlsServerPeer(const TestCertificate& certificate, const std::vector<std::uint8_t>& reply, std::size_t awaitBytes)
        : port_(freeLoopbackPort()), got_(certificate.file("got_" + port_)) {
        const std::string fifo = certificate.file("reply_" + port_);
        runCommand("rm -f " + fifo + " " + got_ + "; mkfifo " + fifo + "; touch " + got_);
        const std::string command = "timeout 20 openssl s_server -accept 127.0.0.1:" + port_ + " -cert " +
                                    certificate.cert() + " -key " + certificate.key() + " -quiet -naccept 1 < " + fifo +
                                    " >> " + got_ + " 2>/dev/null";
        done_ = std::async(std::launch::async, [command] { return runCommand(command); });
        std::shared_future<void> released = release_.get_future().share();
        feeder_ = std::async(std::launch::async, [this, fifo, reply, awaitBytes, released] {
            std::ofstream in(fifo, std::ios::binary);  // opens once the server's shell reads the FIFO
            for (int i = 0; i < 1000 && finishReading().size() < awaitBytes; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            in.write(reinterpret_cast<const char*>(reply.data()), static_cast<std::streamsize>(reply.size()));
            in.flush();
            // The input stays open (the server keeps the connection) until the test is done with it.
            released.wait_for(std::chrono::seconds(20));
        });
    }
    ~TlsServerPeer() { finish(); }

    const std::string& port() const { return port_; }

    /// What the client sent, once the server has ended (at most 25 s).
    std::vector<std::uint8_t> finish() {
        if (!released_) {
            released_ = true;
            release_.set_value();
        }
        if (feeder_.valid()) {
            feeder_.wait_for(std::chrono::seconds(25));
            feeder_ = {};
        }
        if (done_.valid()) {
            done_.wait_for(std::chrono::seconds(25));
            done_ = {};
        }
        return finishReading();
    }

private:
    std::vector<std::uint8_t> finishReading() const {
        std::ifstream in(got_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string port_;
    std::string got_;
    std::future<std::string> done_;
    std::future<void> feeder_;
    std::promise<void> release_;
    bool released_ = false;
};
