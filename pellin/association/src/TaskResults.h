#pragma once

#include <thread_pool/FrameTasks.h>

#include <future>
#include <vector>

namespace varnello::pellin::modules {

// Waits for every task of group, then takes the results of futures in submission order. The
// group's wait never rethrows: the first failing task's exception leaves here through its future.
template <class T>
std::vector<T> collectResults(FrameTasks& group, std::vector<std::future<T>>& futures) {
    group.wait();
    std::vector<T> results;
    results.reserve(futures.size());
    for (auto& future : futures) {
        results.push_back(future.get());
    }
    return results;
}

inline void collectResults(FrameTasks& group, std::vector<std::future<void>>& futures) {
    group.wait();
    for (auto& future : futures) {
        future.get();
    }
}

}  // namespace varnello::pellin::modules
