// Zone and event-zone management of the pipeline manager.

#include <stdexcept>

#include "PipelineManagerMembers.h"

namespace varnello {
namespace pellin {
namespace modules {

namespace {
[[noreturn]] void notBuilt() { throw std::logic_error("not built"); }
}  // namespace

void PipelineManager::addInclusionZone(const std::shared_ptr<filter::detection::Zone3dPellin>&) { notBuilt(); }
void PipelineManager::addExclusionZone(const std::shared_ptr<filter::detection::Zone3dPellin>&) { notBuilt(); }
void PipelineManager::editInclusionZone(const std::shared_ptr<filter::detection::Zone>&, double, double, bool,
                                        const ZoneId&) {
    notBuilt();
}
void PipelineManager::editExclusionZone(const std::shared_ptr<filter::detection::Zone>&, double, double, bool,
                                        const std::vector<std::string>&, const ZoneId&) {
    notBuilt();
}
void PipelineManager::removeInclusionZone(const ZoneId&) { notBuilt(); }
void PipelineManager::removeExclusionZone(const ZoneId&) { notBuilt(); }
void PipelineManager::removeAllInclusionZones() { notBuilt(); }
void PipelineManager::removeAllExclusionZones() { notBuilt(); }
void PipelineManager::setInclusionZonesEnabled(bool) { notBuilt(); }
void PipelineManager::setExclusionZonesEnabled(bool) { notBuilt(); }
bool PipelineManager::getInclusionZonesEnabled() { notBuilt(); }
bool PipelineManager::getExclusionZonesEnabled() { notBuilt(); }
PipelineManager::ZoneMap PipelineManager::getInclusionZoneMap() { notBuilt(); }
PipelineManager::ZoneMap PipelineManager::getExclusionZoneMap() { notBuilt(); }

void PipelineManager::addEventZone(const std::shared_ptr<ManagedEventZone>&) { notBuilt(); }
void PipelineManager::editEventZone(std::chrono::milliseconds, int, const std::shared_ptr<filter::detection::Zone>&,
                                    double, double, bool, const ZoneId&) {
    notBuilt();
}
void PipelineManager::removeEventZone(const ZoneId&) { notBuilt(); }
void PipelineManager::removeAllEventZones() { notBuilt(); }
void PipelineManager::setEventZonesEnabled(bool) { notBuilt(); }
void PipelineManager::setEventZonesLogToFileEnabled(bool) { notBuilt(); }
bool PipelineManager::getEventZonesEnabled() { notBuilt(); }
bool PipelineManager::getEventZonesLogToFileEnabled() { notBuilt(); }
ManagedEventZoneProcessor& PipelineManager::getEventZoneProcessor() { notBuilt(); }
void PipelineManager::setEventZoneViolationRecordEnabled(bool) { notBuilt(); }
bool PipelineManager::getEventZoneViolationRecordEnabled() { notBuilt(); }

void PipelineManager::addEventZoneViolationAction(const ZoneId&, TriggerState, ViolationAction) { notBuilt(); }
void PipelineManager::removeEventZoneViolationAction(const ZoneId&, TriggerState, ViolationAction) { notBuilt(); }
void PipelineManager::removeEventZoneViolationTrigger(const ZoneId&, TriggerState) { notBuilt(); }
void PipelineManager::updateEventZoneViolationAction(const ZoneId&, TriggerState, ViolationAction, ViolationAction) {
    notBuilt();
}
void PipelineManager::updateEventZoneViolationTrigger(const ZoneId&, TriggerState, TriggerState) { notBuilt(); }
PipelineManager::ViolationActions PipelineManager::getEventZoneViolationActions(const ZoneId&) { notBuilt(); }

void PipelineManager::slotOccupiedZone(const ZoneId&) { notBuilt(); }

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
