#pragma once
// The machine-wide locks of a test program's fixed ports (PortLock.h), held while all its tests run.
// Failure mode: a lock not taken within the wait fails the program before any of its tests runs.
// Threading: one environment per program; gtest sets it up and tears it down on the main thread.

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/PortLock.h"

namespace varnello::test_support {

/// The locks of a test program's fixed ports, held while all its tests run. Registered before the
/// tests run, by a namespace-scope initializer of the program's test source:
///   const auto* const HD_PORTS = ::testing::AddGlobalTestEnvironment(new PortLockEnvironment({2368, 2369}));
/// A lock not taken within the wait fails the program before any of its tests runs.
class PortLockEnvironment : public ::testing::Environment {
public:
    explicit PortLockEnvironment(std::vector<int> ports) : ports_(std::move(ports)) {}

    void SetUp() override {
        try {
            locks_ = std::make_unique<PortLocks>(ports_);
        } catch (const std::exception& error) {
            GTEST_FAIL() << error.what();
        }
    }
    void TearDown() override { locks_.reset(); }

private:
    std::vector<int> ports_;
    std::unique_ptr<PortLocks> locks_;
};

}  // namespace varnello::test_support
