/*
 * Keeps the zone detector's configuration: slots for evaluation fields, a list of exclusion zones,
 * and a table of detection records with a row per field. The counts in settings_ set the sizes,
 * which allocate applies, so settings_ has to be in place first. Fields and zones are held by
 * shared pointer, so a caller who keeps one still reaches the stored object; assignment from
 * another detector makes deep copies instead. Calls with an invalid field index do nothing or
 * return null, and refused exclusion zones are logged, not thrown.
 */
#include <zone_detector/ZoneDetector.h>

#include <cstdio>

namespace varnello {
namespace filter {
namespace detection {

namespace {

constexpr std::size_t MAX_ZONE_NAME_LENGTH = 20;

// A deep copy as a plain 3-D zone; a zone without a footprint stays without one.
std::shared_ptr<Zone3dBase> cloneZone(const Zone3dBase& zone) {
    std::shared_ptr<Zone> footprint = zone.getZone2d() ? zone.getZone2d()->makeCopy() : nullptr;
    return std::make_shared<Zone3dBase>(std::move(footprint), zone.getZMin(), zone.getZMax());
}

}  // namespace

ZoneDetector::ZoneDetector(const ZoneDetectorSettings& settings) : settings_(settings) {
    for (int s = 1; s <= 10; ++s) {
        // Sensitivity and minimum points add up to 11: sensitivity 1 needs 10 points and
        // sensitivity 10 needs 1.
        sensitivityTable_[s] = 11 - s;
    }
    allocate();
    // allocate gives new records the result 0, so they are marked NO_RESULT here.
    for (auto& row : detectionResults_) {
        for (DetectionRecord& record : row) {
            record.result = NO_RESULT;
        }
    }
}

ZoneDetector::ZoneDetector(const std::vector<std::shared_ptr<EvaluationField>>& fields,
                           const ZoneDetectorSettings& settings)
    : ZoneDetector(settings) {
    // Replaces the slots that allocate made, so their number becomes that of the given vector
    // while the record table keeps evaluationFieldCount rows.
    fields_ = fields;
}

// Grows or cuts both tables to the counts in settings_; new field slots are null, and fields
// beyond the count are dropped.
void ZoneDetector::allocate() {
    fields_.resize(settings_.evaluationFieldCount);
    detectionResults_.resize(settings_.evaluationFieldCount);
    for (auto& row : detectionResults_) {
        // Records added by a resize start with result 0; existing ones keep theirs.
        row.resize(settings_.zonesPerField, DetectionRecord{static_cast<DetectionResult>(0), {}});
    }
}

ZoneDetector& ZoneDetector::operator=(const ZoneDetector& other) {
    if (this == &other) {
        return *this;
    }
    // Comes first because allocate and the loops below take their sizes from it.
    settings_ = other.settings_;
    allocate();
    versionText_ = other.versionText_;
    debounceTime_ = other.debounceTime_;
    minPoints_ = other.minPoints_;
    triggerZone_ = other.triggerZone_;
    exclusionZones_.clear();
    for (const auto& zone : other.exclusionZones_) {
        // Cloned, so that later changes to a zone in one detector do not reach the other.
        exclusionZones_.push_back(cloneZone(*zone));
    }
    for (std::size_t f = 0; f < settings_.evaluationFieldCount; ++f) {
        fields_[f] = nullptr;
        // The other detector may hold fewer slots than evaluationFieldCount if it was built from a
        // vector of fields; missing ones are treated as empty.
        const std::shared_ptr<EvaluationField> source = f < other.fields_.size() ? other.fields_[f] : nullptr;
        if (!source) {
            continue;
        }
        auto field = std::make_shared<EvaluationField>(settings_.zonesPerField);
        field->fieldName = source->fieldName;
        for (std::size_t z = 0; z < settings_.zonesPerField; ++z) {
            if (const auto zone = source->getZone(z)) {
                field->setZone(z, cloneZone(*zone));
            }
        }
        fields_[f] = std::move(field);
    }
    return *this;
}

int ZoneDetector::getMinPointsFromSensitivity(int sensitivity) const {
    const auto found = sensitivityTable_.find(sensitivity);
    // Sensitivity 3 gives 8 points; a value outside 1 to 10 gives 1, the same as sensitivity 10.
    return found == sensitivityTable_.end() ? 1 : found->second;
}

// Searches the table backwards: 8 points give sensitivity 3. A count that is not in the table,
// such as 25, is reported as 10.
int ZoneDetector::getSensitivityFromMinPoints(int minPoints) const {
    for (const auto& entry : sensitivityTable_) {
        if (entry.second == minPoints) {
            return entry.first;
        }
    }
    return 10;
}

std::string ZoneDetector::currentAPIVersion() {
    return std::to_string(CURRENT_API_MAJOR_VERSION) + "." + std::to_string(CURRENT_API_MINOR_VERSION);
}

bool ZoneDetector::checkVersion(const std::string& version) {
    unsigned major = 0;
    unsigned minor = 0;
    // scanf's unsigned reading: a leading minus wraps, so "-1.0" reads as a huge major number.
    std::sscanf(version.c_str(), "%u.%u", &major, &minor);
    // The minor number is parsed but does not decide. Text that does not begin with a number
    // leaves major at 0 and passes.
    return major <= CURRENT_API_MAJOR_VERSION;
}

// Null can mean an invalid index or an empty slot; the caller cannot tell which.
std::shared_ptr<EvaluationField> ZoneDetector::getEvaluationField(int index) const {
    return validIndex(index) ? fields_[static_cast<std::size_t>(index)] : nullptr;
}

void ZoneDetector::setEvaluationField(const std::shared_ptr<EvaluationField>& field, int index) {
    if (!validIndex(index)) {
        return;
    }
    // The record table can have fewer rows than there are field slots, so the row is checked
    // separately. Its old results belong to the field being replaced.
    if (static_cast<std::size_t>(index) < detectionResults_.size()) {
        for (DetectionRecord& record : detectionResults_[static_cast<std::size_t>(index)]) {
            record.result = NO_RESULT;
        }
    }
    fields_[static_cast<std::size_t>(index)] = field;
    // An unnamed field in slot 2 becomes "EvaluationField2"; the name is set on the caller's own
    // object.
    if (field && field->fieldName.empty()) {
        field->fieldName = "EvaluationField" + std::to_string(index);
    }
}

std::shared_ptr<const Zone3dBase> ZoneDetector::getZone(int fieldIndex, int zoneIndex) const {
    const auto field = getEvaluationField(fieldIndex);
    // A negative index must be caught before the cast, which would turn it into a huge unsigned
    // number.
    return field && zoneIndex >= 0 ? field->getZone(static_cast<std::size_t>(zoneIndex)) : nullptr;
}

void ZoneDetector::setZone(const std::shared_ptr<Zone3dBase>& zone, int fieldIndex, int zoneIndex) {
    if (!validIndex(fieldIndex)) {
        return;
    }
    // A reference, so that a field created below lands in the slot itself.
    std::shared_ptr<EvaluationField>& field = fields_[static_cast<std::size_t>(fieldIndex)];
    if (!field) {
        field = std::make_shared<EvaluationField>(settings_.zonesPerField);
        field->fieldName = "EvaluationField" + std::to_string(fieldIndex);
    }
    // Without a footprint a zone cannot hold a name, so it gets no default one. A named zone keeps
    // its name.
    if (zone && zone->getName().empty() && zone->getZone2d()) {
        zone->setName("Zone" + std::to_string(zoneIndex));
    }
    if (zoneIndex >= 0) {
        field->setZone(static_cast<std::size_t>(zoneIndex), zone);
    }
}

bool ZoneDetector::validateZoneNameLength(const std::string& name) {
    // Accepts 1 to 20 bytes; size() counts bytes, so a letter that takes several bytes in UTF-8
    // counts more than once.
    return !name.empty() && name.size() <= MAX_ZONE_NAME_LENGTH;
}

bool ZoneDetector::validateExclusionZoneName(std::string name) {
    for (const auto& zone : exclusionZones_) {
        // Compares exactly, so names that differ in upper and lower case are different names.
        if (zone->getName() == name) {
            logger.warnStream() << "Duplicate Zone Name Entered";
            return false;
        }
    }
    return true;
}

// Appends the zone if it passes every check; otherwise it logs the first reason and leaves the
// list alone. A zone without a footprint has no name and is refused for that.
void ZoneDetector::appendExclusionZone(const std::shared_ptr<Zone3dBase>& zone) {
    if (!zone) {
        logger.warnStream() << "Cannot set exclusion zone with empty zone";
        return;
    }
    const std::string name = zone->getName();
    if (name.empty()) {
        logger.warnStream() << "Cannot set exclusion zone with empty name";
        return;
    }
    if (exclusionZones_.size() >= settings_.maxExclusionZones) {
        logger.warnStream() << "Cannot add exclusion zone, Maximum allowed exclusion zones is "
                            << settings_.maxExclusionZones;
        return;
    }
    if (name.size() > MAX_ZONE_NAME_LENGTH) {
        logger.warnStream() << "Cannot append exclusion zone with name length outside of limits";
        return;
    }
    if (!validateExclusionZoneName(name)) {
        logger.warnStream() << "Cannot append exclusion zone with repeated name";
        return;
    }
    exclusionZones_.push_back(zone);
}

void ZoneDetector::eraseExclusionZone(const std::string& name) {
    for (auto it = exclusionZones_.begin(); it != exclusionZones_.end(); ++it) {
        if ((*it)->getName() == name) {
            exclusionZones_.erase(it);
            // Erasing invalidates the iterator, so the loop has to end here; an unknown name
            // changes nothing.
            return;
        }
    }
}

void ZoneDetector::updateExclusionZone(const std::string& name, const std::shared_ptr<Zone3dBase>& zone) {
    if (!zone) {
        logger.warnStream() << "Cannot update exclusion zone with empty zone";
        return;
    }
    if (zone->getName().empty()) {
        logger.warnStream() << "Cannot update exclusion zone with empty name";
        return;
    }
    for (auto& present : exclusionZones_) {
        if (present->getName() == name) {
            // Replaces the pointer in place, so the zone keeps its position in the list. An
            // unknown name adds nothing.
            present = zone;
            return;
        }
    }
}

void ZoneDetector::setExclusionZoneVector(const std::vector<std::shared_ptr<Zone3dBase>>& zones, bool append) {
    if (!append) {
        exclusionZones_.clear();
    }
    for (const auto& zone : zones) {
        // A refused zone does not stop the rest. If two zones in the vector share a name, the
        // first is kept.
        appendExclusionZone(zone);
    }
}

}  // namespace detection
}  // namespace filter
}  // namespace varnello
