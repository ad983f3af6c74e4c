// The zone detector's settings section: load (with the legacy section's migration), save, and
// the check of a JSON settings document before anybody loads it.

#include <zone_detector/HardwareSignals.h>
#include <zone_detector/Polygon.h>
#include <zone_detector/ZoneDetector.h>

#include <settings_manager/AsciiCase.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace varnello {
namespace filter {
namespace detection {

using utils::SettingsPathManager;

namespace {

// validate refuses a text that reaches this size, so the longest accepted one has 511999 bytes.
constexpr std::size_t MAX_DOCUMENT_BYTES = 512000;

std::string nameOr(const std::string& name, const std::string& fallback) { return name.empty() ? fallback : name; }

// Throws the vertex-limit message when a polygon footprint at the current node has too many
// points; `where` names the zone in it.
void checkPolygonVertices(SettingsManager& settings, const std::string& where) {
    // Must run with the zone's node current, since the shape is read there before the path enters
    // Polygon. Other shapes have no vertex limit.
    if (asciiLowerCase(settings.get<std::string>("shape")) != Polygon::TYPE_NAME) {
        return;
    }
    SettingsPathManager polygon(settings, "Polygon", -1);
    // Exactly the maximum number of points still passes.
    if (settings.getChildCount("Point") > Polygon::MAX_NUM_POLYGON_SIDES) {
        throw std::runtime_error(std::string("Cannot load configuration file.\n") + "Maximum of " +
                                 std::to_string(Polygon::MAX_NUM_POLYGON_SIDES) +
                                 " zone Polygon vertices exceeded in Zone '" + where + "'.");
    }
}

bool outsideNameLimits(const std::string& name) { return !ZoneDetector::validateZoneNameLength(name); }

}  // namespace

void ZoneDetector::load(SettingsManager& settings) {
    // Must run before the test for "ZoneDetector" below: the legacy section is added under the new
    // name and the old one deleted, so the rest of the method knows a single name.
    if (settings.exists("ZoneDetector2D")) {
        logger.debugStream() << "Replacing ZoneDetector2D with ZoneDetector";
        boost::property_tree::ptree legacy;
        settings.pathPush("ZoneDetector2D", 0, &legacy);
        settings.pathPop();
        settings.add_child("ZoneDetector", legacy);
        settings.deleteChild("ZoneDetector2D");
    }
    // A pointer, because the path is entered only if the section exists but must then last to the
    // end of the method. Without the section, exclusion zones and fields are read at the current
    // node.
    std::unique_ptr<SettingsPathManager> section;
    if (settings.exists("ZoneDetector")) {
        section = std::make_unique<SettingsPathManager>(settings, "ZoneDetector", 0);
        // Set to the current version and not read from the section, so a later save writes the
        // current one.
        versionText_ = currentAPIVersion();
        debounceTime_ =
            std::chrono::duration<int, std::milli>(settings.get<int>("debounceTimeMs", debounceTime_.count()));
        // The minimum number of points is what is kept; save converts it back into a sensitivity.
        minPoints_ = getMinPointsFromSensitivity(settings.get<int>("sensitivity", 10));
        const std::string level = asciiLowerCase(settings.get<std::string>("triggerActiveLevel", "high"));
        if (level == "low") {
            triggerZone_ = LOW;
        } else if (level == "high") {
            triggerZone_ = HIGH;
        } else {
            // An unknown level is logged and leaves triggerZone_ as it was.
            logger.warnStream() << "Unidentified triggerActiveLevel value";
        }
        if (settings.exists("useSoftwareAPICommand")) {
            softwareApiCommand_ = settings.get<bool>("useSoftwareAPICommand");
        }
    }
    // Runs even when the section is absent, so loading replaces the exclusion zones and does not
    // add to them.
    exclusionZones_.clear();
    const int exclusions = settings.getChildCount("ExclusionZone");
    for (int i = 0; i < exclusions; ++i) {
        SettingsPathManager node(settings, "ExclusionZone", i);
        // Starts without a footprint, which the zone's load supplies. If the shape is unknown it
        // stays missing, and save passes over such a zone.
        auto zone = std::make_shared<Zone3dBase>(nullptr, Zone3dBase::DEFAULT_Z_MIN, Zone3dBase::DEFAULT_Z_MAX);
        zone->load(settings);
        exclusionZones_.push_back(std::move(zone));
    }
    loadFields(settings);
}

void ZoneDetector::loadFields(SettingsManager& settings) {
    // Emptied first, so a slot that the settings do not mention does not keep its earlier field.
    // allocate then restores the configured number of slots.
    for (auto& field : fields_) {
        field = nullptr;
    }
    allocate();
    const int count = settings.getChildCount("EvaluationField");
    for (int i = 0; i < count; ++i) {
        SettingsPathManager node(settings, "EvaluationField", i);
        // The slot comes from the stored "index" and not from the position in the settings, so
        // gaps survive. If two entries name the same slot, the later one wins.
        const int index = settings.get<int>("index");
        if (!validIndex(index)) {
            logger.warnStream() << "Evaluation field index " << index << " is outside the " << fields_.size()
                                << " field slots and is skipped";
            continue;
        }
        auto field = std::make_shared<EvaluationField>(settings_.zonesPerField);
        field->loadSettings(settings);
        fields_[static_cast<std::size_t>(index)] = std::move(field);
    }
}

void ZoneDetector::save(SettingsManager& settings, const std::string& version) const {
    // Version "1.0" changes just the section's name; load recognizes that name and renames the
    // section.
    SettingsPathManager section(settings, version == "1.0" ? "ZoneDetector2D" : "ZoneDetector", -1);
    settings.set<std::string>("version", versionText_);
    settings.set<int>("debounceTimeMs", debounceTime_.count());
    // Derived from the point count: 8 points are written as sensitivity 3.
    settings.set<int>("sensitivity", getSensitivityFromMinPoints(minPoints_));
    settings.set<std::string>("triggerActiveLevel", triggerZone_ == LOW ? "low" : "high");
    settings.set<bool>("useSoftwareAPICommand", softwareApiCommand_);
    // Counts the zones written, not those visited, so the node numbers have no gaps when a zone
    // without a footprint is passed over.
    int k = 0;
    for (const auto& zone : exclusionZones_) {
        if (!zone->getZone2d()) {
            continue;
        }
        SettingsPathManager node(settings, "ExclusionZone", k);
        settings.set<std::string>("name", nameOr(zone->getName(), "ExclusionZone" + std::to_string(k)));
        zone->save(settings);
        ++k;
    }
    int n = 0;
    for (std::size_t f = 0; f < fields_.size(); ++f) {
        const auto& field = fields_[f];
        if (!field) {
            continue;
        }
        // The node number n and the slot f differ once a slot is empty: fields in slots 0 and 3
        // become nodes 0 and 1 with "index" 0 and 3, from which loadFields restores the slots.
        SettingsPathManager fieldNode(settings, "EvaluationField", n++);
        settings.set<std::string>("name", nameOr(field->fieldName, "EvaluationField" + std::to_string(f)));
        settings.set<int>("index", static_cast<int>(f));
        int m = 0;
        for (std::size_t z = 0; z < field->size(); ++z) {
            const auto zone = field->getZone(z);
            if (!zone || !zone->getZone2d()) {
                continue;
            }
            // Zones follow the same scheme as fields: m numbers the nodes and z is stored as the
            // index.
            SettingsPathManager zoneNode(settings, "Zone", m++);
            settings.set<std::string>("name", nameOr(zone->getName(), "Zone" + std::to_string(z)));
            settings.set<int>("index", static_cast<int>(z));
            // Takes the slot numbers f and z, not the node numbers, and runs while the zone's node
            // is current.
            HardwareSignals::instance().save(settings, static_cast<int>(f), static_cast<int>(z));
            zone->save(settings);
        }
    }
}

// Checks a JSON document by loading it into a store of its own, and throws std::runtime_error at
// the first rule that is broken. Size comes first, then syntax, exclusion zones and finally the
// fields with their zones.
void ZoneDetector::validate(std::istream& in) {
    // Read in chunks up to the limit: a short document costs what it holds, not the limit.
    std::string text;
    char chunk[8192];
    while (text.size() < MAX_DOCUMENT_BYTES && in) {
        // The smaller of the two sizes keeps the text from passing the limit, so the equality test
        // after the loop is enough.
        in.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, MAX_DOCUMENT_BYTES - text.size())));
        // The last read is usually short: a document of 10000 bytes arrives as 8192 and then 1808,
        // after which the stream's state ends the loop.
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    // A document of the full size has not shown its end yet: it is refused.
    if (text.size() == MAX_DOCUMENT_BYTES) {
        throw std::runtime_error("Input file size exceeds maximum allowable size of " +
                                 std::to_string(MAX_DOCUMENT_BYTES) + " bytes.");
    }
    SettingsManager store;
    std::istringstream document(text);
    // Whatever standard exception the loading raises leaves here as a runtime_error with the same
    // message, including the one thrown just below.
    try {
        if (!store.loadStream(document, SettingsManager::JSON)) {
            throw std::runtime_error(store.getLastError());
        }
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
    // Entered only if present and kept until the end, as in load; the counts and names below are
    // read relative to it.
    std::unique_ptr<SettingsPathManager> section;
    if (store.exists("ZoneDetector")) {
        section = std::make_unique<SettingsPathManager>(store, "ZoneDetector", -1);
    }
    validateExclusionZone(store);
    const int fields = store.getChildCount("EvaluationField");
    for (int d = 0; d < fields; ++d) {
        SettingsPathManager fieldNode(store, "EvaluationField", d);
        const std::string fieldName = store.get<std::string>("name");
        // Applies validateZoneNameLength, so a field name needs 1 to 20 bytes just like a zone
        // name.
        if (outsideNameLimits(fieldName)) {
            throw std::runtime_error("Evaluation Field " + fieldName + " name string length is outside the limits.");
        }
        const int index = store.get<int>("index");
        const int zones = store.getChildCount("Zone");
        // A field without zones is refused here, although loadFields does not make that check.
        if (zones == 0) {
            throw std::runtime_error("<EvaluationField> index " + std::to_string(index) +
                                     " does not contain any <Zone> entries");
        }
        for (int i = 0; i < zones; ++i) {
            SettingsPathManager zoneNode(store, "Zone", i);
            const std::string zoneName = store.get<std::string>("name");
            HardwareSignals::instance().validate(store, d, i);
            if (outsideNameLimits(zoneName)) {
                throw std::runtime_error("Zone " + zoneName + " in eval field " + fieldName +
                                         " name string length is outside the limits.");
            }
            // Names both levels in the message: a zone "Left" in the field "Front" is reported as
            // 'Front: Left'.
            checkPolygonVertices(store, fieldName + ": " + zoneName);
        }
    }
}

// Counts children at the current node, so validate calls it after entering the section. Names and
// polygon vertices have the same limits as those of field zones.
void ZoneDetector::validateExclusionZone(SettingsManager& settings) {
    const int count = settings.getChildCount("ExclusionZone");
    for (int i = 0; i < count; ++i) {
        SettingsPathManager node(settings, "ExclusionZone", i);
        const std::string name = settings.get<std::string>("name");
        if (outsideNameLimits(name)) {
            throw std::runtime_error("Exclusion Zone name (" + name + ") length is outside the limits.");
        }
        checkPolygonVertices(settings, name);
    }
}

}  // namespace detection
}  // namespace filter
}  // namespace varnello
