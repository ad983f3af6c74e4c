#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <ytl/VectorAllocator.h>

namespace varnello {
namespace ytl {

// A dense, growable array of trivially copyable elements whose storage comes
// from a replaceable allocator. Elements are copied bit for bit; growth never
// runs constructors or destructors. Copies share the allocator object.
template <class T>
class vector {
    static_assert(std::is_trivially_copyable<T>::value, "ytl::vector holds trivially copyable elements only");
    static_assert(alignof(T) <= alignof(std::max_align_t), "ytl::vector cannot align this element type");

    // (count, fill) selects the other insertAtEnd.
    template <class... Args>
    struct IsCountAndFill : std::false_type {};
    template <class Count, class Fill>
    struct IsCountAndFill<Count, Fill> : std::bool_constant<std::is_integral<std::decay_t<Count>>::value &&
                                                            std::is_same<std::decay_t<Fill>, T>::value> {};

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    vector() noexcept = default;

    // The copy shares the allocator and holds exactly size elements.
    vector(const vector& other) : allocator_(other.allocator_) {
        const size_type count = other.size();
        if (allocator_ && count > 0) {
            begin_ = allocator_->allocate(count, nullptr);
            std::memcpy(static_cast<void*>(begin_), other.begin_, count * sizeof(T));
            end_ = begin_ + count;
            capacityEnd_ = end_;
        }
    }

    vector(vector&& other) noexcept
        : begin_(std::exchange(other.begin_, nullptr)), end_(std::exchange(other.end_, nullptr)),
          capacityEnd_(std::exchange(other.capacityEnd_, nullptr)), allocator_(std::move(other.allocator_)) {}

    // One assignment for copies and moves: the old block is released exactly
    // once, by the temporary that takes it over.
    vector& operator=(vector other) noexcept {
        swap(other);
        return *this;
    }

    ~vector() {
        if (allocator_) {
            allocator_->deallocate(begin_, capacity());
        }
    }

    void swap(vector& other) noexcept {
        std::swap(begin_, other.begin_);
        std::swap(end_, other.end_);
        std::swap(capacityEnd_, other.capacityEnd_);
        allocator_.swap(other.allocator_);
    }

    size_type size() const noexcept { return static_cast<size_type>(end_ - begin_); }
    size_type capacity() const noexcept { return static_cast<size_type>(capacityEnd_ - begin_); }
    bool empty() const noexcept { return end_ == begin_; }

    T& operator[](size_type index) noexcept { return begin_[index]; }
    const T& operator[](size_type index) const noexcept { return begin_[index]; }

    T* begin() noexcept { return begin_; }
    T* end() noexcept { return end_; }
    const T* begin() const noexcept { return begin_; }
    const T* end() const noexcept { return end_; }
    const T* cbegin() const noexcept { return begin_; }
    const T* cend() const noexcept { return end_; }

    void push_back(const T& element) {
        if (end_ != capacityEnd_) {
            ::new (static_cast<void*>(end_)) T(element);
            ++end_;
        } else {
            insertAtEnd(element);  // copies first: element may live in this vector
        }
    }

    template <class... Args>
    void emplace_back(Args&&... args) {
        if (end_ != capacityEnd_) {
            construct(end_, std::forward<Args>(args)...);
            ++end_;
        } else {
            insertAtEnd(std::forward<Args>(args)...);
        }
    }

    void reserve(size_type count) {
        if (count > capacity()) {
            expand(count);
        }
    }

    void resize(size_type count, const T& fill) {
        if (count <= size()) {
            end_ = begin_ + count;
            return;
        }
        insertAtEnd(count - size(), fill);
    }

    // Drops every element; the storage stays allocated.
    void clear() noexcept { end_ = begin_; }

protected:
    // Doubles the size (an empty vector grows to one element).
    void expand() {
        const size_type current = size();
        expand(current == 0 ? 1 : doubled(current));
    }

    // Moves the elements into a block of newCapacity elements (>= size).
    void expand(size_type newCapacity) {
        if (!allocator_) {
            allocator_ = std::make_shared<DefaultVectorAllocator<T>>();
        }
        // Checked before anything multiplies the count by the element size.
        if (newCapacity > allocator_->max_size()) {
            throw std::length_error("ytl::vector: requested size exceeds max_size");
        }
        const size_type count = size();
        T* block = allocator_->allocate(newCapacity, nullptr);
        if (count > 0) {
            std::memcpy(static_cast<void*>(block), begin_, count * sizeof(T));
        }
        T* old = begin_;
        const size_type oldCapacity = capacity();
        begin_ = block;
        end_ = block + count;
        capacityEnd_ = block + newCapacity;
        if (old != nullptr) {
            allocator_->deallocate(old, oldCapacity);
        }
    }

    // Grows, then appends one element built from args.
    template <class... Args, std::enable_if_t<!IsCountAndFill<Args...>::value, int> = 0>
    __attribute__((noinline)) void insertAtEnd(Args&&... args) {
        T element = make(std::forward<Args>(args)...);
        expand();
        if (end_ != capacityEnd_) {
            ::new (static_cast<void*>(end_)) T(element);
            ++end_;
        }
    }

    // Appends count copies of fill.
    void insertAtEnd(size_type count, const T& fill) {
        const T value = fill;  // fill may live in this vector
        if (count > capacity() - size()) {
            if (count > maxCount() - size()) {
                throw std::length_error("ytl::vector: requested size exceeds max_size");
            }
            expand(std::max(doubled(capacity()), size() + count));
        }
        for (T* end = end_ + count; end_ != end; ++end_) {
            ::new (static_cast<void*>(end_)) T(value);
        }
    }

private:
    static constexpr size_type maxCount() noexcept { return static_cast<size_type>(-1) / sizeof(T); }
    static constexpr size_type doubled(size_type n) noexcept { return n > maxCount() / 2 ? maxCount() : 2 * n; }

    template <class... Args>
    static T make(Args&&... args) {
        if constexpr (std::is_constructible<T, Args&&...>::value) {
            return T(std::forward<Args>(args)...);
        } else {
            return T{std::forward<Args>(args)...};
        }
    }

    template <class... Args>
    static void construct(T* where, Args&&... args) {
        if constexpr (std::is_constructible<T, Args&&...>::value) {
            ::new (static_cast<void*>(where)) T(std::forward<Args>(args)...);
        } else {
            ::new (static_cast<void*>(where)) T{std::forward<Args>(args)...};
        }
    }

    T* begin_ = nullptr;
    T* end_ = nullptr;
    T* capacityEnd_ = nullptr;
    std::shared_ptr<VectorAllocator<T>> allocator_;
};

}  // namespace ytl
}  // namespace varnello
