#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace varnello {
namespace ytl {

// The storage source of a ytl::vector. An allocator is always owned through a
// shared pointer made from its concrete type, which destroys it as that type;
// the protected destructor keeps it from being deleted through this base.
template <class T>
class VectorAllocator {
public:
    // Storage for count elements; hint is unused and passed as null.
    virtual T* allocate(std::size_t count, const void* hint) = 0;
    // Gives back a block obtained from allocate.
    virtual void deallocate(T* block, std::size_t count) = 0;
    // The largest element count this allocator can serve.
    virtual std::size_t max_size() const = 0;

protected:
    VectorAllocator() = default;
    VectorAllocator(const VectorAllocator&) = default;
    VectorAllocator& operator=(const VectorAllocator&) = default;
    ~VectorAllocator() = default;
};

// The heap allocator used by every vector unless told otherwise.
template <class T>
class DefaultVectorAllocator final : public VectorAllocator<T> {
public:
    T* allocate(std::size_t count, const void* /*hint*/) override {
        if (count > max_size()) {
            throw std::length_error("ytl::vector: requested size exceeds max_size");
        }
        // malloc(0) may return null, which is not a failure.
        const std::size_t bytes = count == 0 ? 1 : count * sizeof(T);
        void* block = std::malloc(bytes);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t /*count*/) override {
        if (block != nullptr) {
            std::free(block);
        }
    }

    std::size_t max_size() const override { return static_cast<std::size_t>(UINT64_MAX) / sizeof(T); }
};

}  // namespace ytl
}  // namespace varnello
