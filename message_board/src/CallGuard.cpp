/*
 * Lets calls in through counted passes until close() shuts the guard, then keeps close() waiting
 * for the passes still out. The closed flag and the count share one mutex, while a thread-local
 * list records which passes the current thread holds.
 */
#include <message_board/CallGuard.h>

#include <algorithm>
#include <vector>

namespace varnello {
namespace messaging {

namespace {
// The guards whose passes the current thread holds, innermost last.
thread_local std::vector<const CallGuard*> heldGuards;
}  // namespace

CallGuard::Pass::Pass(Pass&& other) noexcept : guard_(std::move(other.guard_)) {}

CallGuard::Pass::~Pass() {
    if (guard_) {
        guard_->leave();
    }
}

std::shared_ptr<CallGuard> CallGuard::create() { return std::shared_ptr<CallGuard>(new CallGuard()); }

CallGuard::Pass CallGuard::enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        return Pass(nullptr);
    }
    ++inFlight_;
    heldGuards.push_back(this);
    // The pass shares ownership, so the guard outlives a call whose server is already gone.
    return Pass(shared_from_this());
}

void CallGuard::leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --inFlight_;
        const auto held = std::find(heldGuards.rbegin(), heldGuards.rend(), this);
        if (held != heldGuards.rend()) {
            heldGuards.erase(std::next(held).base());
        }
    }
    released_.notify_all();
}

std::size_t CallGuard::heldByThisThread() const {
    return static_cast<std::size_t>(std::count(heldGuards.begin(), heldGuards.end(), this));
}

void CallGuard::close() {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    // A thread closing from inside its own call would otherwise wait for itself: with one own
    // pass, the wait ends once inFlight_ falls to 1.
    const std::size_t own = heldByThisThread();
    released_.wait(lock, [&] { return inFlight_ <= own; });
}

bool CallGuard::isClosed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

}  // namespace messaging
}  // namespace varnello
