#pragma once

#include <cstddef>

// Counts the allocations of the calling thread while a scope is open.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    std::size_t count() const;
};
