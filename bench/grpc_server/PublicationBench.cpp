// Publication to delivery through the server's background queue to 1, 10 and 50 topic slots,
// beside a plain mutex and condition-variable queue with one worker calling the same slots. Each
// iteration publishes one server message (copied once, as the server does) and waits until every
// slot has seen it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <HeapCounter.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/grpc_server/PubSubSignals.h>
#include <varnello/pellin/protobuf/server_message.pb.h>

#include "BenchServers.h"

namespace {

using namespace varnello::pellin::grpc_server;
namespace pb = varnello::pellin::protobuf;

using Slot = std::function<void(const std::shared_ptr<const pb::ServerMessage>&, const std::string&)>;

/// Counts deliveries; the publisher waits until a round has reached every slot.
class Deliveries {
public:
    // The number of slots is the size of one round, so it must equal the number of connected
    // slots. With fewer slots connected, waitRound() would never return.
    explicit Deliveries(int slots) : slots_(slots) {}
    // fetch_add returns the value before the addition, so the + 1 gives this delivery's own
    // number. Only the delivery that meets the target notifies: with 10 slots, the third round has
    // target 30 and the 30th delivery wakes the publisher.
    void delivered() {
        if (count_.fetch_add(1) + 1 == target_.load()) {
            // Without the lock, the notification could fall between the publisher's check of the
            // counts and its sleep, and be lost.
            std::lock_guard<std::mutex> lock(mutex_);
            condition_.notify_one();
        }
    }
    // Called before the publication, so that the round's last delivery compares itself with the
    // raised target. Both counts run on over all rounds and are not reset.
    void expectOneRound() { target_.fetch_add(slots_); }
    void waitRound() {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return count_.load() >= target_.load(); });
    }

private:
    const int slots_;
    std::atomic<long> count_{0};
    std::atomic<long> target_{0};
    std::mutex mutex_;
    std::condition_variable condition_;
};

/// The reference: a FIFO under a mutex, one worker, the slots called in order.
class PlainQueue {
public:
    explicit PlainQueue(std::vector<Slot> slots) : slots_(std::move(slots)), worker_([this] { run(); }) {}
    // Queued items are dropped, not delivered, since run() checks stop_ first. The join must come
    // before the members go, as the worker uses them until it returns.
    ~PlainQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        condition_.notify_one();
        worker_.join();
    }
    // The message is copied before the lock is taken, so the worker is not held up by the copy.
    void publish(const pb::ServerMessage& message, const std::string& client) {
        auto copy = std::make_shared<const pb::ServerMessage>(message);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.emplace_back(std::move(copy), client);
        }
        condition_.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            condition_.wait(lock, [this] { return stop_ || !items_.empty(); });
            if (stop_) {
                return;
            }
            auto item = std::move(items_.front());
            items_.pop_front();
            // Slots run without the lock, so publish() can queue further items meanwhile. The item
            // was moved out of the deque first and is the worker's own.
            lock.unlock();
            for (const Slot& slot : slots_) {
                slot(item.first, item.second);
            }
            lock.lock();
        }
    }

    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<std::pair<std::shared_ptr<const pb::ServerMessage>, std::string>> items_;
    bool stop_ = false;
    // Declared last because members are initialised in this order: the thread starts in the
    // constructor and at once uses the mutex, the deque and stop_.
    std::thread worker_;
};

// A message that fails this test is not counted, and its round would never end. The slot holds a
// reference, so the Deliveries object must outlive every call.
Slot countingSlot(Deliveries& deliveries) {
    return [&deliveries](const std::shared_ptr<const pb::ServerMessage>& message, const std::string& client) {
        if (isAddressedTo(client, "subscriber") && message->has_state_msg()) {
            deliveries.delivered();
        }
    };
}

void report(benchmark::State& state, std::size_t allocationsBefore) {
    state.counters["allocs_per_publication"] =
        static_cast<double>(varnello::bench::heapAllocations() - allocationsBefore) /
        static_cast<double>(state.iterations());
}

void BM_ServerPublication(benchmark::State& state) {
    const int slots = static_cast<int>(state.range(0));
    Deliveries deliveries(slots);
    GrpcAsyncServer server(nullptr, true, "127.0.0.1", 0, ServerParts());
    server.run();
    std::vector<varnello::ytl::Connection> connections;
    for (int i = 0; i < slots; ++i) {
        connections.push_back(server.pubSubSignals()->serverMessage.connect(countingSlot(deliveries)));
    }
    const pb::ServerMessage message = varnello::bench::sampleServerMessage();
    // Taken after the server, the connections and the sample exist, so their allocations stay out
    // of the count.
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        deliveries.expectOneRound();
        server.publishServerMessage(message, "");
        deliveries.waitRound();
    }
    report(state, before);
    server.shutdown();
    for (auto& connection : connections) {
        connection.disconnect();
    }
}

void BM_PlainQueuePublication(benchmark::State& state) {
    const int slots = static_cast<int>(state.range(0));
    Deliveries deliveries(slots);
    // Copies of one slot, all of which count into the same Deliveries object.
    std::vector<Slot> list(static_cast<std::size_t>(slots), countingSlot(deliveries));
    PlainQueue queue(std::move(list));
    const pb::ServerMessage message = varnello::bench::sampleServerMessage();
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        deliveries.expectOneRound();
        queue.publish(message, "");
        deliveries.waitRound();
    }
    report(state, before);
}

// Real time, because the publishing thread sleeps while another delivers; its own CPU time would
// leave that work out.
BENCHMARK(BM_ServerPublication)->Arg(1)->Arg(10)->Arg(50)->UseRealTime();
BENCHMARK(BM_PlainQueuePublication)->Arg(1)->Arg(10)->Arg(50)->UseRealTime();

}  // namespace
