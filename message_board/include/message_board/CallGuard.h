#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace varnello {
namespace messaging {

/// Keeps callbacks from reaching an object that is going away.
///
/// Each callback holds a Pass while it runs. `close` refuses every later pass and waits until the
/// passes held by other threads are returned, so once it returns no callback runs on the object.
/// A callback that closes its own guard (directly or further down its call chain) does not wait
/// for itself. A guard is always owned by a shared pointer (`create`); a pass keeps it alive.
class CallGuard : public std::enable_shared_from_this<CallGuard> {
public:
    class Pass {
    public:
        Pass(Pass&& other) noexcept;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass();

        /// False when the guard was closed before the pass was asked for.
        explicit operator bool() const noexcept { return static_cast<bool>(guard_); }

    private:
        friend class CallGuard;
        explicit Pass(std::shared_ptr<CallGuard> guard) noexcept : guard_(std::move(guard)) {}
        std::shared_ptr<CallGuard> guard_;
    };

    static std::shared_ptr<CallGuard> create();
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

    Pass enter();
    void close();
    bool isClosed() const;

private:
    CallGuard() = default;
    void leave();
    std::size_t heldByThisThread() const;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::size_t inFlight_ = 0;
    bool closed_ = false;
};

}  // namespace messaging
}  // namespace varnello
