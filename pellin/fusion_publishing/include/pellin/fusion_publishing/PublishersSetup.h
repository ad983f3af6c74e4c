#pragma once

#include <map>
#include <memory>
#include <string>

#include <logging_manager/LoggedComponent.h>
#include <pellin/fusion_publishing/MessagePublishers.h>
#include <pellin/fusion_publishing/PublishersSettings.h>
#include <pellin/fusion_publishing/SensorStatePublisher.h>

namespace varnello {

class SettingsManager;

namespace pellin {
namespace modules {

template <class Point>
struct PointFrame;
template <class T, class F>
struct PointFrame<ytl::Cart<T, F>> {
    using type = F;
};

/// Owns the TCP publishers of the server: creates one per kind listed under "TCPPublishers" on its
/// port, keeps each kind's port, recreates a publisher whose port changed (its clients go when
/// the last holder lets go) and changes format, boundary and rate in place. The publishers are
/// shared with the pipeline manager's connections.
///
/// No lock: every operation runs under the pipeline manager's mutex.
template <class Point>
class PublishersSetup : public LoggedComponent {
public:
    using Map = varnello::modules::TrackableMap<typename PointFrame<Point>::type>;
    using TazmelPublisher = TazmelTrackableTCPPublisher<Map>;
    using TrackablesPublisher = TrackablesTCPPublisher<Map>;
    using ZonesPublisher = ZoneTCPPublisher<Map, Point>;
    using CounterLinesPublisher = CounterLinesTCPPublisher<Map>;

    /// Loads the settings; throws what loadSettings throws.
    explicit PublishersSetup(SettingsManager& settings);
    PublishersSetup(const PublishersSetup&) = default;
    PublishersSetup& operator=(const PublishersSetup&) = default;
    ~PublishersSetup() override;

    /// Applies the "TCPPublishers" section; an entry without "Name" throws the settings error
    /// after the entries before it were applied.
    void loadSettings(SettingsManager& settings);

    std::shared_ptr<TazmelPublisher> getTazmelTrackablePublisher() const { return tazmel_; }
    std::shared_ptr<TrackablesPublisher> getTrackablesPublisher() const { return trackables_; }
    std::shared_ptr<ZonesPublisher> getZonesPublisher() const { return zones_; }
    std::shared_ptr<FlatbufTCPPublisher> getConfigurationClientPublisher() const { return configuration_; }
    std::shared_ptr<FlatbufTCPPublisher> getMonitorClientPublisher() const { return monitor_; }
    std::shared_ptr<SensorStatePublisher> getSensorStatePublisher() const { return sensorState_; }
    std::shared_ptr<SensorStatePublisher> getPellin1StatePublisher() const { return pellin1State_; }
    std::shared_ptr<CounterLinesPublisher> getCounterLinesPublisher() const { return counterLines_; }

    /// The port last read for the kind; -1 for a kind never listed.
    int getTCPPublisherPortNumber(PublisherType kind) const;
    /// Whether the settings file names, for kinds 0 to 6, a port other than the one in use (kinds
    /// 0, 1, 2, 5 and 6 only with a valid format); false for an empty path or a missing file.
    /// Changes nothing.
    bool isTCPPublisherPortNumberChanged(const std::string& settingsFile) const;

    /// Releases every publisher but the two sensor-state ones; the ports stay.
    void clear();

private:
    template <class Publisher, class Make>
    void apply(std::shared_ptr<Publisher>& publisher, const PublisherEntry& entry, float frequency, Make make);
    void applyFlatbuffers(std::shared_ptr<FlatbufTCPPublisher>& publisher, const PublisherEntry& entry);
    void applyEntry(const PublisherEntry& entry, float frequency);

    std::shared_ptr<TazmelPublisher> tazmel_;
    std::shared_ptr<TrackablesPublisher> trackables_;
    std::shared_ptr<ZonesPublisher> zones_;
    std::shared_ptr<FlatbufTCPPublisher> configuration_;
    std::shared_ptr<FlatbufTCPPublisher> monitor_;
    std::shared_ptr<SensorStatePublisher> sensorState_;
    std::shared_ptr<SensorStatePublisher> pellin1State_;
    std::shared_ptr<CounterLinesPublisher> counterLines_;
    std::map<PublisherType, int> ports_;
};

extern template class PublishersSetup<WorldPoint>;
extern template class PublishersSetup<VehiclePoint>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
