#pragma once

// Two connected TCP sockets on 127.0.0.1 with an I/O thread running their completions: the near
// socket is handed to the code under test, the far one is driven by the test itself.

#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

class LoopbackPair {
public:
    using tcp = boost::asio::ip::tcp;

    LoopbackPair() : guard_(boost::asio::make_work_guard(io_)), far(io_) {
        tcp::acceptor acceptor(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        near = std::make_shared<tcp::socket>(io_);
        far.connect(acceptor.local_endpoint());
        acceptor.accept(*near);
        thread_ = std::thread([this] { io_.run(); });
    }

    ~LoopbackPair() {
        guard_.reset();
        io_.stop();
        thread_.join();
    }

    void send(const std::vector<unsigned char>& bytes) { boost::asio::write(far, boost::asio::buffer(bytes)); }

    boost::asio::io_context& io() { return io_; }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;

public:
    std::shared_ptr<tcp::socket> near;
    tcp::socket far;
};

/// Polls a condition every 5 ms for at most `limit`; true once it holds.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
