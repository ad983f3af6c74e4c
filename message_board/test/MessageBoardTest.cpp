/*
 * Tests the board that connects senders and receivers by a text key made of group and name. A
 * dispatched plain value goes to the current subscriber and is not kept, while a dispatched
 * callable, the provider, is stored and run again for later reads and new subscriptions. A key has
 * one active subscriber, counts its subscriptions and holds one value type until the last of them
 * leaves. dispatch returns whether a subscriber took the value, which the tests use to see who is
 * still subscribed.
 */
#include <message_board/MessageBoard.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <logging_manager/testing/LogCapture.h>

namespace varnello {
namespace messaging {
namespace {

/// A board of its own for each test; the process-wide one stays untouched.
struct TestBoard : MessageBoard {
    using MessageBoard::keyExpr;
};

TEST(MessageBoard, KeyIsGroupColonName) {
    // Nothing is checked or trimmed: an empty part still leaves the colon, and a group may contain
    // colons itself.
    const std::vector<std::vector<std::string>> cases = {
        {"a", "b", "a:b"}, {"", "x", ":x"}, {"a", "", "a:"}, {"JSON:PTZ", "AddCamera", "JSON:PTZ:AddCamera"}};
    for (const auto& c : cases) {
        EXPECT_EQ(TestBoard::keyExpr(c[0], c[1]), c[2]);
    }
    EXPECT_EQ(&MessageBoard::instance(), &MessageBoard::instance());
}

TEST(MessageBoard, SubscriberReceivesLaterDispatchesByValueAndByProvider) {
    TestBoard board;
    std::vector<int> seen;
    ASSERT_TRUE(board.subscribeToUpdate<int>("g", "k", [&](const int& v) { seen.push_back(v); }));
    EXPECT_TRUE(seen.empty());

    EXPECT_TRUE(board.dispatch<int>("g", "k", 7));
    EXPECT_TRUE(board.dispatch<int>("g", "k", [] { return 8; }));
    // Nobody subscribes to this key, so dispatch returns false and seen gains nothing.
    EXPECT_FALSE(board.dispatch<int>("g", "other", 9));
    EXPECT_EQ(seen, (std::vector<int>{7, 8}));
}

TEST(MessageBoard, ProviderIsStoredAndReevaluatedButValueIsNot) {
    TestBoard board;
    int state = 1;
    // The provider captures state by reference, so a later change shows at the next read. The
    // false only says that no subscriber was there; the provider is stored all the same.
    EXPECT_FALSE(board.dispatch<int>("g", "provided", [&state] { return state; }));
    EXPECT_FALSE(board.dispatch<int>("g", "sent", 5));

    state = 2;
    EXPECT_EQ(board.read<int>("g", "provided", -1), 2);
    EXPECT_EQ(board.read<int>("g", "sent", -1), -1);
    EXPECT_EQ(board.read<int>("g", "never", -1), -1);

    std::vector<int> provided, sent;
    board.subscribeToUpdate<int>("g", "provided", [&](const int& v) { provided.push_back(v); });
    board.subscribeToUpdate<int>("g", "sent", [&](const int& v) { sent.push_back(v); });
    // The new subscriber gets the provider's current value at once, whereas the plain value sent
    // earlier is gone.
    EXPECT_EQ(provided, std::vector<int>{2});
    EXPECT_TRUE(sent.empty());
}

TEST(MessageBoard, OneSubscriberPerKeyAndCountedUnsubscribes) {
    TestBoard board;
    int first = 0, second = 0, third = 0;
    // With a provider stored, each subscription calls its subscriber immediately, which is why
    // both counters begin at 1.
    board.dispatch<bool>("g", "k", [] { return true; });
    board.subscribeToUpdate<bool>("g", "k", [&](const bool&) { ++first; });
    // Takes the place of the first subscriber, yet raises the count of the key to 2.
    board.subscribeToUpdate<bool>("g", "k", [&](const bool&) { ++second; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    board.dispatch<bool>("g", "k", false);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);

    board.unsubscribe("g", "k");  // count 2 -> 1: the second subscriber stays
    board.dispatch<bool>("g", "k", false);
    EXPECT_EQ(second, 3);

    board.unsubscribe("g", "k");  // last one: subscriber, count and provider go
    EXPECT_FALSE(board.dispatch<bool>("g", "k", false));
    EXPECT_FALSE(board.read<bool>("g", "k", false));
    board.subscribeToUpdate<bool>("g", "k", [&](const bool&) { ++third; });
    EXPECT_EQ(third, 0);
}

TEST(MessageBoard, UnsubscribeByIdUndoesThatSubscriptionAlone) {
    TestBoard board;
    std::vector<std::string> seen;
    board.dispatch<int>("g", "k", [] { return 1; });
    const auto first = board.subscribeWithId<int>("g", "k", [&](const int&) { seen.push_back("first"); });
    const auto second = board.subscribeWithId<int>("g", "k", [&](const int&) { seen.push_back("second"); });
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    // The provider has called both subscribers already; only what arrives after the unsubscribes
    // counts.
    seen.clear();

    board.unsubscribe("g", "k", first);  // left after its successor came: the successor stays
    board.unsubscribe("g", "k", first);  // once only: a repeat takes nothing
    EXPECT_TRUE(board.dispatch<int>("g", "k", 2));
    EXPECT_EQ(seen, std::vector<std::string>{"second"});

    board.unsubscribe("g", "k", second);  // the last one: the provider goes too
    EXPECT_FALSE(board.dispatch<int>("g", "k", 3));
    EXPECT_EQ(board.read<int>("g", "k", -1), -1);
    EXPECT_NE(board.subscribeWithId<bool>("g", "k", [](const bool&) {}), 0u);  // the key is free for any type

    // The newer leaving first takes its subscriber, yet the older connect still holds the provider.
    board.dispatch<int>("g", "p", [] { return 5; });
    const auto older = board.subscribeWithId<int>("g", "p", [](const int&) {});
    const auto newer = board.subscribeWithId<int>("g", "p", [](const int&) {});
    board.unsubscribe("g", "p", newer);
    // The older subscriber does not come back: nobody takes the 6, while the provider still gives
    // 5.
    EXPECT_FALSE(board.dispatch<int>("g", "p", 6));
    EXPECT_EQ(board.read<int>("g", "p", -1), 5);
    board.unsubscribe("g", "p", older);
    EXPECT_EQ(board.read<int>("g", "p", -1), -1);

    // An id that its group's removal already undid takes nothing from a later subscriber.
    const auto erased = board.subscribeWithId<int>("g", "e", [](const int&) {});
    // Undoes the subscription behind erased along with the rest of the group, so its id must not
    // count against the key any more.
    board.unsubscribeAll("g");
    int later = 0;
    board.subscribeToUpdate<int>("g", "e", [&](const int&) { ++later; });
    board.unsubscribe("g", "e", erased);
    EXPECT_TRUE(board.dispatch<int>("g", "e", 1));
    EXPECT_EQ(later, 1);
}

TEST(MessageBoard, UnsubscribeWithoutCountKeepsProvider) {
    TestBoard board;
    board.dispatch<int>("g", "k", [] { return 4; });
    // There is no subscription to count down, so the provider stays; it goes only with the last
    // subscription of a key.
    board.unsubscribe("g", "k");
    EXPECT_EQ(board.read<int>("g", "k", 0), 4);
}

TEST(MessageBoard, UnsubscribeAllRemovesWholeGroupsOnly) {
    const std::vector<std::string> keys = {"JSON:PTZ:AddCamera", "JSON:PTZ:GetCameras", "JSON:PTZX:Cmd",
                                           "JSON:PTZ_2:Cmd",     "JSON:RULES:AddRule",  "Other:x"};
    struct Case {
        std::string group;
        std::vector<bool> kept;
    };
    // A group matches whole parts between colons: JSON:PTZ takes JSON:PTZ:AddCamera but not
    // JSON:PTZX:Cmd, and the cut name JSON:PT takes nothing. A colon at the end makes no
    // difference, a full key matches itself, and the empty group takes every key.
    const std::vector<Case> cases = {
        {"JSON:PTZ", {false, false, true, true, true, true}},
        {"JSON", {false, false, false, false, false, true}},
        {"JSON:", {false, false, false, false, false, true}},
        {"JSON:PT", {true, true, true, true, true, true}},
        {"JSON:PTZ:AddCamera", {false, true, true, true, true, true}},
        {"", {false, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        TestBoard board;
        for (const auto& key : keys) {
            // Splits at the last colon, so JSON:PTZ:AddCamera gives group JSON:PTZ and name
            // AddCamera.
            const auto colon = key.rfind(':');
            board.subscribeToUpdate<int>(key.substr(0, colon), key.substr(colon + 1), [](const int&) {});
            // The second subscription brings the count to 2, so the test fails if unsubscribeAll
            // only counts down by one.
            board.subscribeToUpdate<int>(key.substr(0, colon), key.substr(colon + 1), [](const int&) {});
        }
        board.unsubscribeAll(c.group);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto colon = keys[i].rfind(':');
            EXPECT_EQ(board.dispatch<int>(keys[i].substr(0, colon), keys[i].substr(colon + 1), 1), c.kept[i])
                << "group '" << c.group << "', key " << keys[i];
        }
    }
}

TEST(MessageBoard, SecondValueTypeOnAKeyIsRefusedAndLogged) {
    ScopedLogCapture log;
    TestBoard board;
    std::vector<int> seen;
    // Whichever comes first fixes the type of a key, be it a provider or a subscriber; both keys
    // are int from here on.
    board.dispatch<int>("g", "provided", [] { return 3; });
    board.subscribeToUpdate<int>("g", "subscribed", [&](const int& v) { seen.push_back(v); });

    std::string text;
    EXPECT_FALSE(board.subscribeToUpdate<std::string>("g", "provided", [&](const std::string& v) { text = v; }));
    EXPECT_FALSE(board.dispatch<std::string>("g", "subscribed", std::string("x")));
    EXPECT_FALSE(board.dispatch<double>("g", "subscribed", [] { return 1.5; }));
    EXPECT_FALSE(board.dispatch<double>("g", "provided", [] { return 1.5; }));
    // A read with the wrong type gives the caller's default instead of an error.
    EXPECT_EQ(board.read<std::string>("g", "provided", "default"), "default");
    EXPECT_EQ(board.read<double>("g", "subscribed", 2.5), 2.5);
    // The log names the type as the C++ library spells it, where std::string is a basic_string.
    EXPECT_TRUE(log.containsAll({"Refused to subscribe", "g:provided", "basic_string"}));
    EXPECT_TRUE(log.containsAll({"Refused to dispatch", "g:subscribed", "double"}));
    EXPECT_TRUE(log.containsAll({"Refused to read", "g:provided"}));

    // The keys keep working with their own type.
    EXPECT_EQ(board.read<int>("g", "provided", 0), 3);
    EXPECT_TRUE(board.dispatch<int>("g", "subscribed", 5));
    EXPECT_EQ(seen, std::vector<int>{5});
    EXPECT_TRUE(text.empty());

    // Once a key is gone it may be used with another type.
    board.unsubscribe("g", "subscribed");
    EXPECT_TRUE(board.subscribeToUpdate<std::string>("g", "subscribed", [&](const std::string& v) { text = v; }));
    EXPECT_TRUE(board.dispatch<std::string>("g", "subscribed", std::string("y")));
    EXPECT_EQ(text, "y");
}

TEST(MessageBoard, ErrorsOfCallablesPropagateAndReleaseTheLock) {
    TestBoard board;
    // dispatch runs the provider itself, so an empty callable throws here and not only at a later
    // read.
    EXPECT_THROW(board.dispatch<int>("g", "empty", std::function<int()>()), std::bad_function_call);
    EXPECT_EQ(board.read<int>("g", "empty", 6), 6);  // stored without a target

    board.subscribeToUpdate<int>("g", "throws", [](const int&) { throw std::runtime_error("subscriber failed"); });
    EXPECT_THROW(board.dispatch<int>("g", "throws", 1), std::runtime_error);
    EXPECT_THROW(board.dispatch<int>("g", "throws", [] { return 2; }), std::runtime_error);
    // The provider was stored before the subscriber threw, so its value can still be read.
    EXPECT_EQ(board.read<int>("g", "throws", 0), 2);

    board.dispatch<int>("g", "provided", [] { return 1; });
    // The stored provider makes the subscription call its subscriber at once, so an empty one
    // throws here.
    EXPECT_THROW(board.subscribeToUpdate<int>("g", "provided", EventDispatcher::Subscriber<int>()),
                 std::bad_function_call);
}

TEST(MessageBoard, SubscriberCalledByDispatchMayUseTheBoard) {
    TestBoard board;
    int relayed = 0;
    // Reads another key from inside a dispatch on the same thread, which the board has to allow:
    // 40 read plus 2 received gives 42.
    board.subscribeToUpdate<int>("g", "relay", [&](const int& v) { relayed = board.read<int>("g", "value", 0) + v; });
    board.dispatch<int>("g", "value", [] { return 40; });
    board.dispatch<int>("g", "relay", 2);
    EXPECT_EQ(relayed, 42);
}

TEST(MessageBoard, ConsumingConnectTakesTheStoredValueOnce) {
    EventDispatcher dispatcher;
    int got = 0;
    dispatcher.dispatch<int>("k", [] { return 9; });
    // The final argument true makes connect take the stored provider away after delivering its
    // value, so the read below gives its default.
    dispatcher.connect<int>(
        "k", [&](const int& v) { got = v; }, true);
    EXPECT_EQ(got, 9);
    EXPECT_EQ(dispatcher.read<int>("k", -1), -1);
}

TEST(MessageBoard, MovedBoardKeepsItsKeysAndTheSourceFailsSafely) {
    TestBoard source;
    source.dispatch<int>("g", "k", [] { return 11; });
    TestBoard target(std::move(source));
    EXPECT_EQ(target.read<int>("g", "k", 0), 11);
    // After the move the source acts like an empty board: reads give the default, dispatch finds
    // no subscriber, and removing a group does nothing.
    EXPECT_EQ(source.read<int>("g", "k", 0), 0);  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(source.dispatch<int>("g", "k", 1));
    source.unsubscribeAll("g");
}

TEST(MessageBoard, ConcurrentDispatchesAllArrive) {
    TestBoard board;
    std::atomic<int> received{0};
    // Runs on whichever thread dispatches, so the sum has to be atomic.
    board.subscribeToUpdate<int>("g", "k", [&](const int& v) { received += v; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&board, t] {
            for (int i = 0; i < 1000; ++i) {
                board.dispatch<int>("g", "k", 1);
                // Each thread replaces the provider of its own key. i is captured by value because
                // the provider outlives the loop; the last one stored under p0 gives 999.
                board.dispatch<int>("g", "p" + std::to_string(t), [i] { return i; });
                board.read<int>("g", "p" + std::to_string(t), 0);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Four threads send the value 1 a thousand times each, so a lost dispatch would show as a
    // smaller sum.
    EXPECT_EQ(received.load(), 4000);
    EXPECT_EQ(board.read<int>("g", "p0", 0), 999);
}

}  // namespace
}  // namespace messaging
}  // namespace varnello
