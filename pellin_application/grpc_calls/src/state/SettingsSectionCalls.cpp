/*
 * Answers the two settings calls by choosing which settings file applies, checking the
 * preconditions and handing the file work to the section functions. Both take the pipeline's
 * current file in replay mode and otherwise the location's, except that reading also uses the
 * pipeline's file while it runs, a state in which writing is refused. Each check returns early, so
 * its order decides which status a client sees when several fail.
 */
#include "state/SettingsSectionCalls.h"

#include <filesystem>

#include <pellin_application/orchestration/PipelineManager.h>

#include "CallPaths.h"
#include "state/SettingsSections.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace state {

namespace pb = protobuf;
using Mode = modules::PipelineManager::PipelineMode;

namespace {

constexpr char MISSING_FILE[] = "Server settings file doesn't exists";

// The error_code overload does not throw on a filesystem error such as a denied directory; the
// file then counts as missing.
bool exists(const std::string& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

// Code 0 leaves the call's status untouched, so a success needs no handling by the caller.
void applyStatus(GrpcServerRequest& call, const SectionStatus& status) {
    if (status.code != 0) {
        call.setResultStatus(status.code, status.text);
        call.getLogger().debugStream() << status.text;
    }
}

}  // namespace

void GetSettingsCall::respond() {
    modules::PipelineManager* manager = pipelineManager().get();
    // Reading works without a pipeline manager: the null test comes first, and the location's file
    // is used instead.
    const bool inUse = manager != nullptr && (manager->isRunning() || manager->getMode() == Mode::REPLAY);
    const std::string file = inUse ? manager->getCurrentSettingsFilePath() : locationSettingsFile();
    if (!exists(file)) {
        // A missing file only logs a warning here: no status is set and the response stays empty,
        // unlike SetSettings, which answers NOT_FOUND.
        getLogger().warnStream() << MISSING_FILE;
        return;
    }
    const int section = request().section();
    // Must precede the read, because getSettingsSection treats every number other than
    // SENSOR_LOCATION as the publisher section.
    if (section != pb::SENSOR_LOCATION && section != pb::PUBLISHER) {
        setResultStatus(grpc::StatusCode::INVALID_ARGUMENT, unsupportedSection(section));
        return;
    }
    applyStatus(*this, getSettingsSection(file, section, response()));
}

void SetSettingsCall::respond() {
    modules::PipelineManager* manager = pipelineManager().get();
    if (manager == nullptr) {
        setResultStatus(grpc::StatusCode::FAILED_PRECONDITION,
                        "PipelineManager is uninitialized. Make sure instance exists before accessing its member");
        return;
    }
    if (manager->isRunning()) {
        setResultStatus(grpc::StatusCode::FAILED_PRECONDITION,
                        "PipelineManager is running. Make sure to stop play before sending SetSettings requests");
        return;
    }
    const std::string file =
        manager->getMode() == Mode::REPLAY ? manager->getCurrentSettingsFilePath() : locationSettingsFile();
    if (!exists(file)) {
        setResultStatus(grpc::StatusCode::NOT_FOUND, MISSING_FILE);
        return;
    }
    if (request().section() != pb::PUBLISHER) {
        setResultStatus(grpc::StatusCode::INVALID_ARGUMENT, unsupportedSection(request().section()));
        return;
    }
    const SectionStatus status = setSettingsSection(file, request());
    applyStatus(*this, status);
    // True only when the file was written; the early returns above leave the field at its default.
    response().set_result(status.code == 0);
}

}  // namespace state
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
