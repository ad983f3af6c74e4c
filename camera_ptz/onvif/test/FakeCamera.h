#pragma once

// Test support: the python3 fake ONVIF camera (fake_onvif_camera.py) with cameras at 127.0.0.1
// and [::1], whose device services take port 80, which the protocol fixes (the device endpoint has
// no port). A machine-wide advisory lock named after the port, in the temporary folder, makes two
// checkouts' tests wait for each other (bounded); ctest's RESOURCE_LOCK does the same within one.
// Control commands and the recorded requests go over the fake's own control port.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <testing/TreePath.h>

namespace onvif_test {

// One request as the fake recorded it.
struct Record {
    std::string kind;  // "device", "media" or "ptz"
    std::string op;
    std::string action;
    bool soap12 = false;
    bool security = false;
    bool digest_ok = false;
    std::string body;
};

// The exclusive lock on port 80 of this network namespace, waited for at most bound.
class PortLock {
public:
    explicit PortLock(int port, std::chrono::seconds bound = std::chrono::seconds(600)) {
        struct stat ns {};
        std::string name = "/tmp/varnello-port-" + std::to_string(port);
        if (::stat("/proc/self/ns/net", &ns) == 0) {
            name += "-net" + std::to_string(ns.st_ino);
        }
        fd_ = ::open((name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        const auto until = std::chrono::steady_clock::now() + bound;
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() > until) {
                throw std::runtime_error("port " + std::to_string(port) + " stayed locked");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~PortLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

private:
    int fd_ = -1;
};

class FakeCamera {
public:
    FakeCamera() : lock_(80) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            throw std::runtime_error("pipe");
        }
        // Found before the fork: the child only calls what is safe after it.
        const std::string script = varnello::test_support::treePath(FAKE_ONVIF_CAMERA);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execl("/usr/bin/python3", "python3", script.c_str(), "127.0.0.1", "::1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        const std::string line = readLine(std::chrono::seconds(20));
        std::istringstream text(line);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(text, tree);
        control_port_ = tree.get<int>("control");
    }
    ~FakeCamera() {
        ::close(stdin_);  // the fake ends when its input does
        int status = 0;
        for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        ::close(stdout_);
    }
    FakeCamera(const FakeCamera&) = delete;
    FakeCamera& operator=(const FakeCamera&) = delete;

    /// Sends one control command (a JSON object text) and returns the reply's tree.
    boost::property_tree::ptree control(const std::string& json) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(control_port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            throw std::runtime_error("control port");
        }
        const std::string request =
            "POST / HTTP/1.0\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
        (void)!::write(fd, request.data(), request.size());
        std::string reply;
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) {
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        const auto body = reply.find("\r\n\r\n");
        std::istringstream text(body == std::string::npos ? "{}" : reply.substr(body + 4));
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(text, tree);
        return tree;
    }

    /// The requests recorded since the last call (and forgets them).
    std::vector<Record> records(int camera = 0) const {
        std::vector<Record> result;
        const auto tree = control("{\"camera\": " + std::to_string(camera) + ", \"records\": true}");
        const auto list = tree.get_child_optional("records");
        if (!list) {
            return result;
        }
        for (const auto& item : *list) {
            Record r;
            r.kind = item.second.get<std::string>("kind");
            r.op = item.second.get<std::string>("op");
            r.action = item.second.get<std::string>("action");
            r.soap12 = item.second.get<bool>("soap12");
            r.security = item.second.get<bool>("security");
            r.digest_ok = item.second.get<bool>("digest_ok");
            r.body = item.second.get<std::string>("body");
            result.push_back(r);
        }
        return result;
    }

    /// The operations whose held answer went out (or failed to), in order.
    std::vector<std::string> released(int camera = 0) const {
        std::vector<std::string> result;
        const auto tree = control("{\"camera\": " + std::to_string(camera) + ", \"released\": true}");
        if (const auto list = tree.get_child_optional("released")) {
            for (const auto& item : *list) {
                result.push_back(item.second.get_value<std::string>());
            }
        }
        return result;
    }

    static std::vector<std::string> ops(const std::vector<Record>& records) {
        std::vector<std::string> names;
        for (const Record& r : records) {
            names.push_back(r.op);
        }
        return names;
    }

private:
    std::string readLine(std::chrono::milliseconds bound) const {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char c;
                if (::read(stdout_, &c, 1) != 1) {
                    break;
                }
                if (c == '\n') {
                    return line;
                }
                line += c;
            }
        }
        throw std::runtime_error("the fake camera did not start: " + line);
    }

    PortLock lock_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int control_port_ = 0;
};

}  // namespace onvif_test
