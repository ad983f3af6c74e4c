#pragma once
// The memory of one split search's small hashed tables (seeds, means, groups): a bump arena whose
// deallocation costs nothing and which a search resets before it starts. What overflowed during
// one search is folded into the arena's block at the next reset, so after a first few searches the
// tables take no memory from the heap at all.
//
// Threading: one search at a time; the workspace that holds the arena is lent to one call.
// Failure modes: an overflow asks the heap and throws std::bad_alloc when it refuses.

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <vector>

namespace varnello {
namespace pellin {
namespace modules {

class SearchArena final : public std::pmr::memory_resource {
public:
    SearchArena() { overflow_.reserve(8); }
    SearchArena(const SearchArena&) = delete;
    SearchArena& operator=(const SearchArena&) = delete;
    ~SearchArena() override { dropOverflow(); }

    /// Makes the whole arena free again. Every table made on it must be gone.
    void reset() {
        const std::size_t demanded = used_ + overflowBytes_;
        dropOverflow();
        if (demanded > capacity_) {
            capacity_ = 2 * demanded;
            block_ = std::make_unique<std::max_align_t[]>(capacity_ / sizeof(std::max_align_t) + 1);
        }
        used_ = 0;
    }

private:
    struct Overflow {
        void* memory;
        std::size_t bytes;
        std::size_t alignment;
    };

    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        const std::size_t start = (used_ + alignment - 1) / alignment * alignment;
        if (block_ && start + bytes <= capacity_) {
            used_ = start + bytes;
            return reinterpret_cast<std::byte*>(block_.get()) + start;
        }
        void* memory = std::pmr::new_delete_resource()->allocate(bytes, alignment);
        overflow_.push_back({memory, bytes, alignment});
        overflowBytes_ += bytes + alignment;
        return memory;
    }

    void do_deallocate(void*, std::size_t, std::size_t) override {}

    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    void dropOverflow() noexcept {
        for (const Overflow& o : overflow_) {
            std::pmr::new_delete_resource()->deallocate(o.memory, o.bytes, o.alignment);
        }
        overflow_.clear();
        overflowBytes_ = 0;
    }

    std::unique_ptr<std::max_align_t[]> block_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::vector<Overflow> overflow_;
    std::size_t overflowBytes_ = 0;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
