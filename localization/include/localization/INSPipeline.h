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
#include <ytl/ScopedConnection.h>
#include <ytl/Producer.h>
#include <ytl/Signal.h>

namespace varnello::localization::redesign {
namespace ins {

class INSDataTransformerModule : public ytl::Producer<const INSDataTransformer&, const PositionCartesian&> {
public:
    INSDataTransformerModule() = default;
    ~INSDataTransformerModule() override;

    void slot(const INSData& data, const PositionCartesian& position, const Pose& pose);
    void slot(const INSData& data, const Pose& pose);
    ytl::Connection connectTransformerOnly(const std::function<void(const INSDataTransformer&)>& callback);

private:
    // The record's transformer, built on the first record and pointed at each later one, which
    // lives as long as the emission.
    const INSDataTransformer& transformerFor(const INSData& data, const Pose& pose);

    std::optional<INSDataTransformer> transformer_;
    Pose pose_;  // the transformer's mounting pose
    ytl::Signal<const INSDataTransformer&> transformerOnly_;
};

class INSPipeline {
public:
    using Callback = std::function<void(const INSDataTransformer&, const PositionCartesian&)>;

    INSPipeline();
    explicit INSPipeline(const Pose& transformation);
    INSPipeline(const INSPipeline&) = delete;
    INSPipeline& operator=(const INSPipeline&) = delete;

    void slot(const INSData& data);
    ytl::Connection connect(const Callback& callback);
    const Pose& getTransformation() const noexcept { return transformation_; }
    void setTransformation(const Pose& transformation);
    const CartesianProducer& producer() const noexcept { return producer_; }

private:
    CartesianProducer producer_;
    INSDataTransformerModule module_;
    Pose transformation_;
    ytl::ScopedConnection producerConnection_;  // the producer's positions, into `module_`
};

}  // namespace ins
}  // namespace varnello::localization::redesign
