// Settings documents from outside (files on disk, texts sent to the server) through the settings
// store. The first byte picks the format ('J' JSON, anything else XML), the rest is the document.
// A document that loads must save, and the saved text must load again to a tree that saves to the
// same text: whatever the store accepts, it can also write back and read.

#include <sstream>

#include <fuzz/FuzzSupport.h>
#include <settings_manager/SettingsManager.h>

namespace {

std::string saved(const varnello::SettingsManager& settings, const std::string& format) {
    std::ostringstream output;
    fuzz::check(settings.saveStream(output, format), "a loaded document saves", settings.getLastError());
    return output.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    if (size == 0) {
        return 0;
    }
    using varnello::SettingsManager;
    const std::string& format = data[0] == 'J' ? SettingsManager::JSON : SettingsManager::XML;
    std::istringstream input(fuzz::text(data + 1, size - 1));
    SettingsManager settings;
    if (!settings.loadStream(input, format)) {
        return 0;
    }
    const std::string first = saved(settings, format);

    std::istringstream again(first);
    SettingsManager reloaded;
    fuzz::check(reloaded.loadStream(again, format), "a saved document loads again",
                reloaded.getLastError() + "\n" + first);
    fuzz::check(saved(reloaded, format) == first, "a saved document reloads to the same tree", first);
    return 0;
}
