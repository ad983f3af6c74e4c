#pragma once
// The chain one INS's records run through before a localization sees them:
// INS record in, a transformer for the mounting frame and the ENU position
// shifted by the mounting translation out.
//
// Threading: everything runs on the caller of `slot`, one caller at a time (the
// module reuses one transformer for every record); the transformer and the
// position are valid only during the emission. `setTransformation` is not
// synchronised with `slot`.

#include <functional>
#include <optional>

#include <core/Pose.h>
#include <localization/INSDataTransformer.h>
#include <ytl/Producer.h>
#include <ytl/Signal.h>

namespace varnello::localization::redesign {
namespace ins {

class INSDataTransformerModule : public ytl::Producer<INSDataTransformer const&, PositionCartesian const&> {
public:
    INSDataTransformerModule() = default;
    ~INSDataTransformerModule() override;

    void slot(INSData const& data, PositionCartesian const& position, Pose const& pose);
    void slot(INSData const& data, Pose const& pose);
    ytl::Connection connectTransformerOnly(std::function<void(INSDataTransformer const&)> const& callback);

private:
    // The record's transformer, built on the first record and pointed at each later one, which
    // lives as long as the emission.
    INSDataTransformer const& transformerFor(INSData const& data, Pose const& pose);

    std::optional<INSDataTransformer> transformer_;
    Pose pose_;  // the transformer's mounting pose
    ytl::Signal<INSDataTransformer const&> transformerOnly_;
};

class INSPipeline {
public:
    using Callback = std::function<void(INSDataTransformer const&, PositionCartesian const&)>;

    INSPipeline();
    explicit INSPipeline(Pose const& transformation);
    INSPipeline(INSPipeline const&) = delete;
    INSPipeline& operator=(INSPipeline const&) = delete;

    void slot(INSData const& data);
    ytl::Connection connect(Callback const& callback);
    Pose const& getTransformation() const noexcept { return transformation_; }
    void setTransformation(Pose const& transformation);
    CartesianProducer const& producer() const noexcept { return producer_; }

private:
    // A record goes from the producer's conversion straight into the module: the producer's own
    // signal would copy every record into its slot (its arguments are values).
    CartesianProducer producer_;
    INSDataTransformerModule module_;
    Pose transformation_;
};

}  // namespace ins
}  // namespace varnello::localization::redesign
