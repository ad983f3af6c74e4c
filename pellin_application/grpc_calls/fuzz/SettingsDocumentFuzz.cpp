// The Settings call's handling of any document bytes against a fixed template and store (no
// socket): the first byte chooses the command (0 to 2) and the format (XML or JSON), the rest is
// the document. Every answer is status 0 or 10, a failure has its prefix, and a set that did
// not pass leaves the store as it was.

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <settings_manager/SettingsManager.h>

#include "config/SettingsDocument.h"

namespace {

using namespace varnello::pellin::grpc_server::config;

const char FUZZ_TEMPLATE[] = "<Settings><A><x><min>1</min><max>9</max><type>int</type></x><y><type>double</type>"
                             "</y><m><option>on</option><option>off</option></m></A><B><s><type>string</type></s>"
                             "</B></Settings>";

class StoreAccess : public SettingsAccess {
public:
    explicit StoreAccess(const std::string& templateFile) {
        store.set<std::string>("CustomerAlgoSettings", templateFile);
        store.set<std::string>("A.x", "3");
        store.set<std::string>("A.m", "on");
        store.set<std::string>("B.s", "text");
    }
    void withStore(const std::function<void(varnello::SettingsManager&)>& work) override { work(store); }
    std::string currentSettingsFile() override { return "/proc/self/exe"; }  // writable by its owner
    void save(const Pairs& pairs) override {
        for (const auto& [key, value] : pairs) {
            store.set<std::string>(key, value);
        }
    }
    bool rebuild() override { return true; }
    std::string lastError() override { return ""; }

    varnello::SettingsManager store;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    if (size == 0) {
        return 0;
    }
    static const std::string file = [] {
        const std::string path = fuzz::scratchPath("settings.xml").string();
        std::ofstream(path) << FUZZ_TEMPLATE;
        return path;
    }();
    StoreAccess access(file);
    const std::int64_t command = data[0] % 3;
    const std::int64_t format = (data[0] / 3) % 2 == 0 ? SettingsDocument::XML : SettingsDocument::JSON;
    SettingsDocument document(access);
    const SettingsAnswer answer = document.handle(command, format, fuzz::text(data + 1, size - 1));
    fuzz::check(answer.status == 0 || answer.status == 10, "status 0 or 10");
    if (answer.status == 10) {
        fuzz::check(answer.text.find(". ") != std::string::npos, "a failure carries its prefix");
        fuzz::check(!answer.stream, "a failure sends no document");
        if (command == 1) {
            fuzz::check(access.store.get<std::string>("A.x") == "3", "a refused set changes nothing");
        }
    }
    return 0;
}
