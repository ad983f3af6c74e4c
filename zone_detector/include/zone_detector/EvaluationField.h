#pragma once

#include <zone_detector/QuadTree.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace varnello {
namespace filter {
namespace detection {

// A named, fixed-length array of zone slots with a quad tree over the usable ones (a zone with a
// footprint), rebuilt at every change of the slots. Move-only; one user at a time.
class EvaluationField {
public:
    std::string fieldName;

    explicit EvaluationField(std::size_t zoneCount);
    EvaluationField(EvaluationField&&) = default;
    EvaluationField& operator=(EvaluationField&&) = default;
    EvaluationField(const EvaluationField&) = delete;
    EvaluationField& operator=(const EvaluationField&) = delete;
    ~EvaluationField() = default;

    std::size_t size() const { return zoneSlots_.size(); }
    // Null for an empty slot or an index beyond the slots.
    std::shared_ptr<const Zone3dBase> getZone(std::size_t index) const;
    // An index beyond the slots changes nothing; a null zone empties the slot.
    void setZone(std::size_t index, const std::shared_ptr<Zone3dBase>& zone);
    void setZoneName(std::size_t index, const std::string& name);
    void setZones(const std::vector<std::shared_ptr<Zone3dBase>>& zones);
    void moveZone(std::size_t to, std::size_t from);

    const std::vector<std::size_t>& getValidZoneIndices() const { return validZoneIndices_; }
    // The slots whose zones may contain the point; the references stay valid until the next rebuild.
    const std::vector<std::size_t>& getPossibleZoneIndices(float x, float y) const;

    // Reads the field at its "EvaluationField" node with its zones and their pins. A zone whose
    // "index" lies outside the slots is skipped with a warning. Missing required keys raise the
    // store's exception; the cursor is restored.
    void loadSettings(SettingsManager& settings);

private:
    void refresh();

    std::vector<std::shared_ptr<Zone3dBase>> zoneSlots_;
    std::vector<std::size_t> validZoneIndices_;
    std::vector<std::size_t> outsideIndices_;
    std::unique_ptr<QuadTree> quadTree_;
};

}  // namespace detection
}  // namespace filter
}  // namespace varnello
