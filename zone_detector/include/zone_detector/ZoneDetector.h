#pragma once

#include <zone_detector/EvaluationField.h>

#include <chrono>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace varnello {
namespace filter {
namespace detection {

// The limits within which a zone detector is edited.
struct ZoneDetectorSettings {
    std::uint32_t evaluationFieldCount = 8;
    std::uint32_t zonesPerField = 3;
    std::uint32_t maxExclusionZones = 32;
    std::uint32_t spareLimit = 1000;

    ZoneDetectorSettings() = default;
    ZoneDetectorSettings(std::uint32_t fieldCount, std::uint32_t zonesPerField_, std::uint32_t maxExclusion,
                         std::uint32_t spare)
        : evaluationFieldCount(fieldCount), zonesPerField(zonesPerField_), maxExclusionZones(maxExclusion),
          spareLimit(spare) {}
};

// The configuration of zone-based object detection: evaluation fields of zone slots (one of
// them active), named exclusion zones and the detection parameters, with their settings
// section "ZoneDetector" and a check of a JSON settings document. The detection step itself is
// not part of this library. No lock: one user at a time. The copy constructor shares fields and
// zones with the source; assignment makes clones.
class ZoneDetector : public LoggedComponent {
public:
    enum TriggerZoneValue : std::int32_t { LOW = 0, HIGH = 1 };
    enum DetectionResult : std::int32_t { NO_RESULT = -1 };
    struct DetectionRecord {
        DetectionResult result = NO_RESULT;
        std::chrono::steady_clock::time_point time{};
    };

    static constexpr std::uint32_t CURRENT_API_MAJOR_VERSION = 2;
    static constexpr std::uint32_t CURRENT_API_MINOR_VERSION = 0;

    explicit ZoneDetector(const ZoneDetectorSettings& settings = ZoneDetectorSettings());
    ZoneDetector(const std::vector<std::shared_ptr<EvaluationField>>& fields, const ZoneDetectorSettings& settings);
    ZoneDetector(const ZoneDetector& other) = default;
    ZoneDetector& operator=(const ZoneDetector& other);
    ~ZoneDetector() override = default;

    const ZoneDetectorSettings& getZoneDetectorSettings() const { return settings_; }
    int getMinPoints() const { return minPoints_; }
    void setMinPoints(int minPoints) { minPoints_ = minPoints; }
    int getMinPointsFromSensitivity(int sensitivity) const;
    int getSensitivityFromMinPoints(int minPoints) const;
    std::chrono::duration<int, std::milli> getDebounceTime() const { return debounceTime_; }
    void setDebounceTime(std::chrono::duration<int, std::milli> debounceTime) { debounceTime_ = debounceTime; }
    TriggerZoneValue getTriggerZone() const { return triggerZone_; }
    void setTriggerZone(TriggerZoneValue value) { triggerZone_ = value; }
    bool useSoftwareAPICommand() const { return softwareApiCommand_; }
    void setUseSoftwareAPICommand(bool use) { softwareApiCommand_ = use; }
    std::string getVersion() const { return versionText_; }
    static std::string currentAPIVersion();
    // True when the text's major version is at most the current one.
    static bool checkVersion(const std::string& version);

    unsigned char getEvaluationFieldIndex() const { return evaluationFieldIndex_; }
    void setEvaluationFieldIndex(unsigned char index) { evaluationFieldIndex_ = index; }
    const std::vector<std::shared_ptr<EvaluationField>>& getEvaluationFieldArray() const { return fields_; }
    std::vector<std::shared_ptr<EvaluationField>>& getEvaluationFieldArray() { return fields_; }
    void setEvaluationFieldArray(const std::vector<std::shared_ptr<EvaluationField>>& fields) { fields_ = fields; }
    std::shared_ptr<EvaluationField> getEvaluationField(int index) const;
    void setEvaluationField(const std::shared_ptr<EvaluationField>& field, int index);
    std::shared_ptr<const Zone3dBase> getZone(int fieldIndex, int zoneIndex) const;
    void setZone(const std::shared_ptr<Zone3dBase>& zone, int fieldIndex, int zoneIndex);
    const std::vector<std::vector<DetectionRecord>>& getDetectionResults() const { return detectionResults_; }

    const std::vector<std::shared_ptr<Zone3dBase>>& getExclusionZoneVector() const { return exclusionZones_; }
    void appendExclusionZone(const std::shared_ptr<Zone3dBase>& zone);
    void eraseExclusionZone(const std::string& name);
    void updateExclusionZone(const std::string& name, const std::shared_ptr<Zone3dBase>& zone);
    void setExclusionZoneVector(const std::vector<std::shared_ptr<Zone3dBase>>& zones, bool append);
    bool validateExclusionZoneName(std::string name);
    static bool validateZoneNameLength(const std::string& name);

    // The "ZoneDetector" section below the current path (the legacy "ZoneDetector2D" is migrated
    // first). A field or zone "index" outside the slots is skipped with a warning.
    void load(SettingsManager& settings);
    // Writes "ZoneDetector2D" for version "1.0", else "ZoneDetector".
    void save(SettingsManager& settings, const std::string& version) const;
    // Throws std::runtime_error for a document that is too long, does not parse or breaks a limit.
    static void validate(std::istream& in);
    static void validateExclusionZone(SettingsManager& settings);

private:
    void allocate();
    bool validIndex(int fieldIndex) const {
        return fieldIndex >= 0 && static_cast<std::size_t>(fieldIndex) < fields_.size();
    }
    void loadFields(SettingsManager& settings);

    int minPoints_ = 1;
    unsigned char evaluationFieldIndex_ = 0;
    std::vector<std::shared_ptr<EvaluationField>> fields_;
    std::vector<std::shared_ptr<Zone3dBase>> exclusionZones_;
    std::vector<std::vector<DetectionRecord>> detectionResults_;
    std::chrono::duration<int, std::milli> debounceTime_{0};
    std::string versionText_ = currentAPIVersion();
    bool softwareApiCommand_ = false;
    TriggerZoneValue triggerZone_ = HIGH;
    std::map<int, int> sensitivityTable_;
    ZoneDetectorSettings settings_;
};

}  // namespace detection
}  // namespace filter
}  // namespace varnello
