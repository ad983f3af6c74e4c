// The program's own console lines beside the console logger, which writes to the same standard
// output from its own thread, a line's text and its line end in two parts.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <pellin_application/grpc_server/ServerLogging.h>

namespace {

namespace fs = std::filesystem;

std::string marker(int index) { return "State file removed <" + std::to_string(index) + ">"; }

TEST(ConsoleLineTest, ALineWrittenBesideTheLoggerKeepsItsLineEnd) {
    const fs::path file = fs::temp_directory_path() / ("console_line_" + std::to_string(::getpid()));
    // Both buffers are emptied before descriptor 1 is redirected, or older output would end up in
    // the test's file.
    std::cout.flush();
    std::fflush(stdout);
    // Keeps the original standard output so that it can be put back after the run.
    const int saved = ::dup(1);
    ASSERT_GE(saved, 0);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 1);
    ::close(fd);

    constexpr int LINES = 3000;
    std::atomic<bool> stop{false};
    // Text and line end are written separately on purpose: a test line that is not written as one
    // piece could have the logger's text pushed in before its own line end.
    std::thread logger([&stop] {
        const std::string text = "2026-01-01 00:00:00 [info] GrpcServer: Shut down GRPC Server FINISHED";
        while (!stop.load()) {
            std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
            std::cout.put('\n');
            std::cout.flush();
        }
    });
    for (int i = 0; i < LINES; ++i) {
        varnello::pellin::writeConsoleLine(std::cout, marker(i));
    }
    stop.store(true);
    logger.join();
    // Flushed after the logger has ended and while descriptor 1 still points to the file, so that
    // the last lines are in it.
    std::cout.flush();
    ::dup2(saved, 1);
    ::close(saved);

    std::ifstream in(file, std::ios::binary);
    std::ostringstream whole;
    whole << in.rdbuf();
    fs::remove(file);
    const std::string text = whole.str();
    std::vector<int> broken;
    for (int i = 0; i < LINES; ++i) {
        if (text.find(marker(i) + "\n") == std::string::npos) {
            broken.push_back(i);
        }
    }
    // The message is evaluated only on failure, so front() is not called on an empty vector.
    EXPECT_TRUE(broken.empty()) << broken.size() << " of " << LINES << " lines lost their line end, the first <"
                                << broken.front() << ">";
}

}  // namespace
