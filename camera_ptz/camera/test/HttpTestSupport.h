#pragma once

// Test support for the HTTP drivers: one answer awaited through a future, the state reports a
// camera emits, and the log set to trace with the capture cleared.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/camera/ControlInterface.h>
#include <logging_manager/testing/LogCapture.h>
#include <ytl/ScopedConnection.h>

namespace ptz_test {

struct Answer {
    int status = 0;
    std::string text;
};

/// A callback that fulfils a future once (later calls are counted, not kept). The callback owns
/// the shared state, so it may still finish on a pool thread after the waiter has gone.
class AnswerSlot {
public:
    std::function<void(int, std::string)> callback() {
        const std::shared_ptr<State> state = state_;
        return [state](int status, std::string text) {
            const std::lock_guard<std::mutex> lock(state->mutex);
            if (++state->calls == 1) {
                state->promise.set_value(Answer{status, std::move(text)});
            }
        };
    }
    /// The answer within 20 s; status 0 when none came.
    Answer get() {
        if (future_.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            return Answer{};
        }
        return future_.get();
    }
    int calls() {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->calls;
    }

private:
    struct State {
        std::mutex mutex;
        std::promise<Answer> promise;
        int calls = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::future<Answer> future_ = state_->promise.get_future();
};

/// The reports a camera emits, from any thread.
class Reports {
public:
    explicit Reports(ptz_camera::ControlInterface& camera)
        : connection_(camera.connectToCameraStateUpdate([this](ptz_camera::ControlInterface::StateReport report) {
              const std::lock_guard<std::mutex> lock(mutex_);
              states_.push_back(std::get<1>(report));
          })) {}
    std::vector<ptz_camera::PtzCameraState> states() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return states_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ptz_camera::PtzCameraState> states_;
    varnello::ytl::ScopedConnection connection_;
};

/// Counts a move's completions and their successes.
struct Outcome {
    std::atomic<int> calls{0};
    std::atomic<int> successes{0};
    ptz_camera::ControlInterface::Done done() {
        return [this](bool ok) {
            successes += ok ? 1 : 0;
            ++calls;
        };
    }
};

/// The pan-tilt state (both axes always share it in the HTTP drivers), and the position.
inline ptz_camera::MoveStatus axes(ptz_camera::ControlInterface& driver, ptz_camera::PanTilt* position = nullptr) {
    ptz_camera::MoveStatus panTilt = ptz_camera::IDLE;
    ptz_camera::MoveStatus zoom = ptz_camera::IDLE;
    ptz_camera::PanTilt p;
    driver.ptzInfo(panTilt, zoom, p);
    if (position != nullptr) {
        *position = p;
    }
    EXPECT_EQ(panTilt, zoom);
    return panTilt;
}

inline void traceAndClearLog() {
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    LogCapture::instance().clear();
}

inline bool logged(const std::string& part) { return LogCapture::instance().count(part) != 0; }

/// No captured line holds the text (a password must never reach a log line).
inline bool nowhereLogged(const std::string& text) {
    for (const std::string& line : LogCapture::instance().messages()) {
        if (line.find(text) != std::string::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace ptz_test
