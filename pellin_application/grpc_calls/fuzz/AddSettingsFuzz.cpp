// Any sequence of AddSettingsRequest messages through the location checks: each message is a
// length byte and that many bytes of the serialised request. The answers follow the session's
// rules (a failure is FAILED with a status and finishes the session); the end of the data is
// not sent, so nothing is generated.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzz/FuzzSupport.h>

#include "config/AddSettingsSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnello::pellin::grpc_server::config;
    namespace pb = varnello::pellin::protobuf;
    fuzz::quietLogging();
    // Temporary files of a failed location are removed below the root: keep it a folder of its own.
    static const bool rooted = ::setenv("VARNELLO_PROGRAM_DATA", fuzz::scratchPath("root").c_str(), 1) == 0;
    (void)rooted;
    AddSettingsSession session([] { return false; }, 1);
    std::size_t at = 0;
    while (at < size && !session.finished()) {
        const std::size_t length = data[at++];
        if (length > size - at) {
            break;
        }
        pb::AddSettingsRequest request;
        const bool parsed = request.ParseFromArray(data + at, static_cast<int>(length));
        at += length;
        if (!parsed || request.client_status() == pb::AddSettingsRequest::SENT_ALL_DATA) {
            continue;
        }
        const auto answer = session.step(request);
        if (answer == pb::AddSettingsResponse::FAILED) {
            fuzz::check(session.finished() && session.code() != 0 && !session.text().empty(),
                        "a failure finishes with a status and its text");
        } else {
            fuzz::check(session.code() == 0, "no status without a failure");
        }
    }
    return 0;
}
