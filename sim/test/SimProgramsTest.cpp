// The simulator programs as a user starts them from a console (SIGPIPE at its default disposition):
// each ignores SIGPIPE once it runs, so a client that closes its end fails a write, never the
// simulator. Each listens or sends on a loopback address of this process's own.

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <testing/Loopback.h>
#include <testing/SignalDisposition.h>
#include <testing/TreePath.h>

extern char** environ;

namespace {

using varnello::test_support::treePath;

// A simulator program with its standard output on a pipe; killed and reaped at the end.
class SimProgram {
public:
    explicit SimProgram(std::vector<std::string> argv) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        out_ = out[0];
    }
    ~SimProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    /// The first line of its output, waiting at most 20 s; empty when none came.
    std::string firstLine() {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (out_ >= 0 && std::chrono::steady_clock::now() < until) {
            pollfd ready{out_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            char c = 0;
            if (::read(out_, &c, 1) != 1 || c == '\n') {
                break;
            }
            line += c;
        }
        return line;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST(SimProgramsTest, EachSimulatorIgnoresSigpipe) {
    const std::string address = varnello::test_support::processLoopbackAddress();
    const struct {
        const char* name;
        std::vector<std::string> argv;
        const char* says;
    } cases[] = {
        {"TCP sensor simulator",
         {treePath(VARNELLO_TCP_SENSOR_SIM_PROGRAM), "--address", address, "--port", "0", "--query-port", "-1"},
         "listening"},
        {"UDP HD simulator",
         {treePath(VARNELLO_UDP_HD_SIM_PROGRAM), "--source", address, "--target", address, "--silent"},
         "sending from"},
    };
    for (const auto& c : cases) {
        SimProgram program(c.argv);
        ASSERT_GT(program.pid(), 0) << c.name;
        const std::string line = program.firstLine();
        ASSERT_EQ(line.rfind(c.says, 0), 0U) << c.name << ": " << line;
        EXPECT_TRUE(varnello::test_support::ignoresSignal(program.pid(), SIGPIPE)) << c.name;
    }
}

}  // namespace
