#include <clock/TimestampMonitor.h>

#include <algorithm>
#include <stdexcept>

namespace varnello::clock::modules {

namespace {

// The shortest beat: a shorter period would make the loop spin without waiting.
constexpr std::chrono::milliseconds MIN_PERIOD{1};

// A restore of the clock's block limit when the scope ends, also when an exception leaves it.
class BlockLimitRestore {
public:
    BlockLimitRestore(Clock& clock, Clock::Duration previous) : clock_(clock), previous_(previous) {}
    ~BlockLimitRestore() { clock_.limitBlocks(previous_); }
    BlockLimitRestore(const BlockLimitRestore&) = delete;
    BlockLimitRestore& operator=(const BlockLimitRestore&) = delete;

private:
    Clock& clock_;
    Clock::Duration previous_;
};

}  // namespace

TimestampMonitor::TimestampMonitor(std::shared_ptr<Clock> clock)
    : LoggedComponent("TimestampMonitor"), clock_(std::move(clock)) {
    if (!clock_) {
        throw std::runtime_error("Timestamp monitor requires a clock");
    }
}

TimestampMonitor::~TimestampMonitor() {
    try {
        stop();
    } catch (const std::exception& e) {
        getLogger().warnStream() << "Timestamp monitor loop ended with an exception: " << e.what();
    } catch (...) {
        getLogger().warnStream() << "Timestamp monitor loop ended with an unknown exception";
    }
    disconnectAll();
}

void TimestampMonitor::loadSettings(SettingsManager& settings) {
    if (running_) {
        getLogger().warnStream() << "Timestamp monitor cannot load settings while running";
        return;
    }
    loadSettings(readTimestampMonitorSettings(settings, settings_, getLogger()));
}

void TimestampMonitor::loadSettings(const Settings& settings) {
    if (running_) {
        getLogger().warnStream() << "Timestamp monitor cannot load settings while running";
        return;
    }
    settings_ = settings;
    settings_.period = std::max(settings_.period, MIN_PERIOD);
}

const TimestampMonitor::Settings& TimestampMonitor::settings() const { return settings_; }

void TimestampMonitor::start() {
    if (running_) {
        // The running loop goes on; a second one never runs beside it.
        return;
    }
    running_ = true;
    task_ = std::async(std::launch::async, [this] { loop(); });
}

void TimestampMonitor::stop() {
    running_ = false;
    if (!task_.valid()) {
        return;
    }
    // Release the loop's pending wait, and give every other user of the clock its limit back once
    // the loop has ended.
    BlockLimitRestore restore(*clock_, clock_->blockLimit());
    clock_->limitBlocks(STOP_BLOCK_LIMIT);
    std::future<void> task = std::move(task_);
    task.get();
}

void TimestampMonitor::loop() {
    while (running_) {
        const Clock::Duration t0 = clock_->durationSinceReferenceTime();
        produce(static_cast<std::uint64_t>(t0.count()));
        const Clock::Duration t1 = clock_->durationSinceReferenceTime();
        const Clock::Duration period = settings_.period;
        if (t1 - t0 < period) {
            clock_->block(period - (t1 - t0));
        }
    }
}

}  // namespace varnello::clock::modules
