/*
 * Holds the zones of a field in numbered slots and narrows a position down to the zones that may
 * contain it. An empty slot is a null pointer, and zone numbers stay stable because slots are
 * never closed up. validZoneIndices_ and quadTree_ are derived from the slots, so the methods that
 * change which zone sits where finish with refresh.
 */
#include <zone_detector/EvaluationField.h>

#include <zone_detector/HardwareSignals.h>

#include <logging_manager/LoggingManager.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <algorithm>

namespace varnello {
namespace filter {
namespace detection {

EvaluationField::EvaluationField(std::size_t zoneCount) : zoneSlots_(zoneCount) {}

// An index out of range and an empty slot both give a null pointer, so callers need one check.
std::shared_ptr<const Zone3dBase> EvaluationField::getZone(std::size_t index) const {
    return index < zoneSlots_.size() ? zoneSlots_[index] : nullptr;
}

void EvaluationField::setZone(std::size_t index, const std::shared_ptr<Zone3dBase>& zone) {
    if (index < zoneSlots_.size()) {
        zoneSlots_[index] = zone;
        refresh();
    }
}

// No refresh is needed, since the lookup data depends on the shape of a zone and not on its name.
void EvaluationField::setZoneName(std::size_t index, const std::string& name) {
    if (index < zoneSlots_.size() && zoneSlots_[index] && zoneSlots_[index]->getZone2d()) {
        zoneSlots_[index]->setName(name);
    }
}

// Replaces the slots as a whole, so the number of slots becomes the size of the given vector.
void EvaluationField::setZones(const std::vector<std::shared_ptr<Zone3dBase>>& zones) {
    zoneSlots_ = zones;
    refresh();
}

void EvaluationField::moveZone(std::size_t to, std::size_t from) {
    // Moving a slot onto itself must stop here, as the steps below would otherwise end by setting
    // that slot to null and lose the zone.
    if (to == from || to >= zoneSlots_.size() || from >= zoneSlots_.size()) {
        return;
    }
    // A zone already in the target slot is replaced.
    zoneSlots_[to] = std::move(zoneSlots_[from]);
    zoneSlots_[from] = nullptr;
    refresh();
}

// Before the first refresh there is no tree, and such a query gets outsideIndices_, as does a
// point outside the tree's area. Do not keep the returned reference across a change of zones,
// because refresh replaces the tree.
const std::vector<std::size_t>& EvaluationField::getPossibleZoneIndices(float x, float y) const {
    if (quadTree_ && quadTree_->contains(x, y)) {
        return quadTree_->getPossibleZoneIndices(x, y);
    }
    return outsideIndices_;
}

// Collects the slots that have a 2D zone and spans the tree over the union of their envelopes.
// Envelopes (2,3)-(4,5) and (6,1)-(8,4) give (2,1)-(8,5). With no such zone the area shrinks to
// the origin.
void EvaluationField::refresh() {
    validZoneIndices_.clear();
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (std::size_t i = 0; i < zoneSlots_.size(); ++i) {
        if (!zoneSlots_[i] || !zoneSlots_[i]->getZone2d()) {
            continue;
        }
        const Box envelope = zoneSlots_[i]->getZone2d()->envelope();
        // The first usable zone sets the bounds outright; starting from the zeros would pull the
        // origin into the area. The index is pushed after this test because the empty list marks
        // the first zone.
        if (validZoneIndices_.empty()) {
            minX = envelope.min_corner().x();
            minY = envelope.min_corner().y();
            maxX = envelope.max_corner().x();
            maxY = envelope.max_corner().y();
        } else {
            minX = std::min(minX, envelope.min_corner().x());
            minY = std::min(minY, envelope.min_corner().y());
            maxX = std::max(maxX, envelope.max_corner().x());
            maxY = std::max(maxY, envelope.max_corner().y());
        }
        validZoneIndices_.push_back(i);
    }
    quadTree_ = std::make_unique<QuadTree>(static_cast<float>(minX), static_cast<float>(minY), static_cast<float>(maxX),
                                           static_cast<float>(maxY));
    quadTree_->addZones(zoneSlots_, validZoneIndices_);
}

void EvaluationField::loadSettings(SettingsManager& settings) {
    const int field = settings.get<int>("index");
    fieldName = settings.get<std::string>("name", "EvaluationField" + std::to_string(field));
    const int zones = settings.getChildCount("Zone");
    for (int i = 0; i < zones; ++i) {
        utils::SettingsPathManager node(settings, "Zone", i);
        // The slot comes from the zone's own index and not from its position i, so a single Zone
        // node with index 3 fills slot 3. If an index repeats, the later zone wins.
        const int index = settings.get<int>("index");
        if (index < 0 || static_cast<std::size_t>(index) >= zoneSlots_.size()) {
            LoggingManager::getInstance().getLogger("EvaluationField").warnStream()
                << "Zone index " << index << " of evaluation field " << field << " is outside its " << zoneSlots_.size()
                << " slots and is skipped";
            continue;
        }
        HardwareSignals::instance().load(settings, field, index);
        auto zone = std::make_shared<Zone3dBase>(nullptr, Zone3dBase::DEFAULT_Z_MIN, Zone3dBase::DEFAULT_Z_MAX);
        zone->load(settings);
        zoneSlots_[static_cast<std::size_t>(index)] = std::move(zone);
    }
    // One rebuild after the loop is enough, instead of one for each zone.
    refresh();
}

}  // namespace detection
}  // namespace filter
}  // namespace varnello
