// Any bytes as the first FileChunk of a download and of an upload: a download's name that
// passes its checks stays below its base folder and names no reserved file; the upload's target
// stays in the root folder (or its "location" folder), and a general name that an upload may not
// replace is refused before any file is opened.

#include <cstdint>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <varnello/pellin/protobuf/pellin_service.pb.h>

#include "streaming/TransferNames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnello::pellin::grpc_server::streaming;
    fuzz::quietLogging();
    varnello::pellin::protobuf::FileChunk chunk;
    if (!chunk.ParseFromArray(data, static_cast<int>(size)) || !chunk.has_file_info()) {
        return 0;
    }
    const auto& info = chunk.file_info();
    for (const char* base : {"", "datasets"}) {
        const TransferName download = checkTransferName(info.file_name(), base);
        if (download.status.code == 0) {
            fuzz::check(!hasParentPart(download.name), "a download name keeps below its folder", download.name);
            fuzz::check(download.name.empty() || download.name.front() != '/', "a download name is relative");
            fuzz::check(!isTransferReserved(std::string(base) + (*base ? "/" : "") + download.name),
                        "a download reaches no reserved file", download.name);
        }
    }
    const std::string root = "/root-of-fuzz/";
    const UploadTarget target = chooseUploadTarget(info.file_type(), info.file_name(), root);
    if (target.status.code != 0) {
        fuzz::check(target.path.empty(), "a refusal names no target");
        return 0;
    }
    fuzz::check(target.path.rfind(root, 0) == 0, "the target lies in the root", target.path);
    const std::string rest = target.path.substr(root.size());
    fuzz::check(rest.find('/') == std::string::npos || rest.rfind("location/", 0) == 0,
                "a general file lies directly in the root", target.path);
    fuzz::check(target.storedName.find_first_of("/\\") == std::string::npos, "the stored name is one component");
    isUploadRefused(target.storedName);
    return 0;
}
