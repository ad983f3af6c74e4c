#pragma once

#include <exception>
#include <new>
#include <stdexcept>

#include <logging_manager/Logger.h>

namespace varnello {
namespace detail {

inline void reportBuildFailure(const Logger& logger, const char* filter, const std::exception& failure) {
    logger.errorStream() << filter << " could not build its background model (" << failure.what()
                         << "); keeping the previous model and settings";
}

// Runs build, which constructs a new model aside and swaps it in only when complete. A model that
// cannot be allocated (std::bad_alloc, std::length_error) is logged as an error and leaves the
// filter with its previous model and settings; the result says whether the new one is in place.
template <class Build>
bool buildAside(const Logger& logger, const char* filter, Build&& build) {
    try {
        build();
        return true;
    } catch (const std::bad_alloc& failure) {
        reportBuildFailure(logger, filter, failure);
    } catch (const std::length_error& failure) {
        reportBuildFailure(logger, filter, failure);
    }
    return false;
}

}  // namespace detail
}  // namespace varnello
