#pragma once

// Small helpers shared by the fuzz targets: the input bytes as text, and a check that ends the
// run the way a sanitizer does, so that libFuzzer keeps the input and the replay test fails.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <logging_manager/LoggingManager.h>

namespace fuzz {

inline std::string text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Aborts with the broken property and, when given, the text it was found on.
inline void check(bool holds, const char* property, const std::string& detail = std::string()) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n%s\n", property, detail.c_str());
        std::abort();
    }
}

// Drops the console sink of the logging manager once: the targets log every refused input, and
// writing millions of lines to the console would only slow the run down.
inline void quietLogging() {
    static const bool quiet = [] {
        LoggingManager::getInstance().clearSinks();
        return true;
    }();
    (void)quiet;
}

}  // namespace fuzz
