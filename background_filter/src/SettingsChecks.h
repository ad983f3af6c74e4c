#pragma once

// Value checks shared by the background filters' settings readers.

#include <cmath>
#include <string>

#include <logging_manager/Logger.h>
#include <logging_manager/ValueText.h>
#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace detail {

inline bool isPositiveFinite(float value) { return std::isfinite(value) && value > 0.0f; }

// Reads key into value when the read value passes the check; otherwise warns and keeps value.
template <class T, class Check>
void readChecked(const SettingsManager& store, const Logger& logger, const std::string& key, T& value, Check check,
                 const std::string& rule) {
    const T read = store.get<T>(key, value);
    if (check(read)) {
        value = read;
    } else {
        logger.warnStream() << "Refused " << key << " = " << valueText(read) << ": it must be " << rule << "; keeping "
                            << valueText(value);
    }
}

template <class T>
void read(const SettingsManager& store, const std::string& key, T& value) {
    value = store.get<T>(key, value);
}

}  // namespace detail
}  // namespace varnello
