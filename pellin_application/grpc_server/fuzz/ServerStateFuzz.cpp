// The server-state file's text from outside (a hand-edited or damaged file): both readings either
// throw a standard exception or give values, and a restored record written again reads back the
// same.

#include <cstdint>
#include <exception>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <pellin_application/grpc_server/ServerState.h>

namespace {

using varnello::pellin::grpc_server::ServerStateRecord;

bool sameRecord(const ServerStateRecord& a, const ServerStateRecord& b) {
    return a.mode == b.mode && a.settingsFile == b.settingsFile && a.replayPath == b.replayPath &&
           a.recordPath == b.recordPath && a.startTime == b.startTime && a.replayFactor == b.replayFactor &&
           a.startPaused == b.startPaused && a.compressionLevel == b.compressionLevel &&
           a.trackCsvFile == b.trackCsvFile && a.outputTrackablePoints == b.outputTrackablePoints &&
           a.isCapturing == b.isCapturing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace state = varnello::pellin::grpc_server;
    fuzz::quietLogging();
    const std::string text = fuzz::text(data, size);
    try {
        const state::ServerStateReport report =
            state::parseServerStateReport(text, "/var/lib/varnello/pellin/datasets/");
        fuzz::check(report.mode == 1 || report.yrecName.empty(), "a recording name only in playback");
    } catch (const std::exception&) {
    }
    ServerStateRecord record;
    try {
        record = state::parseServerState(text);
    } catch (const std::exception&) {
        return 0;
    }
    // NaN never equals itself; the comparison below is of what can be compared.
    if (record.startTime != record.startTime || record.replayFactor != record.replayFactor) {
        return 0;
    }
    const std::string written = state::formatServerState(record);
    try {
        fuzz::check(sameRecord(state::parseServerState(written), record), "a written state reads back the same",
                    written);
    } catch (const std::exception& error) {
        fuzz::check(false, "a written state reads back", written + "\n" + error.what());
    }
    return 0;
}
