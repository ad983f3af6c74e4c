#pragma once

// Runs peer.py (beside this file) as a real, independent TCP peer on loopback. Debian's own
// interpreter, by its path: a python3 found first on PATH may be a version manager's shim, which
// costs a shell and a lookup (about half a second) for every peer the tests start.

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandOutput.h"
#include "testing/TreePath.h"

#ifndef MSG_ASIO_TEST_DIR
#error "MSG_ASIO_TEST_DIR must name the folder of peer.py"
#endif

class PythonPeer {
public:
    /// Starts `peer.py connect <port> <actions...>`; its output is collected in the background.
    PythonPeer(const std::string& mode, const std::string& where, const std::vector<std::string>& actions) {
        std::string command = "timeout 25 /usr/bin/python3 " +
                              varnello::test_support::treePath(MSG_ASIO_TEST_DIR "/peer.py") + " " + mode + " " + where;
        for (const std::string& action : actions) {
            command += " " + action;
        }
        output_ = std::async(std::launch::async, [command] { return readCommandOutput(command); });
    }

    /// The lines the peer printed after "connected", once it has ended (at most 30 s).
    std::vector<std::string> lines() {
        if (output_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "peer did not end";
            return {};
        }
        std::vector<std::string> result = splitLines(output_.get());
        if (!result.empty() && result.front() == "connected") {
            result.erase(result.begin());
        }
        return result;
    }

    ~PythonPeer() {
        if (output_.valid()) {
            output_.wait_for(std::chrono::seconds(30));
        }
    }

private:
    std::future<std::string> output_;
};
