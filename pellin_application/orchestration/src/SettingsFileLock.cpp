/*
 * Hands out one mutex for the whole process, created on first use.
 */
#include <pellin_application/orchestration/SettingsFileLock.h>

namespace varnello {
namespace pellin {

std::mutex& settingsFileMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace pellin
}  // namespace varnello
