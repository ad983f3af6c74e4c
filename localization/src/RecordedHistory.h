#pragma once
// The time-ordered records of the state estimator's state and measurement
// histories (not installed).
//
// A bounded history runs as a ring of records: once it is
// full, each newer entry overwrites the oldest record in place, so a full
// history neither allocates nor rebalances anything. Not thread-safe: the
// estimator's mutex guards it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <wrappers/matrix/matrix_wrapper.h>
#include <wrappers/matrix/vector_wrapper.h>

namespace varnello::localization::redesign::estimation::detail {

/// A recorded state or measurement: its time, its mean and the packed lower
/// triangle of its covariance in one buffer. A whole Gaussian of the library
/// would also carry its scratch space (an inverse, a square matrix and four
/// vectors), four times the size of what a rewind needs.
struct Recorded {
    std::uint64_t timestamp = 0;
    std::size_t dimension = 0;
    std::vector<double> values;

    /// Takes the values over, reusing the buffer when the dimension stays.
    void store(std::uint64_t stamp, const MatrixWrapper::ColumnVector& mean,
               const MatrixWrapper::SymmetricMatrix& covariance);
    /// Writes the values into mean and covariance, resized when their sizes differ.
    void load(MatrixWrapper::ColumnVector& mean, MatrixWrapper::SymmetricMatrix& covariance) const;
};

/// Records with distinct time stamps in ascending order, reached by position
/// (0 is the oldest).
class RecordedHistory {
public:
    std::size_t size() const noexcept { return slots_.size(); }
    const Recorded& operator[](std::size_t index) const { return slots_[physical(index)]; }

    /// The first position whose time is not earlier than (lowerBound), or is
    /// later than (upperBound), the given time; size() when there is none.
    std::size_t lowerBound(std::uint64_t stamp) const;
    std::size_t upperBound(std::uint64_t stamp) const;

    /// Records (mean, covariance) at stamp unless an entry at that time exists
    /// (the first one stays), then drops the oldest entries beyond bound. A
    /// bound of 0 keeps nothing.
    void insert(std::uint64_t stamp, const MatrixWrapper::ColumnVector& mean,
                const MatrixWrapper::SymmetricMatrix& covariance, std::size_t bound);
    /// Keeps the oldest count entries.
    void truncate(std::size_t count);
    /// Empties the history; the records keep their buffers for the next entries, so that an
    /// estimator emptied and filled again and again records without allocating.
    void clear() noexcept;

private:
    std::size_t physical(std::size_t index) const noexcept {
        std::size_t const position = head_ + index;
        return position < slots_.size() ? position : position - slots_.size();
    }
    /// Puts the oldest record first, so that positions are slot indices.
    void linearize();
    /// A new record at slot position, a spare one when there is one.
    Recorded& insertRecord(std::size_t position);

    std::vector<Recorded> slots_;
    /// Records of a cleared history, no more than it held.
    std::vector<Recorded> spare_;
    /// Slot of the oldest record.
    std::size_t head_ = 0;
};

}  // namespace varnello::localization::redesign::estimation::detail
