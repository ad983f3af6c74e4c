#pragma once
// A bounded table of samples ordered by key that answers the value at any key:
// the stored sample where one exists, otherwise a linear blend of the two
// samples around the key (or the two nearest ones outside the sampled range).
//
// Threading: every operation takes one mutex for its whole duration, so any
// thread may call any operation. The interpolator runs under that mutex and
// must not call back into the same approximator (it would deadlock).
// Failure modes: `get` with fewer than two samples, `min`/`max` on an empty
// table and `setMaxPoints` below four throw; a missing interpolator throws
// std::bad_function_call when `get` needs it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace varnello::modules {

template <typename Key, typename Value>
class LinearApproximator {
    static_assert(std::is_unsigned<Key>::value, "LinearApproximator keys are unsigned integers");

public:
    /// Blends two samples: fraction 0 gives `lower`, 1 gives `upper`; values
    /// outside 0..1 extrapolate.
    using Interpolator = std::function<Value(const Value& lower, const Value& upper, double fraction)>;

    /// What to drop once the table holds more than the bound.
    enum class PruneMethod { RemoveFirst, RemoveLast, RemoveFirstHalf, RemoveLastHalf, RemoveEveryOther };

    explicit LinearApproximator(Interpolator interpolator) : interpolator(std::move(interpolator)) {}

    /// Stores (or replaces) the sample at `key`; prunes once when the table
    /// then exceeds the bound.
    void slot(Key key, Value value) {
        std::lock_guard<std::mutex> lock(mutex);
        samples.insert_or_assign(key, std::move(value));
        if (samples.size() > maxPoints) {
            prune();
        }
    }

    Value get(Key key) const {
        std::lock_guard<std::mutex> lock(mutex);
        const auto exact = samples.find(key);
        if (exact != samples.end()) {
            return exact->second;
        }
        if (samples.size() < 2) {
            throw std::length_error(
                "Linear approximator cannot estimate approximate value, requires at least two data points.");
        }
        auto upper = samples.upper_bound(key);
        if (upper == samples.end()) {
            upper = std::prev(samples.end());
        } else if (upper == samples.begin()) {
            upper = std::next(samples.begin());
        }
        const auto lower = std::prev(upper);
        const double fraction = (static_cast<double>(key) - static_cast<double>(lower->first)) /
                                (static_cast<double>(upper->first) - static_cast<double>(lower->first));
        return interpolator(lower->second, upper->second, fraction);
    }

    /// The value of the sample with the smallest key.
    Value min() const {
        std::lock_guard<std::mutex> lock(mutex);
        if (samples.empty()) {
            throw std::length_error("Linear approximator cannot get min value, data is empty.");
        }
        return samples.begin()->second;
    }

    /// The value of the sample with the largest key.
    Value max() const {
        std::lock_guard<std::mutex> lock(mutex);
        if (samples.empty()) {
            throw std::length_error("Linear approximator cannot get max value, data is empty.");
        }
        return samples.rbegin()->second;
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex);
        return samples.size();
    }

    std::uint64_t getMaxPoints() const {
        std::lock_guard<std::mutex> lock(mutex);
        return maxPoints;
    }

    /// A smaller bound drops nothing at once; the next `slot` prunes.
    void setMaxPoints(std::uint64_t points) {
        std::lock_guard<std::mutex> lock(mutex);
        if (points < 4) {
            throw std::runtime_error("Linear approximator cannot have a max points fewer than four");
        }
        maxPoints = points;
    }

    PruneMethod getPruneMethod() const {
        std::lock_guard<std::mutex> lock(mutex);
        return pruneMethod;
    }

    void setPruneMethod(PruneMethod method) {
        std::lock_guard<std::mutex> lock(mutex);
        pruneMethod = method;
    }

private:
    /// One pruning step by the current method, whatever the count; called
    /// with the mutex held.
    void prune() {
        std::size_t const count = samples.size();
        switch (pruneMethod) {
        case PruneMethod::RemoveFirst:
            samples.erase(samples.begin());
            break;
        case PruneMethod::RemoveLast:
            samples.erase(std::prev(samples.end()));
            break;
        case PruneMethod::RemoveFirstHalf:
            samples.erase(samples.begin(), std::next(samples.begin(), static_cast<std::ptrdiff_t>(count / 2)));
            break;
        case PruneMethod::RemoveLastHalf:
            samples.erase(std::next(samples.begin(), static_cast<std::ptrdiff_t>(count / 2)), samples.end());
            break;
        case PruneMethod::RemoveEveryOther: {
            bool even = true;
            for (auto it = samples.begin(); it != samples.end(); even = !even) {
                it = even ? samples.erase(it) : std::next(it);
            }
            break;
        }
        default:
            break;
        }
    }

    std::map<Key, Value> samples;
    Interpolator interpolator;
    mutable std::mutex mutex;
    std::uint64_t maxPoints = 1000;
    PruneMethod pruneMethod = PruneMethod::RemoveFirstHalf;
};

}  // namespace varnello::modules
