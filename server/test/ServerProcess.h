#pragma once

// The server program as a test runs it: a real process with its own root folder
// ($VARNELLO_PROGRAM_DATA), its standard output and error in files, and bounded waits for its
// texts and its end. A process still running when the object goes is killed.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class ServerProcess {
public:
    /// Starts `program arguments...` with the environment plus `extra` (a value of "" unsets).
    ServerProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::filesystem::path& folder, const std::map<std::string, std::string>& extra)
        : out_(folder / ("out." + std::to_string(counter()))), err_(folder / ("err." + std::to_string(counter()))) {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            if (extra.count(name) == 0) {
                env.push_back(text);
            }
        }
        for (const auto& [name, value] : extra) {
            if (!value.empty()) {
                env.push_back(name + "=" + value);
            }
        }
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            // As a console start has it, whatever this test program was started with.
            ::signal(SIGPIPE, SIG_DFL);
            const int outFd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // A program that asks on its standard input meets the end of it at once.
            ::dup2(::open("/dev/null", O_RDONLY), 0);
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            std::vector<char*> args;
            for (std::string& a : argv) {
                args.push_back(a.data());
            }
            args.push_back(nullptr);
            std::vector<char*> envp;
            for (std::string& e : env) {
                envp.push_back(e.data());
            }
            envp.push_back(nullptr);
            ::execve(program.c_str(), args.data(), envp.data());
            ::_exit(127);
        }
    }

    ~ServerProcess() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool running() { return pid_ > 0 && !exited_ && !reap(false); }

    void signal(int number) const { ::kill(pid_, number); }

    pid_t pid() const { return pid_; }

    /// The exit code once the process has ended within `limit`; -1 when it still runs (and a
    /// signal's number plus 128 when it was killed).
    int waitExit(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!exited_ && !reap(false) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exited_ ? code_ : -1;
    }

    /// True once the standard output (or error) holds `text`, waiting at most `limit`.
    bool waitOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60),
                    bool error = false) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if ((error ? err() : out()).find(text) != std::string::npos) {
                return true;
            }
            if (!running() && (error ? err() : out()).find(text) == std::string::npos) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string out() const { return readWholeFile(out_); }
    std::string err() const { return readWholeFile(err_); }

private:
    static int counter() {
        static int next = 0;
        return next++;
    }

    bool reap(bool block) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (done == pid_) {
            exited_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return exited_;
    }

    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

/// Waits at most `limit` for `condition`.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}
