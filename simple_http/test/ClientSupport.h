#pragma once

// The tests' HTTP peer (peer.py beside this file, run as msg_asio's tests run theirs) and one
// request through the client, with what reached its handlers.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "PythonPeer.h"
#include "simple_http/basic_client.h"

namespace simple_http::testing_support {

/// A file name of its own under the temporary folder.
inline std::string temporaryPath(const std::string& stem) {
    static std::atomic<int> counter{0};
    return (std::filesystem::temp_directory_path() /
            (stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
        .string();
}

/// The port the peer wrote to `file`, once it is there (at most 30 s: a loaded machine starts python3
/// slowly); 0 when it never came.
inline int waitForPortFile(const std::string& file) {
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(file);
        int port = 0;
        if (in >> port && port > 0) {
            return port;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

using Record = std::map<std::string, std::string>;

/// peer.py on 127.0.0.1 ("http" or "https" with cert: and key: options; user: and pass: for
/// the credentials it checks). records() ends it and returns what it received, in order.
class HttpPeer {
public:
    explicit HttpPeer(const std::vector<std::string>& options = {}, const std::string& mode = "http")
        : portFile_(temporaryPath("simple_http_peer")), mode_(mode), peer_(mode, portFile_, options) {
        port_ = waitForPortFile(portFile_);
        EXPECT_NE(port_, 0) << "the peer did not start";
    }
    ~HttpPeer() {
        if (!ended_) {
            records();
        }
        std::filesystem::remove(portFile_);
    }

    int port() const { return port_; }
    std::string origin() const { return mode_ + "://127.0.0.1:" + std::to_string(port_); }

    std::vector<Record> records() {
        ended_ = true;
        readCommandOutput("curl -sk -m 5 " + origin() + "/quit");
        std::vector<Record> result;
        for (const std::string& line : peer_.lines()) {
            Record record;
            std::size_t start = 0;
            while (start <= line.size()) {
                std::size_t end = line.find('\t', start);
                end = end == std::string::npos ? line.size() : end;
                const std::string field = line.substr(start, end - start);
                const std::size_t equals = field.find('=');
                if (equals != std::string::npos) {
                    record[field.substr(0, equals)] = field.substr(equals + 1);
                }
                start = end + 1;
            }
            if (record["target"] != "/quit") {
                result.push_back(record);
            }
        }
        return result;
    }

private:
    std::string portFile_;
    std::string mode_;
    PythonPeer peer_;
    int port_ = 0;
    bool ended_ = false;
};

/// What one request handed to the client's handlers.
struct Outcome {
    int responses = 0;
    int failures = 0;
    unsigned status = 0;
    std::string reason;
    std::string body;
    fail_reason why = fail_reason::unexpected;
    std::string message;
    std::string failedTarget;      // the failure's request target
    std::size_t failedFields = 0;  // fields of the failure's response
    unsigned failedStatus = 0;
    std::string authorization;  // of the request as last sent
};

struct Call {
    boost::beast::http::verb method = boost::beast::http::verb::get;
    std::string contentType;
    int redirects = 0;
    bool basicUpFront = false;
    int timeoutMs = 3000;
    std::string user;  // set on the client when not empty
    std::string passwd;
};

inline std::shared_ptr<basic_client> makeClient(boost::asio::io_context& io, Outcome& out, int timeoutMs) {
    auto client = std::make_shared<basic_client>(
        io,
        [&out](request& sent, response& got) {
            ++out.responses;
            out.status = got.result_int();
            out.reason = std::string(got.reason());
            out.body = got.body();
            out.authorization = std::string(sent[boost::beast::http::field::authorization]);
        },
        timeoutMs);
    client->failureHandler = [&out](const request& sent, const response& got, fail_reason why,
                                    std::string_view message) {
        ++out.failures;
        out.why = why;
        out.message = std::string(message);
        out.failedTarget = std::string(sent.target());
        out.failedFields = static_cast<std::size_t>(std::distance(got.begin(), got.end()));
        out.failedStatus = got.result_int();
    };
    return client;
}

/// One request, the loop run until it has no work (bounded to 15 s).
inline Outcome perform(const url& target, const Call& call = {}) {
    boost::asio::io_context io;
    Outcome out;
    auto client = makeClient(io, out, call.timeoutMs);
    if (!call.user.empty()) {
        client->setAuthorization(call.user, call.passwd, call.basicUpFront);
    }
    client->performRequest(target, call.method, {}, call.contentType, call.redirects, call.basicUpFront, 11);
    io.run_for(std::chrono::seconds(15));
    EXPECT_TRUE(io.stopped()) << "the request left work behind";
    return out;
}

inline Outcome perform(const std::string& text, const Call& call = {}) { return perform(url(text), call); }

}  // namespace simple_http::testing_support
