#pragma once

#include <cfloat>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include <background_filter/PointClassificationFilter.h>
#include <logging_manager/LoggedComponent.h>
#include <pellin_types/PointClassification.h>
#include <varnello_client/CartToPolarK7Converter.h>
#include <ytl/Cloud.h>
#include <ytl/Connection.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

namespace varnello {

class SettingsManager;

// Base of the per-LiDAR background filters. A filter takes one organised polar cloud per sensor
// frame (or a Cartesian one through slotCart) and has three outputs:
//   background: the learned model, one element per model bin (polar position and Bin record);
//   classified: every input point with a PointClassification (background or foreground);
//   filtered:   the same points with every point that carries no foreground bit invalidated.
// The concrete filter emits background and classified clouds; the filtered cloud is derived here,
// by the point classification filter connected first to the classified output, so for each frame
// the filtered subscribers run before the other classified subscribers. It is derived only for a
// frame that finds a filtered subscriber connected: without one the frame costs no copy for it.
//
// Threading: everything runs on the thread that calls slot or slotCart; the model is not locked,
// so an owner delivers one cloud at a time. No lock is held while subscribers run (signals emit
// without their lock), so a subscriber may connect to or disconnect from any output. The filter must
// not be fed while it is destroyed: its internal connections go with the base, after the concrete
// filter's members. Failures: the base throws nothing of its own; exceptions of the concrete slot,
// of the point classification filter and of subscribers leave slot or slotCart, and later
// subscribers do not get that cloud.
class BackgroundFilter : public LoggedComponent {
public:
    // One model bin. Trivially copyable: model columns are copied and moved as raw memory.
    struct Bin {
        float backgroundProbability = 0.5f - FLT_EPSILON;  // background from 0.5 on
        float localIntensity = 0.0f;                       // averaged return intensity, 0: none yet
        std::uint16_t foregroundCount = 0;                 // updates in a row that lowered the bin
        std::uint16_t alwaysForeground : 1;                // locked as foreground until rebuilt
        std::uint16_t raisedThisFrame : 1;
        std::uint16_t loweredThisFrame : 1;

        Bin() : alwaysForeground(0), raisedThisFrame(0), loweredThisFrame(0) {}
    };

    using Meta = ytl::Compound<ytl::Dim<2, 0>, ytl::SensorID, ytl::Sequence, ytl::TimeStamp>;
    using BackgroundMeta = ytl::Compound<ytl::Dim<3, 0>, ytl::SensorID, ytl::Sequence, ytl::TimeStamp>;
    using Cart = ytl::Cart<float, ytl::Default>;
    using Polar = ytl::Polar<float, ytl::POS_Z, ytl::POS_X, ytl::Default, 3>;
    using Intensity = ytl::Intensity<float>;
    using PolarCloud = ytl::Cloud<Meta, ytl::SoA, Cart, Polar, Intensity>;
    using CartCloud = ytl::Cloud<Meta, ytl::SoA, Cart, Intensity>;
    using ClassifiedCloud = ytl::Cloud<Meta, ytl::SoA, pellin::PointClassification, Cart, Polar, Intensity>;
    // Dimensions fastest first: Dim<3, 0>(distance bins, angular bins, rings) for the probabilistic
    // filter, (angular bins, rings, 1) for the radial one.
    using BackgroundCloud = ytl::Cloud<BackgroundMeta, ytl::SoA, Polar, Bin>;

    BackgroundFilter();
    ~BackgroundFilter() override;
    BackgroundFilter(const BackgroundFilter&) = delete;
    BackgroundFilter& operator=(const BackgroundFilter&) = delete;

    ytl::Connection connectBackground(const std::function<void(BackgroundCloud)>& callback);
    ytl::Connection connectClassified(const std::function<void(ClassifiedCloud)>& callback);
    ytl::Connection connectFiltered(const std::function<void(PolarCloud)>& callback);

    virtual void slot(PolarCloud cloud) = 0;
    // Converts to polar and calls slot with the result before it returns.
    virtual void slotCart(CartCloud cloud);
    virtual void loadSettings(std::shared_ptr<SettingsManager> settings) = 0;
    // Removes every subscriber of the three outputs, the internal one of the classified output
    // included: afterwards no filtered cloud is emitted.
    virtual void disconnectAll();

protected:
    // Converter → slot, classified → point classification filter → filtered. Once per object, as
    // the last step of the concrete constructor.
    virtual void makeConnections();

    modules::CartToPolarK7Converter cartToPolarConverter;
    modules::PointClassificationFilter<Meta, pellin::PointClassification, Cart, Polar, Intensity>
        pointClassificationFilter;
    ytl::Signal<BackgroundCloud> backgroundSignal;
    ytl::Signal<PolarCloud> filteredSignal;
    ytl::Signal<ClassifiedCloud> classifiedSignal;
    // Declared after everything its slots use, so they are disconnected first.
    ytl::ScopedConnections internalConnections;
};

static_assert(sizeof(BackgroundFilter::Bin) == 12, "a model bin is 12 bytes");
static_assert(std::is_trivially_copyable<BackgroundFilter::Bin>::value, "model bins are copied as raw memory");

}  // namespace varnello
