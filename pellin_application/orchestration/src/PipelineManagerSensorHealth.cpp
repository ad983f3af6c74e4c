// SNMP sensor health of the pipeline manager: polling set-up, answers and the published state.

#include <stdexcept>

#include "PipelineManagerMembers.h"

namespace varnello {
namespace pellin {
namespace modules {

namespace {
[[noreturn]] void healthNotBuilt() { throw std::logic_error("not built"); }
}  // namespace

PipelineManager::SNMPRecord PipelineManager::getSNMPCache(const std::string&) { healthNotBuilt(); }
std::vector<PipelineManager::SNMPRecord> PipelineManager::getAllSNMPCache() { healthNotBuilt(); }

void PipelineManager::setupSNMPListener() { healthNotBuilt(); }
void PipelineManager::setupSNMPListener(const std::string&, const std::string&, bool) { healthNotBuilt(); }
void PipelineManager::parseSNMPResponse(const std::string&, const std::string&,
                                        const std::shared_ptr<std::map<std::string, std::string>>&) {
    healthNotBuilt();
}
void PipelineManager::publishSensorState(const std::string&, const std::string&) { healthNotBuilt(); }

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
