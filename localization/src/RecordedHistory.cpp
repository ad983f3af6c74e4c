/*
 * Stores estimates as packed buffers and keeps them ordered by time in a ring of limited length.
 * Searches go through operator[] and so work wherever head_ stands, while changes by slot index
 * call linearize first or need head_ to be 0. When entries shift, their buffers are moved rather
 * than copied.
 */
#include "RecordedHistory.h"

#include <algorithm>
#include <utility>

#include <localization/BflConversions.h>

namespace varnello::localization::redesign::estimation::detail {

void Recorded::store(std::uint64_t stamp, const MatrixWrapper::ColumnVector& mean,
                     const MatrixWrapper::SymmetricMatrix& covariance) {
    std::size_t const n = mean.size();
    // A mean of 3 values with a 3 x 3 covariance takes 3 + 3 * 4 / 2 = 9 doubles, the mean in
    // front.
    std::size_t const packed = covariance.size1() * (covariance.size1() + 1) / 2;
    timestamp = stamp;
    dimension = n;
    values.resize(n + packed);
    std::copy_n(bfl_storage::values(mean), n, values.begin());
    std::copy_n(bfl_storage::values(covariance), packed, values.begin() + static_cast<std::ptrdiff_t>(n));
}

void Recorded::load(MatrixWrapper::ColumnVector& mean, MatrixWrapper::SymmetricMatrix& covariance) const {
    if (mean.size() != dimension) {
        mean = MatrixWrapper::ColumnVector(static_cast<int>(dimension));
    }
    if (covariance.size1() != dimension) {
        covariance = MatrixWrapper::SymmetricMatrix(static_cast<int>(dimension));
    }
    std::copy_n(values.begin(), dimension, bfl_storage::values(mean));
    std::copy(values.begin() + static_cast<std::ptrdiff_t>(dimension), values.end(), bfl_storage::values(covariance));
}

std::size_t RecordedHistory::lowerBound(std::uint64_t stamp) const {
    std::size_t first = 0;
    std::size_t count = size();
    // Entries before first are earlier than stamp, entries from first + count on are not. Stamps
    // 10, 20, 30 searched for 20 give 1.
    while (count > 0) {
        std::size_t const half = count / 2;
        if ((*this)[first + half].timestamp < stamp) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

std::size_t RecordedHistory::upperBound(std::uint64_t stamp) const {
    std::size_t const position = lowerBound(stamp);
    // Stamps are distinct, so at most one entry has to be stepped over.
    return position < size() && (*this)[position].timestamp == stamp ? position + 1 : position;
}

void RecordedHistory::insert(std::uint64_t stamp, const MatrixWrapper::ColumnVector& mean,
                             const MatrixWrapper::SymmetricMatrix& covariance, std::size_t bound) {
    if (bound == 0) {
        return;
    }
    // Entries come almost always in time order: a newest one needs no search.
    const bool newest = slots_.empty() || (*this)[size() - 1].timestamp < stamp;
    if (newest && size() == bound) {
        // The oldest record becomes the newest.
        slots_[head_].store(stamp, mean, covariance);
        // Entry 1 is now the oldest; physical wraps from the last slot to 0.
        head_ = physical(1);
        return;
    }
    if (newest && head_ == 0) {
        insertRecord(slots_.size()).store(stamp, mean, covariance);
    } else {
        linearize();
        std::size_t const position = lowerBound(stamp);
        if (position < size() && slots_[position].timestamp == stamp) {
            return;
        }
        if (size() >= bound) {
            if (position == 0) {
                return;  // older than every kept entry: it would be dropped at once
            }
            // The oldest record takes the new entry and moves to its place.
            slots_.front().store(stamp, mean, covariance);
            // With stamps 10, 20, 30 and a bound of 3, a new 25 gets position 2: the front slot
            // becomes 25 and the rotation gives 20, 25, 30.
            std::rotate(slots_.begin(), slots_.begin() + 1, slots_.begin() + static_cast<std::ptrdiff_t>(position));
        } else {
            insertRecord(position).store(stamp, mean, covariance);
        }
    }
    // Reached when the bound has been lowered since an earlier insertion.
    if (size() > bound) {
        linearize();
        slots_.erase(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(size() - bound));
    }
}

void RecordedHistory::truncate(std::size_t count) {
    if (count >= size()) {
        return;
    }
    // Erasing the tail by slot index removes the newest entries only when the oldest sits in slot
    // 0.
    linearize();
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(count), slots_.end());
}

void RecordedHistory::clear() noexcept {
    // The larger set of records is kept: swapped, neither vector allocates.
    if (spare_.size() < slots_.size()) {
        spare_.swap(slots_);
    }
    slots_.clear();
    head_ = 0;
}

// position is a slot index, so head_ must be 0. A spare still holds old values, so the caller has
// to store into the result at once, before another change to slots_ invalidates the reference.
Recorded& RecordedHistory::insertRecord(std::size_t position) {
    const auto at = slots_.begin() + static_cast<std::ptrdiff_t>(position);
    if (spare_.empty()) {
        return *slots_.emplace(at);
    }
    Recorded& inserted = *slots_.insert(at, std::move(spare_.back()));
    spare_.pop_back();
    return inserted;
}

void RecordedHistory::linearize() {
    // With head_ at 2, slots 50, 60, 30, 40 become 30, 40, 50, 60.
    std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(head_), slots_.end());
    head_ = 0;
}

}  // namespace varnello::localization::redesign::estimation::detail
