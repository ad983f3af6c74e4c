#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <clock/Clock.h>
#include <logging_manager/LoggingManager.h>
#include <ytl/Producer.h>

namespace varnello {
namespace modules {

// Turns an irregular stream of maps into one at a fixed rate: it keeps the newest map (or folds
// arriving maps into the held one with the merge function) and emits what it holds once per
// period, if anything arrived since the last tick. The loop measures and waits on the given
// clock, so in replay it follows simulated time.
//
// The loop runs on a thread of its own: it waits most of the time, and a pool worker held that
// way would be missing from the pool's other work.
template <class M>
class Regulator : public ytl::Producer<M> {
public:
    using MergeFunction = std::function<void(M& incoming, M& held)>;

    // A null clock gives the regulator a real clock of its own.
    Regulator(std::int64_t periodNanoseconds, std::shared_ptr<Clock> clock)
        : period_(periodNanoseconds), clock_(clock ? std::move(clock) : std::make_shared<Clock>()),
          logger_(LoggingManager::getInstance().getLogger("Regulator")) {}

    ~Regulator() override { stop(); }

    Regulator(const Regulator&) = delete;
    Regulator& operator=(const Regulator&) = delete;

    // Launches the loop once; later calls (also concurrent ones) do nothing.
    void start() {
        std::lock_guard<std::mutex> lock(startLock_);
        if (!started_) {
            started_ = true;
            thread_ = std::thread([this] { loop(); });
        }
    }

    // Hands a map in; the first map starts the loop. An exception of the merge function leaves
    // here with the held map as the merge function left it.
    void slot(M map) {
        start();
        std::lock_guard<std::mutex> lock(holdLock_);
        if (merge_ && held_.size() > 0) {
            merge_(map, held_);
        } else {
            held_ = std::move(map);
        }
        received_ = true;
    }

    void setMergeFunction(MergeFunction merge) {
        std::lock_guard<std::mutex> lock(holdLock_);
        merge_ = std::move(merge);
    }

    // Ends the loop after its current cycle; a stopped regulator is never restarted. The loop is
    // joined without the start lock held, as a consumer may hand a map in (and so call start)
    // while its last delivery runs. Called from a consumer, it leaves the join to the destructor.
    void stop() {
        running_ = false;
        std::thread finished;
        {
            std::lock_guard<std::mutex> lock(startLock_);
            started_ = true;
            if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
                finished = std::move(thread_);
            }
        }
        if (finished.joinable()) {
            finished.join();
        }
    }

private:
    void loop() {
        while (running_) {
            M taken;
            bool got;
            {
                std::lock_guard<std::mutex> lock(holdLock_);
                taken = std::move(held_);
                got = received_.exchange(false);
            }
            const Clock::TimePoint t0 = clock_->currentTime();
            if (got) {
                deliver(std::move(taken));
            }
            const Clock::Duration elapsed = clock_->currentTime() - t0;
            const Clock::Duration period(period_);
            if (elapsed < period && running_) {
                clock_->block(period - elapsed);
            }
        }
    }

    // A failing consumer is reported; the regulator goes on with the next tick.
    void deliver(M map) {
        try {
            this->produce(std::move(map));
        } catch (const std::exception& e) {
            logger_.errorStream() << "A consumer of the paced maps failed: " << e.what();
        } catch (...) {
            logger_.errorStream() << "A consumer of the paced maps failed";
        }
    }

    M held_;
    std::atomic<bool> received_{false};
    const std::int64_t period_;
    std::atomic<bool> running_{true};
    std::mutex holdLock_;
    std::shared_ptr<Clock> clock_;
    MergeFunction merge_;
    Logger logger_;
    std::mutex startLock_;
    bool started_ = false;
    std::thread thread_;
};

}  // namespace modules
}  // namespace varnello
