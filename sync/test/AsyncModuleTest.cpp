/*
 * Feeds an asynchronous module through its input slot and checks what its worker delivers: the
 * order, the loss on a full buffer, elements whose destruction feeds the module again, and a
 * failing receiver. Where the buffer content matters, `busy` and `release` hold the worker inside
 * one delivery, so what arrives meanwhile has to wait in the buffer. Recorders and gates are
 * declared before the module, so they outlive the module whose receivers refer to them.
 */
#include <sync/AsyncModule.h>

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using varnello::sync::AsyncModule;
using varnello::testing::Gate;
using varnello::testing::Recorder;

/// Captures what is written to std::cout while it lives.
class CoutCapture {
public:
    // `captured_` is declared before `previous_`, so it is already built when its buffer is handed
    // to std::cout here.
    CoutCapture() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}
    // std::cout gets its own buffer back before `captured_` is destroyed; otherwise later output
    // would go to a dead buffer.
    ~CoutCapture() { std::cout.rdbuf(previous_); }
    std::string text() const { return captured_.str(); }

private:
    std::ostringstream captured_;
    std::streambuf* previous_;
};

TEST(AsyncModule, DeliversInArrivalOrder) {
    Recorder<int> delivered;
    AsyncModule<int> module(100);
    module.signal().connect([&delivered](const int& value) { delivered.add(value); });
    for (int i = 0; i < 50; ++i) {
        module.slot(i);
    }
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(delivered.waitFor(50), expected);
}

TEST(AsyncModule, FullBufferDropsTheOldestWithAWarning) {
    Gate busy, release;
    Recorder<std::string> delivered;
    AsyncModule<std::string> module(1);
    module.signal().connect([&](const std::string& value) {
        if (value == "busy") {
            busy.open();
            release.wait();
        }
        delivered.add(value);
    });
    module.slot("busy");
    busy.wait();
    std::string warnings;
    {
        CoutCapture capture;
        module.slot("a");
        // The buffer holds one element and "a" fills it, so "b" pushes it out: one warning, and
        // "b" follows "busy".
        module.slot("b");
        warnings = capture.text();
    }
    EXPECT_EQ(warnings, "Warning: AsyncModule dropped input due to full buffer\n");
    release.open();
    EXPECT_EQ(delivered.waitFor(2), (std::vector<std::string>{"busy", "b"}));
}

TEST(AsyncModule, AnElementReleasedByTheWorkerMayFeedTheModule) {
    Gate handedOver;
    Recorder<int> delivered;
    AsyncModule<std::shared_ptr<int>> module(10);
    module.signal().connect([&](const std::shared_ptr<int>& value) {
        if (*value == 1) {
            handedOver.wait();  // the caller's reference is gone: the worker now holds the last one
        }
        delivered.add(*value);
    });
    // The deleter runs where the last reference is dropped, which the gate makes the worker's
    // thread. It calls `slot` from there, so the release must not happen under a lock that `slot`
    // needs.
    module.slot(std::shared_ptr<int>(new int(1), [&module](int* first) {
        delete first;
        module.slot(std::make_shared<int>(2));
    }));
    handedOver.open();
    EXPECT_EQ(delivered.waitFor(2), (std::vector<int>{1, 2}));
}

TEST(AsyncModule, AnElementDroppedForAFullBufferMayFeedTheModule) {
    Gate busy, release;
    Recorder<int> delivered;
    AsyncModule<std::shared_ptr<int>> module(1);
    module.signal().connect([&](const std::shared_ptr<int>& value) {
        if (*value == 0) {
            busy.open();
            release.wait();
        }
        delivered.add(*value);
    });
    module.slot(std::make_shared<int>(0));
    busy.wait();
    CoutCapture capture;
    varnello::testing::finishesOrEndsTheProgram("an overflow whose dropped element feeds the module", [&] {
        module.slot(std::shared_ptr<int>(new int(1), [&module](int* dropped) {
            delete dropped;
            module.slot(std::make_shared<int>(3));
        }));
        module.slot(std::make_shared<int>(2));  // drops 1, whose release queues 3 and drops 2
    });
    release.open();
    EXPECT_EQ(delivered.waitFor(2), (std::vector<int>{0, 3}));
}

TEST(AsyncModule, SlotFailureIsRethrownByEveryLaterCall) {
    std::promise<void> workerEnded;
    AsyncModule<int> module(10);
    module.signal().connect([&workerEnded](const int&) {
        // The future becomes ready at the end of the worker's thread, not here. With a plain
        // set_value the test could call `slot` before the exception has left this receiver and
        // been recorded.
        workerEnded.set_value_at_thread_exit();
        throw std::runtime_error("recorder failed");
    });
    module.slot(1);
    ASSERT_TRUE(varnello::testing::becomesReady(workerEnded.get_future()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            module.slot(2);
            ADD_FAILURE() << "call " << attempt << " after the failure was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "recorder failed");
        }
    }
}

}  // namespace
