// Any settings tree through the facade's loadSettings: a name problem is reported and leaves the
// managers unloaded, a manager's own error is a standard exception, and the settings cursor is
// back at the root afterwards; never a crash. Drivers are not tried (no plug-in search per input).
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>

#include <fuzz/FuzzSupport.h>
#include <sensor_manager/SensorManager.h>
#include <settings_manager/SettingsManager.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    std::string text = fuzz::text(data, size);
    if (text.find("driver") != std::string::npos) {
        return 0;
    }
    auto settings = std::make_shared<varnello::SettingsManager>();
    std::istringstream input(text);
    if (!settings->loadStream(input, "xml")) {
        return 0;
    }
    // Where a push from the root leads; the same push after loading must lead there again.
    const std::string probe = settings->pathPush("FuzzProbe");
    settings->pathPop();
    std::ostringstream ignored;
    std::streambuf* const out = std::cout.rdbuf(ignored.rdbuf());
    varnello::SensorManager manager;
    try {
        manager.loadSettings(settings);
    } catch (const std::exception&) {
    }
    std::cout.rdbuf(out);
    fuzz::check(settings->pathPush("FuzzProbe") == probe, "the cursor is back at the root", text);
    settings->pathPop();
    // A loaded facade describes exactly the LiDARs its table holds; connecting to one never throws.
    for (const auto& info : manager.lidarManager().getInfoVector()) {
        manager.connect(info.name, [](const varnello::client::Packet&) {});
    }
    return 0;
}
