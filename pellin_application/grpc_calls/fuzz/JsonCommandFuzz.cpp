// The JSON command step on any request text, against a stub board that serves one group: it never
// throws, answers one of its statuses, and pushes only after a success.

#include <cstdint>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <logging_manager/LoggingManager.h>

#include "json/JsonCommandStep.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnello::pellin::grpc_server::json;
    fuzz::quietLogging();
    static const Logger logger = LoggingManager::getInstance().getLogger("JsonCommandFuzz");
    const std::string text = fuzz::text(data, size);
    JsonCommandServices services;
    services.permits = [&text](int permission) { return permission == 1 || text.size() % 2 == 0; };
    services.checkPtz = [] { throw std::runtime_error("no PTZ"); };
    services.deliver = [](const varnello::json::CommandRequest& request,
                          const varnello::json::CommandInterface::Parameters& parameters) {
        if (request.group != "COUNTERLINE") {
            return false;
        }
        parameters->reply = "{}";
        parameters->success = request.id != "RemoveCounterLine";
        return true;
    };
    const JsonCommandResult result = runJsonCommand(text, "fuzz", services, logger);
    fuzz::check(result.code == 0 || result.code == 3 || result.code == 10 || result.code == 12 || result.code == 16,
                "a status of the step", std::to_string(result.code));
    fuzz::check(result.push.empty() || result.code == 0, "a push only after a success");
    return 0;
}
