/*
 * Creates and updates one TCP publisher for each kind named in the settings. loadSettings hands
 * every entry that was read to applyEntry, which picks the member for its kind and lets apply or
 * applyFlatbuffers keep, replace or create the publisher. The ports asked for are remembered in
 * ports_, against which isTCPPublisherPortNumberChanged compares a settings file without applying
 * it.
 */
#include <pellin/fusion_publishing/PublishersSetup.h>

#include <boost/filesystem/operations.hpp>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {
namespace modules {

template <class Point>
PublishersSetup<Point>::PublishersSetup(SettingsManager& settings) : LoggedComponent("PublishersSetup") {
    loadSettings(settings);
}

template <class Point>
PublishersSetup<Point>::~PublishersSetup() {
    clear();
}

// Brings one publisher in line with its entry. A publisher gets its port on construction, so
// another port means a new object, while a changed format, frequency or client bound is set on the
// existing one. An invalid format removes the publisher and creates none.
template <class Point>
template <class Publisher, class Make>
void PublishersSetup<Point>::apply(std::shared_ptr<Publisher>& publisher, const PublisherEntry& entry, float frequency,
                                   Make make) {
    const bool valid = entry.format != TCPPublisher::INVALID;
    if (publisher && (publisher->portNumber() != entry.port || !valid)) {
        publisher.reset();
    }
    if (!publisher && valid) {
        publisher = make();
    }
    // A new publisher passes through here too, as make gives it neither the frequency nor the
    // client bound.
    if (publisher) {
        publisher->setFormat(entry.format, entry.boundary);
        publisher->setFrequency(frequency);
        publisher->setMaxClients(entry.maxClients);
    }
}

// As apply, but these publishers take no format or frequency from the entry, so only the port
// decides about replacement.
template <class Point>
void PublishersSetup<Point>::applyFlatbuffers(std::shared_ptr<FlatbufTCPPublisher>& publisher,
                                              const PublisherEntry& entry) {
    if (publisher && publisher->portNumber() != entry.port) {
        publisher.reset();
    }
    if (!publisher) {
        publisher = std::make_shared<FlatbufTCPPublisher>(entry.port, publisherName(entry.kind));
    }
    publisher->setMaxClients(entry.maxClients);
}

template <class Point>
void PublishersSetup<Point>::applyEntry(const PublisherEntry& entry, float frequency) {
    // The null pointer passed as tag is never dereferenced and only carries the publisher type.
    // The inner lambda puts extra, such as the flag that differs between the two
    // SensorStatePublisher kinds, between the boundary and the name. It holds entry by reference,
    // so it must be called while the entry lives, as apply does.
    const auto make = [&entry](auto* tag, auto... extra) {
        using Publisher = std::remove_pointer_t<decltype(tag)>;
        return [&entry, extra...] {
            return std::make_shared<Publisher>(entry.port, entry.format, entry.boundary, extra...,
                                               publisherName(entry.kind));
        };
    };
    switch (entry.kind) {
    case PELLIN1_OBJECT_LIST:
        apply(tazmel_, entry, frequency, make(static_cast<TazmelPublisher*>(nullptr)));
        break;
    case DOVRIN_OBJECT_LIST:
        apply(trackables_, entry, frequency, make(static_cast<TrackablesPublisher*>(nullptr)));
        break;
    case PELLIN1_ZONE_LIST:
        apply(zones_, entry, frequency, make(static_cast<ZonesPublisher*>(nullptr)));
        break;
    case SENSOR_HEALTH_STATE:
        apply(sensorState_, entry, frequency, make(static_cast<SensorStatePublisher*>(nullptr), false));
        break;
    case PELLIN1_STATE:
        apply(pellin1State_, entry, frequency, make(static_cast<SensorStatePublisher*>(nullptr), true));
        break;
    case DOVRIN_COUNTER_LINE_OBJECT_LIST:
        apply(counterLines_, entry, frequency, make(static_cast<CounterLinesPublisher*>(nullptr)));
        break;
    case CONFIGURATION_CLIENT_DATA:
        applyFlatbuffers(configuration_, entry);
        break;
    case MONITOR_CLIENT_DATA:
        applyFlatbuffers(monitor_, entry);
        break;
    default:
        return;  // a name that is none of the kinds
    }
    // Keyed by kind, so a second entry of the same kind replaces the first one's port. Unknown
    // names have returned above and leave no record.
    ports_[static_cast<PublisherType>(entry.kind)] = entry.port;
}

template <class Point>
void PublishersSetup<Point>::loadSettings(SettingsManager& settings) {
    const PublishersSettings read = readPublishersSettings(settings);
    if (read.present && !read.frequencyGiven) {
        logger.debug("No frequency speicified for TCP publishers. Should not be an error. No such node (frequency)");
    }
    // The entries read before a failure are applied first, and only then does the failure reach
    // the caller. Thrown from the constructor, it means that no object comes to exist.
    for (const PublisherEntry& entry : read.entries) {
        applyEntry(entry, read.frequency);
    }
    if (read.failure) {
        std::rethrow_exception(read.failure);
    }
}

template <class Point>
int PublishersSetup<Point>::getTCPPublisherPortNumber(PublisherType kind) const {
    const auto port = ports_.find(kind);
    return port == ports_.end() ? -1 : port->second;
}

template <class Point>
bool PublishersSetup<Point>::isTCPPublisherPortNumberChanged(const std::string& settingsFile) const {
    boost::system::error_code error;
    // With an error code, exists reports a file system failure through its result instead of
    // throwing.
    if (settingsFile.empty() || !boost::filesystem::exists(settingsFile, error)) {
        return false;
    }
    SettingsManager file;
    if (!file.loadXML(settingsFile)) {
        return false;
    }
    const PublishersSettings read = readPublishersSettings(file);
    // A failure in the file is not rethrown here; the entries before it are still compared.
    for (const PublisherEntry& entry : read.entries) {
        const bool flatbuffers = entry.kind == CONFIGURATION_CLIENT_DATA || entry.kind == MONITOR_CLIENT_DATA;
        const bool compared = flatbuffers || (entry.kind >= 0 && entry.kind != DOVRIN_COUNTER_LINE_OBJECT_LIST &&
                                              entry.format != TCPPublisher::INVALID);
        // -1 stands for nothing to compare, also for a kind without a recorded port. With 17171 in
        // use, a file that asks for 17200 gives true, but a kind that only the file has does not.
        const int inUse = compared ? getTCPPublisherPortNumber(static_cast<PublisherType>(entry.kind)) : -1;
        if (inUse != -1 && inUse != entry.port) {
            return true;
        }
    }
    return false;
}

template <class Point>
void PublishersSetup<Point>::clear() {
    tazmel_.reset();
    trackables_.reset();
    zones_.reset();
    configuration_.reset();
    monitor_.reset();
    counterLines_.reset();
}

template class PublishersSetup<WorldPoint>;
template class PublishersSetup<VehiclePoint>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
