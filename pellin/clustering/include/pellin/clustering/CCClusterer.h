#pragma once

#include <cstdint>

#include <pellin/clustering/CellComponents.h>
#include <pellin/clustering/ClusterTypes.h>
#include <logging_manager/LoggedComponent.h>
#include <ytl/Producer.h>

namespace varnello {

class SettingsManager;

namespace pellin {
namespace modules {

// Connected components of occupied grid cells: every valid point takes the identifier of its
// cell's component. P is the position column that is clustered, T... the columns of the cloud.
// The labelling is CellComponents'; the stage picks the valid points, draws the identifiers and
// emits. One thread at a time may use a clusterer (settings and clouds alike).
template <class P, class... T>
class CCClusterer : public ytl::Producer<ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, ytl::ClusterID, T...>>,
                    public LoggedComponent {
public:
    using InputCloud = ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, T...>;
    using OutputCloud = ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, ytl::ClusterID, T...>;
    using Settings = CellComponents::Settings;

    static constexpr std::uint8_t OCCUPIED = Settings::OCCUPIED;
    static constexpr std::uint8_t MAX_HEIGHT = Settings::MAX_HEIGHT;

    CCClusterer();
    ~CCClusterer() override;

    // Reads "mode", "cellSize", "diagonalsAreNeighbors" and "MaxHeight.heightDiff" at the
    // current section; a missing key keeps the present value.
    void loadSettings(SettingsManager& settings);

    // Labels the cloud and emits it before returning.
    void cluster(InputCloud cloud);

    const Settings& settings() const noexcept { return settings_; }
    std::uint8_t mode() const noexcept { return settings_.mode; }
    float cellSize() const noexcept { return settings_.cellSize; }
    bool diagonalsAreNeighbors() const noexcept { return settings_.diagonalsAreNeighbors; }
    float heightDiff() const noexcept { return settings_.heightDiff; }

private:
    Settings settings_;

    // Clouds without a valid point, counted to thin out the message.
    std::uint64_t emptyClouds_ = 0;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
