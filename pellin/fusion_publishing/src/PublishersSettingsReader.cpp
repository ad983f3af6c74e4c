/*
 * Turns the "TCPPublishers" section into plain entries, one for each "Publisher" child, without
 * creating a publisher. The kind found from an entry's name selects its default port and byte
 * order. Reading stops at the first entry that throws, and the exception travels in the result, so
 * a caller has to look at failure as well as at the entries.
 */
#include <pellin/fusion_publishing/PublishersSettings.h>

#include <settings_manager/AsciiCase.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <stdexcept>
#include <string>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

// The position is the kind, and the same position in PORTS is its default port: index 3,
// CONFIGURATION_CLIENT_DATA, has 17175. Reordering one table alone would break the pairing.
const char* const NAMES[] = {
    "PELLIN1_OBJECT_LIST", "DOVRIN_OBJECT_LIST",  "PELLIN1_ZONE_LIST", "CONFIGURATION_CLIENT_DATA",
    "MONITOR_CLIENT_DATA", "SENSOR_HEALTH_STATE", "PELLIN1_STATE",     "DOVRIN_COUNTER_LINE_OBJECT_LIST"};
const int PORTS[] = {17171, 17161, 17172, 17175, 17176, 17168, 17178, 17163};

// Compares exactly, so the word must already be in lower case; readEntry sees to that. The default
// word "none" ends as INVALID.
TCPPublisher::PublishFormat formatOf(const std::string& word) {
    if (word == "protobuf") {
        return TCPPublisher::PROTOBUF;
    }
    if (word == "json") {
        return TCPPublisher::JSON;
    }
    if (word == "ndjson") {
        return TCPPublisher::NDJSON;
    }
    return word == "xml" ? TCPPublisher::XML : TCPPublisher::INVALID;
}

PublisherEntry readEntry(SettingsManager& settings, int index) {
    const utils::SettingsPathManager guard(settings, "Publisher", index);
    PublisherEntry entry;
    entry.kind = publisherKind(settings.get<std::string>("Name"));
    entry.formatWord = asciiLowerCase(settings.get<std::string>("Format", "none"));
    entry.format = formatOf(entry.formatWord);
    // Protobuf gets a length prefix whatever AddDataSize says; other formats only on request.
    // Without one, the entry keeps its default boundary.
    const bool withLength = entry.formatWord == "protobuf" || settings.get<bool>("AddDataSize", false);
    if (withLength) {
        const bool pellin1 = entry.kind == PELLIN1_OBJECT_LIST || entry.kind == PELLIN1_ZONE_LIST;
        // Unless NetworkByteOrder decides, the two PELLIN1 lists are little endian and other kinds
        // big endian.
        entry.boundary = settings.get<bool>("NetworkByteOrder", !pellin1) ? TCPPublisher::SIZE_BIG_ENDIAN
                                                                          : TCPPublisher::SIZE_LITTLE_ENDIAN;
    }
    entry.port = entry.kind >= 0 ? settings.get<int>("Port", defaultPublisherPort(entry.kind)) : 0;
    const int maxClients = settings.get<int>("MaxClients", static_cast<int>(TCPPublisher::DEFAULT_MAX_CLIENTS));
    // Checked before the cast, which would turn -1 into a huge unsigned bound.
    if (maxClients < 1) {
        throw std::invalid_argument("TCPPublishers: MaxClients of " + settings.get<std::string>("Name") +
                                    " must be at least 1, not " + std::to_string(maxClients));
    }
    entry.maxClients = static_cast<std::size_t>(maxClients);
    return entry;
}

}  // namespace

int publisherKind(const std::string& name) {
    for (int kind = 0; kind < 8; ++kind) {
        if (name == NAMES[kind]) {
            return kind;
        }
    }
    return -1;
}

int defaultPublisherPort(int kind) { return kind >= 0 && kind < 8 ? PORTS[kind] : 0; }

std::string publisherName(int kind) { return kind >= 0 && kind < 8 ? NAMES[kind] : ""; }

PublishersSettings readPublishersSettings(SettingsManager& settings) {
    PublishersSettings read;
    if (!settings.exists("TCPPublishers")) {
        return read;  // entering would create the section
    }
    const utils::SettingsPathManager guard(settings, "TCPPublishers");
    read.present = true;
    read.frequencyGiven = settings.exists("frequency");
    read.frequency = settings.get<float>("frequency", 0.0f);
    const int count = settings.getChildCount("Publisher");
    for (int index = 0; index < count; ++index) {
        try {
            read.entries.push_back(readEntry(settings, index));
        } catch (...) {
            // Entries read so far stay usable: if index 2 throws, entries holds the first two and
            // the later ones are not read.
            read.failure = std::current_exception();
            break;
        }
    }
    return read;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
