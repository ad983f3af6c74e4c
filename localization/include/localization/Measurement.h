#pragma once
// A measured quantity and whether it was measured at all.

#include <utility>

namespace varnello {

/// `valid` false means the quantity was not measured; the value then holds its default (zero, or the
/// identity where a record says so). Readers test the flag before they use the value.
template <class T>
struct Measurement {
    T value{};
    bool valid = false;

    Measurement() = default;
    explicit Measurement(T v, bool isValid = false) : value(std::move(v)), valid(isValid) {}

    void set(T v) {
        value = std::move(v);
        valid = true;
    }
};

}  // namespace varnello
