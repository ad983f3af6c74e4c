// What the handler reaches out to (the push sink, the ports' slots) runs after its mutex: a slot
// that asks the handler from another thread is answered at once. And the ordered deferral itself.

#include <future>
#include <thread>

#include <message_board/CyberSecurityContract.h>
#include <pellin_application/http_security/DeferredCalls.h>

#include "HandlerFixture.h"

using namespace http_test;
using namespace std::chrono_literals;

namespace {

// Asks the handler from a thread of its own, as a slot handing work to another thread does, and
// notes whether the answer came within the bound (it cannot while the caller holds the handler's
// mutex). The threads are joined at the end, once the handler's mutex is free again.
class OtherThreadAsker {
public:
    ~OtherThreadAsker() {
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    void ask(PellinHttpHandlerV2& handler) {
        auto answered = std::make_shared<std::promise<void>>();
        std::future<void> answer = answered->get_future();
        threads_.emplace_back([&handler, answered] {
            handler.securityMode();
            answered->set_value();
        });
        const bool inTime = answer.wait_for(10s) == std::future_status::ready;
        std::lock_guard<std::mutex> lock(mutex_);
        inTime_.push_back(inTime);
    }
    std::vector<bool> inTime() {
        std::lock_guard<std::mutex> lock(mutex_);
        return inTime_;
    }

private:
    std::mutex mutex_;
    std::vector<bool> inTime_;
    std::vector<std::thread> threads_;
};

}  // namespace

using CallsOutsideTheLockTest = HandlerFixture;

TEST_F(CallsOutsideTheLockTest, APushSinkMayAskTheHandlerFromAnotherThread) {
    OtherThreadAsker asker;
    onPush = [&](const std::string&) { asker.ask(*handler); };
    const Answer set = login("admin1", "Admin#pw1",
                             "SetCredentials:viewer1:" + payload("admin1", "Admin#pw1", "Viewer#pw1") + ":Viewer");
    EXPECT_EQ(set.header("Y-CredentialsSet"), "add");
    EXPECT_EQ(asker.inTime(), std::vector<bool>{true});
    onPush = nullptr;
}

// The expiry check of the cache's sweep logs an expired user out: the ports' slot hears of it
// after the handler's mutex is released.
TEST_F(CallsOutsideTheLockTest, APortSlotHearingOfALogOutMayAskTheHandler) {
    auto& contract = varnello::messaging::CyberSecurityContract::instance();
    constexpr int PORT = 17999;
    const std::string address = "10.0.0.19";
    ASSERT_NO_FATAL_FAILURE(addViewerWithExpiry());
    OtherThreadAsker asker;
    contract.setTcpPortsVector({PORT});
    contract.subscribeToIpPortAllowed(address, PORT, [&](bool allowed) {
        if (!allowed) {
            asker.ask(*handler);
        }
    });
    ASSERT_EQ(login("viewer1", "Viewer#pw1", "GetToken", address).header("Y-Token").size(), 64U);
    ASSERT_TRUE(contract.isIpSecured(address));
    clock.now += std::chrono::hours(24 * 31);
    cache.sweep();
    EXPECT_FALSE(contract.isIpSecured(address));
    const std::vector<bool> inTime = asker.inTime();
    EXPECT_FALSE(inTime.empty());
    EXPECT_EQ(std::count(inTime.begin(), inTime.end(), false), 0);
    contract.unsubscribeFromIpPortAllowed(address, PORT);
    contract.setTcpPortsVector({});
}

TEST(DeferredCallsTest, CallsAreMadeInOrderAndACallThatRunsAgainReturnsAtOnce) {
    DeferredCalls calls;
    std::vector<std::string> made;
    calls.post([&] { made.push_back("first"); });
    calls.post([&] {
        made.push_back("second");
        calls.post([&] { made.push_back("posted by the second"); });
        calls.run();  // on the thread making the calls: returns at once
        made.push_back("second again");
    });
    calls.post([] { throw std::runtime_error("dropped"); });
    calls.post([&] { made.push_back("after the throw"); });
    calls.run();
    EXPECT_EQ(made,
              (std::vector<std::string>{"first", "second", "second again", "after the throw", "posted by the second"}));
    calls.run();
    EXPECT_EQ(made.size(), 5U) << "nothing is made twice";
}

// A thread that runs while another makes the calls returns only once its own call was made.
TEST(DeferredCallsTest, RunReturnsOnceTheCallsPostedBeforeItWereMade) {
    DeferredCalls calls;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> firstEntered;
    std::atomic<bool> secondMade{false};
    calls.post([&] {
        firstEntered.set_value();
        released.wait();
    });
    std::thread maker([&] { calls.run(); });
    firstEntered.get_future().wait();
    std::thread other([&] {
        calls.post([&] { secondMade = true; });
        calls.run();
        EXPECT_TRUE(secondMade.load());
    });
    release.set_value();
    other.join();
    maker.join();
    EXPECT_TRUE(secondMade.load());
}
