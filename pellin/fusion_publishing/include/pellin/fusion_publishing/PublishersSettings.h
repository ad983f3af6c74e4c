#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include <pellin/fusion_publishing/TCPPublisher.h>

namespace varnello {

class SettingsManager;

namespace pellin {
namespace modules {

/// The publisher kinds of the server, in the order of their settings names.
enum PublisherType {
    PELLIN1_OBJECT_LIST = 0,
    DOVRIN_OBJECT_LIST = 1,
    PELLIN1_ZONE_LIST = 2,
    CONFIGURATION_CLIENT_DATA = 3,
    MONITOR_CLIENT_DATA = 4,
    SENSOR_HEALTH_STATE = 5,
    PELLIN1_STATE = 6,
    DOVRIN_COUNTER_LINE_OBJECT_LIST = 7,
};

/// One "Publisher" entry of the "TCPPublishers" settings.
struct PublisherEntry {
    /// -1 for a name that is none of the kinds (the entry is then ignored).
    int kind = -1;
    /// "protobuf", "json", "ndjson" or "xml" (lower-cased); other words give INVALID.
    std::string formatWord = "none";
    TCPPublisher::PublishFormat format = TCPPublisher::INVALID;
    TCPPublisher::MessageBoundaryFormat boundary = TCPPublisher::NONE;
    int port = 0;
    /// The most clients the port keeps ("MaxClients", at least 1).
    std::size_t maxClients = TCPPublisher::DEFAULT_MAX_CLIENTS;
};

/// The "TCPPublishers" section: the rate limit of the message publishers (hertz, 0 = none) and
/// the entries in order. `failure` holds the error of the first entry that could not be read
/// (a missing "Name"); the entries before it are in `entries`.
struct PublishersSettings {
    bool present = false;
    float frequency = 0.0f;
    bool frequencyGiven = false;
    std::vector<PublisherEntry> entries;
    std::exception_ptr failure;
};

/// The kind of a settings name, compared exactly; -1 for none.
int publisherKind(const std::string& name);
/// The default port of a kind (17171, 17161, 17172, 17175, 17176, 17168, 17178, 17163).
int defaultPublisherPort(int kind);
/// The settings name of a kind; empty for none.
std::string publisherName(int kind);

/// Reads the section below the settings' cursor, through path guards (the cursor is back where
/// it was afterwards). "Format" defaults to "none"; "AddDataSize" (default false) is read for the
/// text formats; "NetworkByteOrder" (default false for the two PELLIN1 lists, true otherwise) when
/// a length is sent; "Port" defaults to the kind's port; "MaxClients" to
/// TCPPublisher::DEFAULT_MAX_CLIENTS, and one below 1 is the entry's failure (std::invalid_argument).
/// Nothing is created in the settings.
PublishersSettings readPublishersSettings(SettingsManager& settings);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
