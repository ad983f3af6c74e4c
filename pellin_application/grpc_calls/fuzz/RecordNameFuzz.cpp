// The name check of recordings and record paths on any text: a name that passes stays below the
// folder it is joined to; a relative path that fails is refused with the call's text.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fuzz/FuzzSupport.h>

#include "CallPaths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace calls = varnello::pellin::grpc_server;
    namespace fs = std::filesystem;
    const std::string name = fuzz::text(data, size);
    const std::string datasets = "/root/datasets";
    if (calls::isSafeRelativeName(name)) {
        const std::string joined = (fs::path(datasets) / name).lexically_normal().string();
        fuzz::check(joined.compare(0, datasets.size() + 1, datasets + "/") == 0 || joined == datasets,
                    "a safe name stays below its folder", name);
        fuzz::check(calls::resolveRecordPath(name, datasets) == (fs::path(datasets) / name).string(),
                    "a safe record path is joined", name);
    } else if (!fs::path(name).is_absolute()) {
        try {
            calls::resolveRecordPath(name, datasets);
            fuzz::check(false, "an unsafe relative record path is refused", name);
        } catch (const std::runtime_error&) {
        }
    }
    calls::shortenRecordPath(name, datasets);
    return 0;
}
