#pragma once
// Machine-wide locks of ports that a test must bind and that no setting can change (the UDP HD
// data and device ports, the device query port of the TCP sensors): an advisory lock (flock) on
// <temporary folder>/varnello-port-<port>-net<namespace>.lock for each port (ports belong to a
// network namespace), so that the test programs of two checkouts, or two runs of one, wait for
// each other instead of failing on "address in use" or reading each other's datagrams. The kernel
// drops the locks when the process ends, a crash too.
// Failure mode: a lock not taken within the wait (another program holds it that long) is an error
// that names the file, the test fails with it; the wait is bounded.
// PortLockEnvironment.h holds them for a test program's tests.
// Threading: take a port's lock once per process (flock locks an open file: a second lock of the
// same port in the same process waits for the first, and so times out).

#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace varnello::test_support {

class PortLocks {
public:
    /// Takes the lock of each port, in ascending order (so that two holders of overlapping sets
    /// cannot wait on each other), waiting at most `wait` in all.
    explicit PortLocks(const std::vector<int>& ports, std::chrono::seconds wait = std::chrono::seconds(300)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (const int port : std::set<int>(ports.begin(), ports.end())) {
            const std::string path = (std::filesystem::temp_directory_path() /
                                      ("varnello-port-" + std::to_string(port) + networkNamespace() + ".lock"))
                                         .string();
            // Read-only: a lock file that another user made can be locked all the same.
            const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) {
                release();
                throw std::runtime_error("cannot open the port lock " + path);
            }
            held_.push_back(fd);
            while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    release();
                    throw std::runtime_error("port lock " + path + " still held by another program after " +
                                             std::to_string(wait.count()) + " s");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    ~PortLocks() { release(); }
    PortLocks(const PortLocks&) = delete;
    PortLocks& operator=(const PortLocks&) = delete;

private:
    /// "-net<inode>" of this process's network namespace: ports are the namespace's own, so a test
    /// program that runs itself again in a namespace of its own (the UDP HD discovery's) locks
    /// other files than the run outside it; empty when the namespace cannot be read.
    static std::string networkNamespace() {
        char link[64] = {};
        const ssize_t length = ::readlink("/proc/self/ns/net", link, sizeof link - 1);
        std::string digits;
        for (ssize_t i = 0; i < length; ++i) {
            if (link[i] >= '0' && link[i] <= '9') {
                digits += link[i];
            }
        }
        return digits.empty() ? "" : "-net" + digits;
    }

    void release() {
        for (const int fd : held_) {
            ::close(fd);  // drops the lock
        }
        held_.clear();
    }

    std::vector<int> held_;
};

}  // namespace varnello::test_support
