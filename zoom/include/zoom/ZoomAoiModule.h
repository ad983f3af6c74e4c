#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <background_filter/BackgroundFilter.h>
#include <logging_manager/LoggedComponent.h>
#include <ytl/Connection.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

namespace varnello {

class RadialProbabilisticBackgroundFilter;

namespace zoom {

/// Turns one LiDAR's organized clouds into areas of interest for its zoom: each cloud goes through
/// the module's own radial probabilistic background filter (fixed settings of its own), and from
/// every filtered cloud the farthest (or nearest) foreground point with enough valid neighbours on
/// its scan line gives the azimuth; the width is the field of view in radians. One emission per
/// filtered cloud; a cloud without such a point repeats the last area ({0, 0} at first).
///
/// Threads: none of its own; everything runs on the thread calling `slot`, one cloud at a time
/// (the listeners too). `connect` from any thread. What the filter throws on a malformed cloud
/// leaves `slot`, and nothing is emitted for it.
class ZoomAoiModule : public LoggedComponent {
public:
    struct AOI {
        float azimuth = 0.0F;  // radians, as the cloud's polar column has it
        float width = 0.0F;    // the field of view in radians
    };
    using PolarCloud = BackgroundFilter::PolarCloud;

    static constexpr std::int32_t MINIMIMUM_AOI_POINTS = 3;
    static constexpr std::int32_t NUM_ADJACENT_POINTS = 2;

    ZoomAoiModule(float fieldOfViewDegrees, bool nearest);
    ~ZoomAoiModule() override;
    ZoomAoiModule(const ZoomAoiModule&) = delete;
    ZoomAoiModule& operator=(const ZoomAoiModule&) = delete;

    virtual void slot(PolarCloud cloud);
    virtual ytl::Connection connect(const std::function<void(AOI)>& callback);

private:
    AOI getAOI(const PolarCloud& cloud);

    std::shared_ptr<RadialProbabilisticBackgroundFilter> filter_;
    ytl::Signal<AOI> aoiSignal_;
    AOI aoi_;
    float fieldOfViewDegrees_;
    bool nearest_;
    // Declared last: the filter's output is disconnected before the members its handler uses.
    ytl::ScopedConnections connections_;
};

/// The horizontal angle of the area of interest of a filtered cloud: over the columns 2 to C - 3
/// of every row, the first point of the largest (nearest: smallest) range that beats the best so
/// far and has at least MINIMIMUM_AOI_POINTS valid points among the five of its window; nothing
/// when no point qualifies or the best range is not positive and finite. One pass, no allocation.
std::optional<float> aoiAzimuth(const ZoomAoiModule::PolarCloud& cloud, bool nearest);

/// The field of view in radians: (degrees / 180 in single precision) × π in double, then rounded.
float aoiWidth(float fieldOfViewDegrees);

}  // namespace zoom
}  // namespace varnello
