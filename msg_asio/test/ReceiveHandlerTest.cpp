#include <gtest/gtest.h>
#include <logging_manager/testing/LogCapture.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include <msg_asio/MessageFraming.h>
#include <msg_asio/ReceiveHandlerAsio.h>
#include <msg_asio/ReceiveHandlerDelimited.h>

#include "Bytes.h"
#include "LoopbackPair.h"

using namespace varnello::messaging;

namespace {

struct Received {
    std::string topic;
    Bytes payload;
    bool operator==(const Received& other) const { return topic == other.topic && payload == other.payload; }
};

/// Collects what a handler delivers; every wait is bounded. Declare it before the handler: the
/// handler's stop still reports the end of reading to it.
class Collector {
public:
    void attach(ReceiveHandlerBase& handler) {
        handler.connect([this](std::string topic, Bytes payload) {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back({std::move(topic), std::move(payload)});
        });
        handler.connectConnectionStateChanged([this](bool state) {
            std::lock_guard<std::mutex> lock(mutex_);
            states_.push_back(state);
            stateThread_ = std::this_thread::get_id();
        });
    }
    std::vector<Received> messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::vector<bool> states() {
        std::lock_guard<std::mutex> lock(mutex_);
        return states_;
    }
    bool waitForMessages(std::size_t count) {
        return eventually([&] { return messages().size() >= count; });
    }
    bool waitForState() {
        return eventually([&] { return !states().empty(); });
    }
    std::thread::id stateThread() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stateThread_;
    }

private:
    std::mutex mutex_;
    std::vector<Received> messages_;
    std::vector<bool> states_;
    std::thread::id stateThread_;
};

Bytes block(const std::string& text) {
    Bytes out(4 + text.size(), 0);
    out[3] = static_cast<unsigned char>(text.size());
    std::copy(text.begin(), text.end(), out.begin() + 4);
    return out;
}

}  // namespace

TEST(ReceiveHandlerAsio, WithoutTopicEachBlockIsAMessageWithAnEmptyTopic) {
    LoopbackPair pair;
    Collector collector;
    ReceiveHandlerAsio handler(pair.near, false);
    collector.attach(handler);
    ASSERT_TRUE(handler.start());
    pair.send(Bytes{0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 2, 1, 2, 0, 0, 0, 0});
    ASSERT_TRUE(collector.waitForMessages(3));
    EXPECT_EQ(collector.messages(), (std::vector<Received>{{"", bytes("abc")}, {"", Bytes{1, 2}}, {"", Bytes{}}}));
}

TEST(ReceiveHandlerAsio, PeerClosingBetweenTopicAndPayloadDeliversNothing) {
    LoopbackPair pair;
    Collector collector;
    ReceiveHandlerAsio handler(pair.near, true);
    collector.attach(handler);
    ScopedLogCapture capture;
    ASSERT_TRUE(handler.start());
    pair.send(block("topic"));
    pair.far.close();
    ASSERT_TRUE(collector.waitForState());
    handler.stop();
    // A disconnect is a normal event: one debug line (through the sinks, never printed raw).
    EXPECT_TRUE(collector.messages().empty());
    EXPECT_EQ(collector.states(), std::vector<bool>{false});
    EXPECT_EQ(capture.count("[debug] ReceiveHandler: Error reading data: End of file"), 1U);
    EXPECT_EQ(capture.count("ReceiveHandler"), 1U);
}

TEST(ReceiveHandlerAsio, StartTwiceRefusedAndStopThenStartUsesANewQueue) {
    LoopbackPair pair;
    Collector collector;
    ReceiveHandlerAsio handler(pair.near, true);
    collector.attach(handler);
    ASSERT_TRUE(handler.start());
    EXPECT_FALSE(handler.start());
    // Stop while the reader waits for data: prompt, and the state signal fires on the reader thread.
    handler.stop();
    ASSERT_EQ(collector.states(), std::vector<bool>{false});
    EXPECT_NE(collector.stateThread(), std::this_thread::get_id());
    ASSERT_TRUE(handler.start());
    Bytes message = block("t");
    const Bytes payload = block("p");
    message.insert(message.end(), payload.begin(), payload.end());
    pair.send(message);
    ASSERT_TRUE(collector.waitForMessages(1));
    EXPECT_EQ(collector.messages().front(), (Received{"t", bytes("p")}));
}

// A handler whose read state the test can see: whether the awaited read is pending. It stops the
// reader thread itself: that thread calls the handler's virtual reads, which must not run while
// the destructors below this one rewrite the object's type.
struct ProbedHandler : ReceiveHandlerAsio {
    using ReceiveHandlerAsio::ReceiveHandlerAsio;
    using ReceiveHandlerBase::readOutstanding;
    ProbedHandler(const ProbedHandler&) = delete;
    ProbedHandler& operator=(const ProbedHandler&) = delete;
    ~ProbedHandler() override { stop(); }
};

// A stop and a start while the I/O thread is busy elsewhere: the read that the stop gave up is
// still queued when the new start's read is asked for and the bytes arrive. Started then, it took
// the bytes and the new read waited for them in vain.
TEST(ReceiveHandlerAsio, ARestartWhileTheIoThreadIsBusyLosesNoBytes) {
    LoopbackPair pair;
    struct Gate {
        std::promise<void> promise;
        bool open = false;
        void release() {
            if (!open) {
                open = true;
                promise.set_value();
            }
        }
        ~Gate() { release(); }  // before the pair joins its I/O thread, whatever failed
    } gate;
    std::promise<void> busy;
    boost::asio::post(pair.io(), [&busy, released = gate.promise.get_future().share()] {
        busy.set_value();
        released.wait();
    });
    busy.get_future().wait();
    Collector collector;
    ProbedHandler handler(pair.near, true);
    collector.attach(handler);
    ASSERT_TRUE(handler.start());
    ASSERT_TRUE(eventually([&] { return handler.readOutstanding(); }));  // queued behind the busy handler
    handler.stop();
    ASSERT_TRUE(handler.start());
    ASSERT_TRUE(eventually([&] { return handler.readOutstanding(); }));
    Bytes message = block("t");
    const Bytes payload = block("p");
    message.insert(message.end(), payload.begin(), payload.end());
    pair.send(message);
    gate.release();
    ASSERT_TRUE(collector.waitForMessages(1));
    EXPECT_EQ(collector.messages().front(), (Received{"t", bytes("p")}));
}

TEST(ReceiveHandlerAsio, AStopPrintsNothingForTheReadItCancels) {
    LoopbackPair pair;
    Collector collector;
    ReceiveHandlerAsio handler(pair.near, true);
    collector.attach(handler);
    ScopedLogCapture capture;
    testing::internal::CaptureStdout();
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(handler.start());
        // Half a block: the reader is waiting for the rest of it when the stop comes.
        pair.send(Bytes{0, 0, 0, 9, 'x'});
        ASSERT_TRUE(eventually([&] { return pair.near->available() == 0; }));
        handler.stop();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(capture.count("ReceiveHandler"), 0U);
    EXPECT_EQ(collector.states(), std::vector<bool>(20, false));
}

TEST(ReceiveHandlerAsio, ManyMessagesOfOneSegmentComeOutWholeAndInOrder) {
    LoopbackPair pair;
    Collector collector;
    ReceiveHandlerAsio handler(pair.near, true);
    collector.attach(handler);
    Bytes stream;
    std::vector<Received> sent;
    for (int i = 0; i < 8; ++i) {
        const std::string payload(static_cast<std::size_t>(i) * 300, static_cast<char>('a' + i));
        const auto frame =
            varnello::intercoms::frameLengthPrefixed("t" + std::to_string(i), payload.data(), payload.size());
        stream.insert(stream.end(), frame->begin(), frame->end());
        sent.push_back({"t" + std::to_string(i), bytes(payload)});
    }
    ASSERT_TRUE(handler.start());
    pair.send(stream);
    ASSERT_TRUE(collector.waitForMessages(sent.size()));
    EXPECT_EQ(collector.messages(), sent);
}

TEST(ReceiveHandlerAsio, StartOnAClosedSocketIsRefused) {
    LoopbackPair pair;
    pair.near->close();
    ReceiveHandlerAsio handler(pair.near, false);
    ScopedLogCapture capture;
    EXPECT_FALSE(handler.start());
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"[warn] ReceiveHandler: Receive handler asio was started "
                                                           "on a closed socket.  Cannot read"});
}

TEST(ReceiveHandlerAsio, ASlowSlotSeesTheNewestTenMessages) {
    LoopbackPair pair;
    ReceiveHandlerAsio handler(pair.near, false);
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<int> seen;
    handler.connect([&](std::string, Bytes payload) {
        std::unique_lock<std::mutex> lock(mutex);
        seen.push_back(payload.at(0));
        if (seen.size() == 1) {
            released.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        }
    });
    ASSERT_TRUE(handler.start());
    pair.send(block(std::string(1, char(1))));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size() == 1;
    }));
    Bytes rest;
    for (int i = 2; i <= 12; ++i) {
        const Bytes one = block(std::string(1, char(i)));
        rest.insert(rest.end(), one.begin(), one.end());
    }
    pair.send(rest);
    // The reader queues all eleven; the queue keeps the newest ten.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size() == 11;
    }));
    handler.stop();  // before the slot's state goes
    EXPECT_EQ(seen, (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(ReceiveHandlerAsio, ADeclaredLengthAboveTheMaximumClosesTheConnection) {
    LoopbackPair pair;
    Collector collector;
    ReceiveHandlerAsio handler(pair.near, false, 1024);
    collector.attach(handler);
    ScopedLogCapture capture;
    ASSERT_TRUE(handler.start());
    pair.send(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 'x'});
    ASSERT_TRUE(collector.waitForState());
    EXPECT_TRUE(capture.contains("[warn] ReceiveHandler: Receive handler: a block longer than 1024 bytes"));
    // The far end sees the end of the stream.
    boost::system::error_code error;
    unsigned char one = 0;
    pair.far.read_some(boost::asio::buffer(&one, 1), error);
    EXPECT_EQ(error, boost::asio::error::eof);
    EXPECT_TRUE(collector.messages().empty());
}

TEST(ReceiveHandlerAsio, DestroyingTheHandlerWithAReadPendingIsSafe) {
    // The pending read completes (aborted) after the handler is gone; it owns what it writes to.
    LoopbackPair pair;
    {
        ReceiveHandlerAsio handler(pair.near, false);
        ASSERT_TRUE(handler.start());
        pair.send(Bytes{0, 0, 0, 100, 1, 2, 3});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pair.send(Bytes(200, 7));
    // The socket belongs to the I/O thread: close it there and learn the result from there.
    std::promise<bool> closed;
    boost::asio::post(pair.io(), [&] {
        pair.near->close();
        closed.set_value(!pair.near->is_open());
    });
    auto result = closed.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

TEST(ReceiveHandlerDelimited, BytesAfterTheDelimiterStayBuffered) {
    LoopbackPair pair;
    Collector collector;
    ReceiveHandlerDelimited handler(pair.near, false, '\n');
    collector.attach(handler);
    ASSERT_TRUE(handler.start());
    pair.send(bytes("a\nb"));
    ASSERT_TRUE(collector.waitForMessages(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(collector.messages(), (std::vector<Received>{{"", bytes("a\n")}}));
    pair.send(bytes("c\n"));
    ASSERT_TRUE(collector.waitForMessages(2));
    EXPECT_EQ(collector.messages().back(), (Received{"", bytes("bc\n")}));
}

TEST(ReceiveHandlerDelimited, TopicAndPayloadKeepTheirDelimiters) {
    LoopbackPair pair;
    Collector collector;
    ReceiveHandlerDelimited handler(pair.near, true, '\n');
    collector.attach(handler);
    ASSERT_TRUE(handler.start());
    pair.send(bytes("abc\nhi\n"));
    ASSERT_TRUE(collector.waitForMessages(1));
    EXPECT_EQ(collector.messages().front(), (Received{"abc\n", bytes("hi\n")}));
}

TEST(ReceiveHandlerDelimited, AnEndlessRunWithoutDelimiterClosesTheConnection) {
    LoopbackPair pair;
    Collector collector;
    ReceiveHandlerDelimited handler(pair.near, false, '\n', 4096);
    collector.attach(handler);
    ScopedLogCapture capture;
    ASSERT_TRUE(handler.start());
    boost::system::error_code error;
    const Bytes run(16384, 'x');
    boost::asio::write(pair.far, boost::asio::buffer(run), error);
    ASSERT_TRUE(collector.waitForState());
    EXPECT_TRUE(capture.contains("[warn] ReceiveHandler: Receive handler: a block longer than 4096 bytes"));
    EXPECT_TRUE(collector.messages().empty());
}
