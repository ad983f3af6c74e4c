#include <data_recorder/RawDataPlayer.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include <unistd.h>

#include <varnello_client/DeviceInfo.h>

namespace varnello {
namespace data_recorder {

const double RawDataPlayer::MIN_REPLAY_FACTOR = 0.001;
const double RawDataPlayer::MAX_REPLAY_FACTOR = 128.0;

namespace {
constexpr std::int64_t HALF_SECOND = 500'000'000;
constexpr Clock::Duration LOOP_BLOCK_LIMIT = std::chrono::milliseconds(50);

std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

RawDataPlayer::RawDataPlayer(const std::shared_ptr<SimulationClock>& clock)
    : LoggedComponent("RawDataPlayer"), clock_(clock ? clock : std::make_shared<SimulationClock>()),
      lastLagWarning_(steadyNow()), consoleInput_(STDIN_FILENO) {}

RawDataPlayer::~RawDataPlayer() {
    logger.debugStream() << "Exiting player...";
    stop();
    logger.debugStream() << "Player exited successfully";
}

void RawDataPlayer::setConsole(int inputDescriptor, std::ostream& output) {
    consoleInput_ = inputDescriptor;
    consoleOutput_ = &output;
}

bool RawDataPlayer::replay(std::string path, double factor, bool console) {
    if (!loadYrecs(path, true)) {
        return false;
    }
    if (factor <= 0) {
        logger.errorStream() << "Cannot set replay factor to value less than or equal to 0.";
        return false;
    }
    clock_->setReplayFactor(factor);
    return replay(console);
}

bool RawDataPlayer::replay(bool console) {
    if (running_) {
        stop();
    }
    if (!publishCalibration()) {
        logger.errorStream() << "Calibration is not read properly from yrec. "
                             << "Playback halted.";
        return false;
    }
    running_ = false;
    console_ = console;
    if (console && !isatty(consoleInput_)) {
        console_ = false;
        logger.warnStream() << "No console detected while it is requested. Not running keyboard control and console "
                               "message threads";
    }
    if (readers_.empty()) {
        return false;
    }
    // Threads of a replay that ended by itself are joined before their objects are replaced.
    joinThreads();
    running_ = true;
    if (console_) {
        keyboardThread_ = std::make_unique<std::thread>([this] { updatePlayback(); });
        printControlLine();
        consoleThread_ = std::make_unique<std::thread>([this] { printPlaybackState(); });
    }
    {
        // Taken before the thread starts, so that a step from another thread counts from it too.
        // The clock starts here in the player's state for the same reason: started by the thread,
        // it would run on after a pause that came first, and every step would then fail.
        std::lock_guard<std::mutex> lock(mutex_);
        baseTimestamp_ = getNextTimestamp();
        clock_->start(paused_);
    }
    replayThread_ = std::make_unique<std::thread>([this] { run(); });
    // Not running_: a short replay may already have ended by now.
    return true;
}

void RawDataPlayer::joinThreads() {
    for (std::unique_ptr<std::thread>* thread : {&consoleThread_, &keyboardThread_, &replayThread_}) {
        if (*thread && (*thread)->joinable()) {
            if (thread == &replayThread_) {
                pacingCondition_.notify_all();
            }
            (*thread)->join();
        }
        thread->reset();
    }
}

void RawDataPlayer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    completionCondition_.notify_all();
    logger.debugStream() << "Waiting for console thread to join...";
    if (consoleThread_ && consoleThread_->joinable()) {
        consoleThread_->join();
    }
    consoleThread_.reset();
    logger.debugStream() << "Console thread joined";
    logger.debugStream() << "Destroying keypress thread...";
    // Joined rather than left behind: it waits on this player's lock and condition.
    if (keyboardThread_ && keyboardThread_->joinable()) {
        keyboardThread_->join();
    }
    keyboardThread_.reset();
    logger.debugStream() << "Waiting for replay thread to join...";
    if (replayThread_ && replayThread_->joinable()) {
        pacingCondition_.notify_all();
        replayThread_->join();
    }
    logger.debugStream() << "Replay thread joined";
    std::lock_guard<std::mutex> lock(mutex_);
    restoreClockWaits(true);
}

void RawDataPlayer::pause() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clock_->pause();
        paused_ = true;
    }
    pacingCondition_.notify_all();  // a packet held for its time is put back at once
}

void RawDataPlayer::resume() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clock_->resume();
        paused_ = false;
    }
    pacingCondition_.notify_all();
}

void RawDataPlayer::startPaused() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
    startPaused_ = true;
}

void RawDataPlayer::loopPlayback() { loop_ = true; }

void RawDataPlayer::waitForReplay() {
    std::unique_lock<std::mutex> lock(mutex_);
    completionCondition_.wait(lock, [this] { return !running_; });
}

void RawDataPlayer::setReplayFactor(double factor) { clock_->setReplayFactor(factor); }

double RawDataPlayer::getReplayFactor() const { return clock_->getReplayFactor(); }

void RawDataPlayer::setMinDeltaSkipaheadTime(std::chrono::duration<double> seconds) {
    if (seconds.count() >= 0) {  // false for not-a-number too
        minSkipAhead_ = static_cast<std::int64_t>(seconds.count() * 1e9);
    }
}

std::chrono::duration<double> RawDataPlayer::getMinDeltaSkipaheadTime() const {
    return std::chrono::duration<double>(static_cast<double>(minSkipAhead_) / 1e9);
}

std::chrono::nanoseconds RawDataPlayer::getLastTimestamp() const {
    if (lastTimestamp_ == 0) {
        throw std::runtime_error("Last timestamp not available without indexed yrecs. See loadYrecs()");
    }
    return std::chrono::nanoseconds(lastTimestamp_);
}

std::chrono::nanoseconds RawDataPlayer::getSimulationTime() const {
    return std::chrono::nanoseconds(simulationOffset_.load()) + clock_->getSimulationDuration();
}

std::uint64_t RawDataPlayer::replayFileByteCount() const {
    std::uint64_t total = 0;
    for (const auto& entry : readers_) {
        total += entry.second->replayFileByteCount();
    }
    return total;
}

std::uint64_t RawDataPlayer::getNextTimestamp() const {
    if (pending_) {
        return pending_->timestamp;
    }
    std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
    for (const auto& entry : readers_) {
        next = std::min(next, entry.second->peekNextTime());
    }
    return next;
}

bool RawDataPlayer::getNextPacket(Packet& packet) {
    if (pending_) {
        packet = std::move(*pending_);
        pending_.reset();
        return true;
    }
    LogFileReader* chosen = nullptr;
    std::uint64_t time = std::numeric_limits<std::uint64_t>::max();
    for (const auto& entry : readers_) {
        const std::uint64_t next = entry.second->peekNextTime();
        if (!chosen || next < time) {
            chosen = entry.second.get();
            time = next;
        }
    }
    if (!chosen || (stopTimestamp_ != 0 && time > stopTimestamp_)) {
        return false;
    }
    packet.source = chosen->getName();
    packet.timestamp = time;
    packet.relativeTime = std::chrono::nanoseconds(static_cast<std::int64_t>(time - baseTimestamp_));
    packet.packet = chosen->pop();
    return packet.packet != nullptr;
}

void RawDataPlayer::advanceClockTo(std::chrono::nanoseconds time) {
    const Clock::Duration now = clock_->getSimulationDuration();
    if (time > now) {
        clock_->advance(time - now);
    }
}

void RawDataPlayer::firePacket(Packet& packet) {
    currentTimestamp_ = packet.timestamp;
    const std::string& data = packet.packet->data();
    auto bytes = std::make_shared<std::vector<char>>(data.begin(), data.end());
    const std::chrono::nanoseconds stamp(packet.timestamp);
    timestampSignal_(stamp);
    const auto plain = sourceSignals.find(packet.source);
    if (plain != sourceSignals.end()) {
        plain->second(bytes);
    }
    const auto timed = timedSourceSignals.find(packet.source);
    if (timed != timedSourceSignals.end()) {
        timed->second(stamp, bytes);
    }
}

void RawDataPlayer::signalComplete(bool log) {
    if (log) {
        logger.infoStream() << "Replay complete";
    }
    completionCondition_.notify_all();
    completeSignal_();
}

void RawDataPlayer::stopPlaybackWithException(std::unique_lock<std::mutex>* lock) {
    playbackException_ = std::current_exception();
    running_ = false;
    const std::exception_ptr failure = playbackException_;
    if (lock) {
        lock->unlock();
    }
    completionCondition_.notify_all();
    completeSignal_();
    exceptionSignal_(failure);
}

RawDataPlayer::Emission::Emission(RawDataPlayer& player, std::unique_lock<std::mutex>& lock)
    : player_(player), lock_(lock) {
    ++player_.emissions_;  // a step from a slot nests an emission on the same thread
    player_.emitter_ = std::this_thread::get_id();
    lock_.unlock();
}

RawDataPlayer::Emission::~Emission() {
    lock_.lock();
    --player_.emissions_;
    player_.pacingCondition_.notify_all();
}

void RawDataPlayer::awaitOtherEmission(std::unique_lock<std::mutex>& lock) {
    const std::thread::id self = std::this_thread::get_id();
    pacingCondition_.wait(lock, [this, self] { return emissions_ == 0 || emitter_ == self; });
}

void RawDataPlayer::endReplay(std::unique_lock<std::mutex>& lock) {
    running_ = false;
    restoreClockWaits(true);
    lock.unlock();
    signalComplete(true);
}

void RawDataPlayer::run() {
    playbackException_ = nullptr;
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!running_ && !paused_) {
            return;  // stopped between packets: no signal
        }
        // A step on another thread may be emitting: its packets go out before the next is taken.
        pacingCondition_.wait(lock, [this] { return !running_ || (!paused_ && emissions_ == 0); });
        if (!running_) {
            endReplay(lock);  // stopped while paused
            return;
        }
        Packet packet;
        try {
            if (!getNextPacket(packet)) {
                if (!loop_) {
                    endReplay(lock);
                    return;
                }
                const std::uint64_t generation = seekGeneration_;
                {
                    Emission emission(*this, lock);
                    loopSignal_();
                }
                if (generation != seekGeneration_) {
                    continue;  // a seek during the loop signal placed the replay: no rewind over it
                }
                if (!loopBack()) {
                    endReplay(lock);
                    return;
                }
                continue;
            }
        } catch (const std::future_error&) {
            running_ = false;
            completionCondition_.notify_all();
            return;
        } catch (const std::exception& error) {
            logger.errorStream() << "Exception caught during replay:" << error.what();
            stopPlaybackWithException(&lock);
            return;
        }
        const std::int64_t now = steadyNow();
        std::int64_t lag = packet.relativeTime.count() - clock_->getSimulationDuration().count();
        if (lag > minSkipAhead_) {
            try {
                clock_->pause();
                clock_->advance(std::chrono::nanoseconds(lag));
                clock_->start(false);
                lag = 0;
            } catch (const std::exception& error) {
                logger.errorStream() << "Exception caught for clock adjustment " << error.what();
            }
        }
        if (lag > 0) {
            const auto wait = static_cast<std::int64_t>(static_cast<double>(lag) / clock_->getReplayFactor());
            const std::uint64_t generation = seekGeneration_;
            const auto deadline =
                std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now)) + std::chrono::nanoseconds(wait);
            holding_ = true;
            pacingCondition_.wait_until(lock, deadline, [this] { return !running_ || paused_; });
            // A seek letting the packets of the old position out on another thread goes first.
            pacingCondition_.wait(lock, [this] { return !running_ || emissions_ == 0; });
            holding_ = false;
            pacingCondition_.notify_all();
            if (!running_) {
                return;
            }
            if (generation != seekGeneration_) {
                continue;  // a seek meanwhile: this packet belongs to the old position
            }
            if (paused_) {
                pending_ = std::move(packet);  // not due yet: the next step or the resume takes it
                continue;
            }
            if (clock_->paused() && !paused_) {
                clock_->resume();
            }
        } else if (lag < -HALF_SECOND) {
            if (now - lastLagWarning_ > HALF_SECOND) {
                logger.infoStream() << "Replay cannot keep up with desired speed";
                lastLagWarning_ = now;
            }
            clock_->pause();
        } else if (clock_->paused() && !paused_) {
            clock_->resume();
        }
        try {
            Emission emission(*this, lock);
            firePacket(packet);
        } catch (const std::future_error&) {
            running_ = false;
            completionCondition_.notify_all();
            return;
        } catch (const std::exception& error) {
            logger.errorStream() << "Exception caught during replay" << error.what();
            stopPlaybackWithException(&lock);
            return;
        }
        restoreClockWaits(false);
    }
}

void RawDataPlayer::step(std::chrono::nanoseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    awaitOtherEmission(lock);
    if (!paused_) {
        return;
    }
    // A packet the replay thread took before the pause is the step's first: it is put back first.
    pacingCondition_.wait(lock, [this] { return !holding_ || !running_; });
    if (!paused_) {
        return;
    }
    // Whatever stamps the packets on the clock must see them as far apart as they were recorded:
    // with the clock standing still while a step's packets went out and jumping by the step after
    // them, the stamps of a step fell short of it.
    const std::chrono::nanoseconds target = clock_->getSimulationDuration() + duration;
    const std::uint64_t generation = seekGeneration_;
    for (;;) {
        Packet packet;
        if (!getNextPacket(packet)) {
            running_ = false;
            completionCondition_.notify_all();
            return;
        }
        advanceClockTo(std::min(packet.relativeTime, target));
        try {
            Emission emission(*this, lock);
            firePacket(packet);
            steppedSignal_();
        } catch (const std::exception& error) {
            logger.errorStream() << "Exception caught during replay";
            logger.errorStream() << error.what();
            stopPlaybackWithException(&lock);
            throw std::runtime_error(error.what());
        }
        if (generation != seekGeneration_ || !paused_) {
            return;  // a slot sought or resumed: the replay goes on from there
        }
        if (packet.relativeTime >= target) {
            advanceClockTo(target);
            return;
        }
    }
}

void RawDataPlayer::rewindReaders() {
    pending_.reset();
    std::uint64_t advancedTo = 0;
    for (auto& entry : readers_) {
        entry.second->reset();
        advancedTo = std::max(advancedTo, entry.second->startTime());
    }
    if (advancedTo != 0) {
        // One line per rewind, however many sources the replay has.
        logger.infoStream() << "Advancing replay file to " << advancedTo;
    }
}

void RawDataPlayer::reset() {
    if (!path_.empty() && !validYrecPath(path_)) {
        return;
    }
    try {
        rewindReaders();
    } catch (const std::exception& error) {
        logger.errorStream() << "Exception caught during Reset Data Player: " << error.what();
        stopPlaybackWithException(nullptr);
        readers_.clear();
        throw std::runtime_error(error.what());
    }
    capClockWaits();
    clock_->reset();
    baseTimestamp_ = getNextTimestamp();
    simulationOffset_ = static_cast<std::int64_t>(startTimestamp_ - firstTimestamp_);
}

bool RawDataPlayer::loopBack() {
    if (!path_.empty() && !validYrecPath(path_)) {
        return false;
    }
    try {
        rewindReaders();
    } catch (...) {
        // reported once, by the replay thread's handler
        readers_.clear();
        throw;
    }
    if (getNextTimestamp() == std::numeric_limits<std::uint64_t>::max()) {
        return false;  // nothing to replay: looping again would never end
    }
    capClockWaits();
    clock_->reset();
    baseTimestamp_ = getNextTimestamp();
    simulationOffset_ = static_cast<std::int64_t>(startTimestamp_ - firstTimestamp_);
    return true;
}

void RawDataPlayer::seekTo(std::uint64_t target) {
    if (readers_.empty()) {
        throw std::runtime_error("Cannot set time before loading yrecs");
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // A packet of the old position still on its way out on another thread is out before the seek.
    awaitOtherEmission(lock);
    {
        // No packet goes out meanwhile: the consumers take in what they queued of the old position
        // before the clock is set back under it.
        Emission emission(*this, lock);
        seekSignal_();
    }
    pending_.reset();
    try {
        for (auto& entry : readers_) {
            entry.second->setTime(target);
        }
    } catch (const std::runtime_error& error) {
        logger.errorStream() << "Exception caught during setTime(): " << error.what();
        playbackException_ = std::current_exception();
        running_ = false;
        const std::exception_ptr failure = playbackException_;
        lock.unlock();
        signalComplete(true);
        exceptionSignal_(failure);
        throw std::runtime_error(error.what());
    }
    // The clock restarts at 0 at the new position, paused or not, and the shown position follows.
    capClockWaits();
    clock_->reset();
    baseTimestamp_ = getNextTimestamp();
    simulationOffset_ = static_cast<std::int64_t>(target - firstTimestamp_);
    ++seekGeneration_;
}

void RawDataPlayer::capClockWaits() {
    // The limit in force is noted unless it is our own pending cap: a limit that someone set since
    // the last cap is the one to put back, whatever the spacing of the caps.
    const Clock::Duration inForce = clock_->blockLimit();
    if (!notedBlockLimit_ || inForce != LOOP_BLOCK_LIMIT) {
        notedBlockLimit_ = inForce;
    }
    cappedAt_ = steadyNow();
    clock_->limitBlocks(LOOP_BLOCK_LIMIT);
}

void RawDataPlayer::restoreClockWaits(bool force) {
    if (!notedBlockLimit_ || (!force && steadyNow() - cappedAt_ < LOOP_BLOCK_LIMIT.count())) {
        return;
    }
    // A limit set meanwhile by someone else (a shut-down) stays.
    if (clock_->blockLimit() == LOOP_BLOCK_LIMIT) {
        clock_->limitBlocks(*notedBlockLimit_);
    }
    notedBlockLimit_.reset();
}

ytl::Connection RawDataPlayer::connect(const std::function<void(std::chrono::nanoseconds)>& callback) {
    return timestampSignal_.connect(callback);
}

ytl::Connection RawDataPlayer::connectComplete(const std::function<void()>& callback) {
    return completeSignal_.connect(callback);
}

ytl::Connection RawDataPlayer::connectLoop(const std::function<void()>& callback) {
    return loopSignal_.connect(callback);
}

ytl::Connection RawDataPlayer::connectException(const std::function<void(std::exception_ptr)>& callback) {
    return exceptionSignal_.connect(callback);
}

ytl::Connection RawDataPlayer::connectSeek(const std::function<void()>& callback) {
    return seekSignal_.connect(callback);
}

ytl::Connection RawDataPlayer::connectStepped(const std::function<void()>& callback) {
    return steppedSignal_.connect(callback);
}

}  // namespace data_recorder
}  // namespace varnello
