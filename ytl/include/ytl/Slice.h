#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include <ytl/vector.h>

namespace varnello {
namespace ytl {

template <class T>
class MutableSlice;

namespace detail {
// Lets the library's own layouts reach the column behind a handle.
struct SliceAccess;
}  // namespace detail

// A shared handle on one column. Copies refer to the same column, and
// appending through any of them changes what all of them see. A Slice always
// refers to a column: a moved-from Slice is given a new empty one.
template <class T>
class Slice {
public:
    using value_type = T;

    Slice() : column_(std::make_shared<vector<T>>()) {}
    Slice(const Slice&) = default;
    Slice(Slice&& other) : column_(std::move(other.column_)) { other.column_ = std::make_shared<vector<T>>(); }

    Slice& operator=(const Slice&) = default;
    Slice& operator=(Slice&& other) {
        if (this != &other) {
            column_ = std::move(other.column_);
            other.column_ = std::make_shared<vector<T>>();
        }
        return *this;
    }

    ~Slice() = default;

    std::size_t size() const noexcept { return column_->size(); }
    const T& operator[](std::size_t index) const noexcept { return (*column_)[index]; }
    const T* cbegin() const noexcept { return column_->cbegin(); }
    const T* cend() const noexcept { return column_->cend(); }

    void push_back(const T& element) { column_->push_back(element); }
    template <class... Args>
    void emplace_back(Args&&... args) {
        column_->emplace_back(std::forward<Args>(args)...);
    }
    void reserve(std::size_t count) { column_->reserve(count); }
    void resize(std::size_t count, const T& fill) { column_->resize(count, fill); }

private:
    explicit Slice(std::shared_ptr<vector<T>> column) : column_(std::move(column)) {}

    friend class MutableSlice<T>;
    friend struct detail::SliceAccess;

    // Mutable: opening a write handle may re-point a Slice taken by const
    // reference to its private copy of the column.
    mutable std::shared_ptr<vector<T>> column_;
};

// The handle through which the elements of a column are written. Made from a
// Slice, it refers to a column that no other holder sees: a column shared at
// that moment is copied first and the Slice is re-pointed to the copy.
template <class T>
class MutableSlice {
public:
    using value_type = T;

    MutableSlice() : column_(std::make_shared<vector<T>>()) {}

    explicit MutableSlice(const Slice<T>& slice) {
        if (slice.column_.use_count() == 1) {
            column_ = slice.column_;
        } else {
            column_ = std::make_shared<vector<T>>(*slice.column_);
            slice.column_ = column_;
        }
    }

    MutableSlice(const MutableSlice&) = default;
    MutableSlice(MutableSlice&&) noexcept = default;
    MutableSlice& operator=(const MutableSlice&) = default;
    MutableSlice& operator=(MutableSlice&&) noexcept = default;
    ~MutableSlice() = default;

    std::size_t size() const noexcept { return column_->size(); }
    T& operator[](std::size_t index) noexcept { return (*column_)[index]; }
    const T& operator[](std::size_t index) const noexcept { return (*column_)[index]; }
    T* begin() noexcept { return column_->begin(); }
    T* end() noexcept { return column_->end(); }

private:
    friend struct detail::SliceAccess;

    std::shared_ptr<vector<T>> column_;
};

namespace detail {

struct SliceAccess {
    template <class T>
    static const std::shared_ptr<vector<T>>& column(const Slice<T>& slice) noexcept {
        return slice.column_;
    }
    template <class T>
    static std::shared_ptr<vector<T>>& column(Slice<T>& slice) noexcept {
        return slice.column_;
    }
    template <class T>
    static const std::shared_ptr<vector<T>>& column(const MutableSlice<T>& handle) noexcept {
        return handle.column_;
    }
    template <class T>
    static Slice<T> wrap(std::shared_ptr<vector<T>> column) {
        return Slice<T>(std::move(column));
    }
};

}  // namespace detail
}  // namespace ytl
}  // namespace varnello
