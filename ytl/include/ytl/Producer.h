#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include <ytl/Connection.h>
#include <ytl/Signal.h>

namespace varnello {
namespace ytl {

/// Base of modules that own exactly one output signal. The output lives exactly as long as the
/// producer: the destructor clears every slot before the signal goes.
template <typename... Args>
class Producer {
public:
    using Callback = typename Signal<Args...>::Callback;

    Producer() = default;
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    virtual ~Producer() { disconnectAll(); }

    Connection connect(const Callback& callback) { return signal_.connect(callback); }

    void disconnectAll() { signal_.disconnectAll(); }

protected:
    /// Emits the output with the forwarded arguments (under the output's lock).
    template <typename... A>
    void produce(A&&... args) {
        std::lock_guard<ThreadCheckedMutex> lock(signal_.mutex_);
        signal_.deliver(std::forward<A>(args)...);
    }

    Signal<Args...>& getSignal() { return signal_; }

    int connectionCount() const { return signal_.connectionCount(); }

private:
    Signal<Args...> signal_;
};

}  // namespace ytl
}  // namespace varnello
