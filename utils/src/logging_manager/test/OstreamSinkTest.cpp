/*
 * Follows log lines from a bounded queue through a stream sink to the text in an output stream or
 * file. The tests that compare a sink's output let the sink's scope end first, because its
 * destruction is what brings the queued lines out. The strategy tests call output() directly,
 * without a sink, to check the exact text and the number of writes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <logging_manager/BoundedLineQueue.h>
#include <logging_manager/OstreamSink.h>

#include "LogTestSupport.h"

namespace {

// The line end that closes the text adds no empty entry: "a\nb\n" gives two lines, so the result
// can be compared with the number of lines logged.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream input(text);
    for (std::string line; std::getline(input, line);)
        lines.push_back(line);
    return lines;
}

TEST(BoundedLineQueue, FullQueueDropsItsOldestLines) {
    BoundedLineQueue queue(128);
    for (int i = 0; i < 200; ++i) {
        queue.push(std::make_unique<std::string>(std::to_string(i)));
    }
    ASSERT_EQ(queue.size(), 128u);
    // 200 lines went into 128 places, so the first 200 - 128 = 72 are gone and 72 to 199 come out
    // in order.
    for (int i = 72; i < 200; ++i) {
        EXPECT_EQ(*queue.pop(), std::to_string(i));
    }
    EXPECT_TRUE(queue.empty());

    BoundedLineQueue tiny(0);  // holds at least one line
    tiny.push(std::make_unique<std::string>("a"));
    tiny.push(std::make_unique<std::string>("b"));
    ASSERT_EQ(tiny.size(), 1u);
    EXPECT_EQ(*tiny.pop(), "b");
}

TEST(OstreamSinkTest, DestructionWritesEveryQueuedLineOldestFirst) {
    std::ostringstream out;
    {
        // The queue has room for 1000 lines, so none of the 500 can be dropped however slowly they
        // are written. The sink does not own the stream, which must still exist when it is read
        // below.
        OstreamSink sink(LogStrategy::logger, &out, false, 1000);
        for (int i = 0; i < 500; ++i) {
            sink.sink("T", "info", "line " + std::to_string(i));
        }
    }
    const std::vector<std::string> lines = splitLines(out.str());
    ASSERT_EQ(lines.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(lines[i], "T [info] line " + std::to_string(i));
    }
}

TEST(OstreamSinkTest, OwnedFileIsClosedAfterTheLastLine) {
    TempFolder folder;
    const std::string path = folder.file("plain.log");
    {
        // With true the sink takes over the stream, so the test keeps no pointer and deletes
        // nothing. The file is read after the scope, when it has been closed.
        OstreamSink sink(LogStrategy::logger, new std::ofstream(path), true, 128);
        sink.sink("2026-03-01 08:15:02", "warn", "A: one");
        sink.sink("2026-03-01 08:15:03", "error", "A: two");
    }
    EXPECT_EQ(readFile(path), "2026-03-01 08:15:02 [warn] A: one\n2026-03-01 08:15:03 [error] A: two\n");
}

TEST(OstreamSinkTest, SinkWithoutStreamTakesLinesAndWritesNothing) {
    // More lines than the queue holds, then destruction: neither may block, and nothing may
    // reach the console instead of the missing stream.
    std::ostringstream console;
    // The old buffers are kept because both global streams must get them back before the local
    // console buffer is destroyed.
    std::streambuf* const out = std::cout.rdbuf(console.rdbuf());
    std::streambuf* const err = std::cerr.rdbuf(console.rdbuf());
    // A blocked sink would leave the thread running after the test returns, so the promise is
    // shared with the thread and not held on this stack alone.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Detached because joining a blocked thread would hang the test program instead of failing the
    // test.
    std::thread([done] {
        {
            OstreamSink sink(LogStrategy::logger, nullptr, false, 4);
            for (int i = 0; i < 10; ++i)
                sink.sink("T", "info", "gone");
        }
        // Set after the inner scope, so a ready future covers the sink's destruction as well as
        // the ten calls.
        done->set_value();
    }).detach();
    const bool returned = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    EXPECT_TRUE(returned) << "the sink blocked";
    EXPECT_EQ(console.str(), "");
}

TEST(OstreamSinkTest, FailedStreamReportsNothing) {
    std::ofstream broken("/nonexistent-folder/never.log");
    ASSERT_FALSE(broken.is_open());
    // Declared after the stream it points to, so it is destroyed first, while the stream still
    // exists.
    OstreamSink sink(LogStrategy::logger, &broken, false, 4);
    sink.sink("T", "info", "lost");
}

TEST(OstreamSinkStrategies, LoggerAndSyslogWriteTheLineAndALineEnd) {
    std::ostringstream out;
    OstreamSinkStrategyLogger().output(std::make_unique<std::string>("a"), &out);
    // Neither a null line nor a null stream may add anything to the text compared at the end.
    OstreamSinkStrategyLogger().output(nullptr, &out);
    OstreamSinkStrategyLogger().output(std::make_unique<std::string>("dropped"), nullptr);
    OstreamSinkStrategySyslog().output(std::make_unique<std::string>(" [debug] LoggingTest: syslog line"), &out);
    EXPECT_EQ(out.str(), "a\n [debug] LoggingTest: syslog line\n");
}

// A stream shared with other writers (the program's own console lines on std::cout) gets each log
// line and its line end in one write, so nothing can come between them.
TEST(OstreamSinkStrategies, ALineAndItsLineEndGoOutInOneWrite) {
    // Sets up no put area, so each write reaches xsputn or overflow at once and becomes a chunk of
    // its own. Text followed by a separate '\n' would show as two chunks.
    struct ChunkBuffer : std::streambuf {
        std::vector<std::string> chunks;
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            chunks.emplace_back(s, static_cast<std::size_t>(n));
            return n;
        }
        int_type overflow(int_type c) override {
            chunks.emplace_back(1, traits_type::to_char_type(c));
            return c;
        }
    };
    for (const bool syslog : {false, true}) {
        ChunkBuffer buffer;
        std::ostream out(&buffer);
        auto line = std::make_unique<std::string>(" [info] LoggingTest: one piece");
        if (syslog) {
            OstreamSinkStrategySyslog().output(std::move(line), &out);
        } else {
            OstreamSinkStrategyLogger().output(std::move(line), &out);
        }
        EXPECT_EQ(buffer.chunks, std::vector<std::string>{" [info] LoggingTest: one piece\n"}) << "syslog " << syslog;
    }
}

}  // namespace
