#pragma once

// The one lock of the settings files the server rewrites while it runs (the location settings,
// a recording's settings): every writer holds it from its read of the file to the replace, so
// that two writers on different threads (the state family's SetSettings, the configuration
// family's settings and add-settings calls, the pipeline manager's save) never interleave and
// none writes back a file that another changed in between.
//
// Lock order: after the pipeline manager's mutex, and a leaf: nothing asks the manager for
// anything, and no other lock is taken, while it is held.

#include <mutex>

namespace varnello {
namespace pellin {

std::mutex& settingsFileMutex();

}  // namespace pellin
}  // namespace varnello
