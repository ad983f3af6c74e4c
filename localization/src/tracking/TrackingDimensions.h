#pragma once

// The sizes every tracking model shares: its own state, and the platform (vehicle) state whose
// forward speed and yaw rate the models with inputs read.

namespace varnello::localization::redesign::estimation::tracking {

inline constexpr unsigned int DIMENSION = 11;
inline constexpr unsigned int PLATFORM_DIMENSION = 14;

}  // namespace varnello::localization::redesign::estimation::tracking
