/*
 * Gives a replay its terminal controls and status line. Two loops run on threads of their own
 * while running_ holds: one turns key presses into pause, resume, step and speed changes, the
 * other rewrites the current state and time on one line. Both sleep on completionCondition_, so
 * stop() can wake and join them without waiting out their intervals.
 */
#include <data_recorder/RawDataPlayer.h>

#include <cmath>
#include <iomanip>
#include <sstream>

#include "TerminalKeys.h"

namespace varnello {
namespace data_recorder {

namespace {
// Pause after each key poll, which limits the loop to one key per 100 ms.
constexpr std::chrono::milliseconds KEY_INTERVAL(100);
constexpr std::chrono::nanoseconds KEY_STEP = std::chrono::milliseconds(100);
}  // namespace

void RawDataPlayer::printControlLine() const {
    const std::string rule(65, '-');
    std::ostringstream text;
    text << rule << "\nYRec playback keyboard controls:\n";
    text << std::setw(19) << "spacebar"
         << "\tToggle pause/resume\n";
    text << std::setw(19) << "s"
         << "\tStep forward 100 ms (only while paused)\n";
    text << std::setw(19) << "right/left arrows"
         << "\tIncrease/decrease playback speed\n";
    text << rule << "\n";
    *consoleOutput_ << text.str() << std::flush;
}

// Only the limit in the direction of the change is checked: 100 doubled is 200 and becomes 128,
// 0.0015 halved is 0.00075 and becomes 0.001. Should the clock report 300, halving asks for 150,
// so a factor above the range can come down step by step.
void RawDataPlayer::changeFactor(double multiplier) {
    const double wanted = clock_->getReplayFactor() * multiplier;
    if (multiplier > 1.0 && wanted > MAX_REPLAY_FACTOR) {
        logger.warnStream() << "Cannot set replay factor to " << wanted
                            << ", it is greater than the maximum replay factor of " << MAX_REPLAY_FACTOR
                            << ". Setting the replay factor to " << MAX_REPLAY_FACTOR << ".";
        clock_->setReplayFactor(MAX_REPLAY_FACTOR);
    } else if (multiplier < 1.0 && wanted < MIN_REPLAY_FACTOR) {
        logger.warnStream() << "Cannot set replay factor to " << wanted
                            << ", it is less than the minimum replay factor of " << MIN_REPLAY_FACTOR
                            << ". Setting the replay factor to " << MIN_REPLAY_FACTOR << ".";
        clock_->setReplayFactor(MIN_REPLAY_FACTOR);
    } else {
        clock_->setReplayFactor(wanted);
    }
}

void RawDataPlayer::updatePlayback() {
    detail::TerminalKeys keys(consoleInput_);
    while (running_) {
        switch (keys.next()) {
        case detail::Key::Space:
            if (paused_) {
                resume();
            } else {
                pause();
            }
            break;
        case detail::Key::Step:
            // step rethrows what a packet's slot threw, after ending the playback; leaving this
            // thread's function, the exception would terminate the process. While not paused, step
            // returns without doing anything.
            try {
                step(KEY_STEP);
            } catch (const std::exception& error) {
                logger.errorStream() << error.what();
            }
            break;
        case detail::Key::Right:
            changeFactor(2.0);
            break;
        case detail::Key::Left:
            changeFactor(0.5);
            break;
        case detail::Key::None:
            break;
        }
        // Locked only after the key is handled: pause, resume and step lock the same non-recursive
        // mutex and would deadlock. stop() clears running_ under this mutex, so its notification
        // cannot fall between the check and the wait.
        std::unique_lock<std::mutex> lock(mutex_);
        completionCondition_.wait_for(lock, KEY_INTERVAL, [this] { return !running_; });
    }
}

void RawDataPlayer::printPlaybackState() const {
    while (running_) {
        // Microseconds since the first packet: the offset of the start or seek position plus the
        // time the clock has run from there.
        const std::int64_t position =
            (std::chrono::nanoseconds(simulationOffset_.load()) + clock_->getSimulationDuration()).count() / 1000;
        const auto seconds = static_cast<std::int64_t>(std::floor(static_cast<double>(position) * 1e-6));
        // Rounded down to a multiple of 25 ms: a position of 12,345,678 leaves 345 ms after 12 s,
        // shown as 325.
        const auto milliseconds =
            static_cast<std::int64_t>(static_cast<double>(position - seconds * 1'000'000) * 0.001) / 25 * 25;
        const double factor = clock_->getReplayFactor();
        std::ostringstream line;
        // The zero fill is set after the seconds are written, so only the milliseconds get leading
        // zeros: 25 reads "025". The carriage return lets the next line overwrite this one.
        line << "[" << (paused_ ? "PAUSED" : "RUNNING") << "][" << std::setw(5) << factor << "x]"
             << "  Time: [" << std::setw(5) << seconds << "." << std::setw(3) << std::setfill('0') << milliseconds
             << "s]";
        *consoleOutput_ << line.str() << "\r" << std::flush;

        // Refreshes about every 100 ms of playback time: every 50 ms at factor 2, every 200 ms at
        // 0.5.
        const double interval = std::nearbyint(100.0 / factor);
        const auto now = std::chrono::steady_clock::now();
        // A tiny factor gives an interval beyond what the clock can represent: 1e-12 asks for 1e14
        // ms, some 3,000 years. Comparing as doubles first avoids overflow in the cast and in the
        // sum.
        const double room =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::time_point::max() - now).count();
        const auto deadline = interval >= room ? std::chrono::steady_clock::time_point::max()
                                               : now + std::chrono::milliseconds(static_cast<std::int64_t>(interval));
        std::unique_lock<std::mutex> lock(mutex_);
        completionCondition_.wait_until(lock, deadline, [this] { return !running_; });
    }
}

}  // namespace data_recorder
}  // namespace varnello
