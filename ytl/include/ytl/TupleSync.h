#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

#include <ytl/Producer.h>
#include <ytl/Signal.h>
#include <ytl/ThreadCheckedMutex.h>

namespace varnello {
namespace ytl {

namespace synchronizers {

/// Joining rule of a TupleSync: keeps at most maxSize_ waiting elements per input (oldest dropped
/// first) and emits the front element of every input once each input has one.
/// mode_ says what an emission consumes: 1 every waiting element, 2 the front element of each
/// input, any other value nothing.
template <typename... Args>
struct BasicTuple {
    int mode_;
    std::uint64_t maxSize_;

    BasicTuple(int mode, std::uint64_t maxSize) : mode_(mode), maxSize_(maxSize) {}

    template <typename Output, typename Queues>
    void operator()(Output& output, Queues& queues) const {
        apply(output, queues, std::make_index_sequence<std::tuple_size<Queues>::value>{});
    }

private:
    template <typename Output, typename Queues, std::size_t... I>
    void apply(Output& output, Queues& queues, std::index_sequence<I...>) const {
        (shorten(std::get<I>(queues)), ...);
        if (!(!std::get<I>(queues).empty() && ...)) {
            return;
        }
        output(std::get<I>(queues).front()...);
        if (mode_ == 1) {
            (std::get<I>(queues).clear(), ...);
        } else if (mode_ == 2) {
            (std::get<I>(queues).pop_front(), ...);
        }
    }

    template <typename Queue>
    void shorten(Queue& queue) const {
        while (queue.size() > maxSize_) {
            queue.pop_front();
        }
    }
};

}  // namespace synchronizers

/// A producer that joins several inputs into one output: input I (slot<I>) receives elements of the
/// I-th argument type; the synchronizer decides when the output is emitted and what it consumes.
/// The output's slots run on the thread of the input that completed the tuple, with the inputs' lock
/// held; feeding the same TupleSync from such a slot is refused with std::system_error. This is the
/// one stage that emits under its own lock, on purpose: the lock orders the emissions as the tuples
/// were completed, and the synchronizer consumes the elements after the output has seen them; two
/// inputs completing tuples on two threads must not overtake each other downstream.
template <typename Synchronizer, typename... Args>
struct TupleSync : public Producer<Args...> {
    explicit TupleSync(Synchronizer sync) : sync_(std::move(sync)) {}

    ~TupleSync() override = default;

    template <std::size_t I, typename T>
    void slot(const T& element) {
        static_assert(I < sizeof...(Args), "TupleSync has no input with this index");
        std::lock_guard<ThreadCheckedMutex> lock(mutex_);
        std::get<I>(queues_).push_back(element);
        sync_(this->getSignal(), queues_);
    }

private:
    Synchronizer sync_;
    std::tuple<std::deque<std::decay_t<Args>>...> queues_;
    ThreadCheckedMutex mutex_;
};

}  // namespace ytl
}  // namespace varnello
