#pragma once

// Test support: snmpd on an unprivileged loopback port, with every file of the SNMP library and of
// the agent in a folder of the test, and the poller's default port pointing at it (the poller
// always asks port 161 otherwise). Used by the poller's tests and by those of its users.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace snmp_test {

template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A free UDP port on 127.0.0.1 (bound once and released).
inline int freeUdpPort() {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

/// One agent process: `start` writes the configuration (every "@PORT@" in it replaced by a free
/// port), points the library's environment at the folder and waits up to 10 s for the agent;
/// `stop` (also the destructor) ends it.
class SnmpdAgent {
public:
    SnmpdAgent() = default;
    SnmpdAgent(const SnmpdAgent&) = delete;
    SnmpdAgent& operator=(const SnmpdAgent&) = delete;
    ~SnmpdAgent() { stop(); }

    /// False (with the agent's log in `log()`) when it did not come up.
    bool start(const std::filesystem::path& folder, std::string config) {
        folder_ = folder;
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "persist");
        port_ = freeUdpPort();
        for (auto at = config.find("@PORT@"); at != std::string::npos; at = config.find("@PORT@")) {
            config.replace(at, 6, std::to_string(port_));
        }
        std::ofstream(folder_ / "snmpd.conf") << config;
        std::ofstream(folder_ / "snmp.conf") << "defaultPort " << port_ << "\n";
        setenv("MIBS", "", 1);
        setenv("MIBDIRS", folder_.c_str(), 1);
        setenv("SNMPCONFPATH", folder_.c_str(), 1);
        // Apart from the configuration: the agent writes a snmpd.conf of its own there.
        setenv("SNMP_PERSISTENT_DIR", (folder_ / "persist").c_str(), 1);

        const std::string log = (folder_ / "snmpd.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args{"/usr/sbin/snmpd",
                                      "-f",
                                      "-Lo",
                                      "-C",
                                      "-c",
                                      (folder_ / "snmpd.conf").string(),
                                      "-p",
                                      (folder_ / "snmpd.pid").string()};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = 0;
            return false;
        }
        return eventually([&] { return this->log().find("NET-SNMP version") != std::string::npos; },
                          std::chrono::seconds(10));
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = 0;
        }
    }

    int port() const { return port_; }
    std::string log() const { return readFile(folder_ / "snmpd.log"); }

private:
    std::filesystem::path folder_;
    int port_ = 0;
    pid_t pid_ = 0;
};

}  // namespace snmp_test
