#pragma once

#include <functional>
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
    /// Emits the output with the forwarded arguments, as the signal does (no lock held while slots run).
    template <typename... A>
    void produce(A&&... args) {
        signal_(std::forward<A>(args)...);
    }

    Signal<Args...>& getSignal() { return signal_; }

    int connectionCount() const { return signal_.connectionCount(); }

private:
    Signal<Args...> signal_;
};

}  // namespace ytl
}  // namespace varnello
