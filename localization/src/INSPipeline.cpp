#include <localization/INSPipeline.h>

namespace varnello::localization::redesign {
namespace ins {

INSDataTransformerModule::~INSDataTransformerModule() = default;

void INSDataTransformerModule::slot(INSData const& data, PositionCartesian const& position, Pose const& pose) {
    PositionCartesian shifted;
    shifted.x = Measurement<double>(static_cast<double>(pose.position().x()) + position.x.value, position.x.valid);
    shifted.y = Measurement<double>(static_cast<double>(pose.position().y()) + position.y.value, position.y.valid);
    shifted.z = Measurement<double>(static_cast<double>(pose.position().z()) + position.z.value, position.z.valid);
    shifted.covariance = position.covariance;
    produce(transformerFor(data, pose), shifted);
}

void INSDataTransformerModule::slot(INSData const& data, Pose const& pose) {
    transformerOnly_(transformerFor(data, pose));
}

INSDataTransformer const& INSDataTransformerModule::transformerFor(INSData const& data, Pose const& pose) {
    if (!transformer_) {
        transformer_.emplace(data, pose);
        pose_ = pose;
    } else if (pose.position() != pose_.position() || pose.orientation().coeffs() != pose_.orientation().coeffs()) {
        transformer_->setTransformation(pose);
        pose_ = pose;
    }
    transformer_->viewINSData(data);
    return *transformer_;
}

ytl::Connection
INSDataTransformerModule::connectTransformerOnly(std::function<void(INSDataTransformer const&)> const& callback) {
    return transformerOnly_.connect(callback);
}

INSPipeline::INSPipeline() : INSPipeline(Pose()) {}

INSPipeline::INSPipeline(Pose const& transformation) : transformation_(transformation) {}

void INSPipeline::slot(INSData const& data) {
    if (const std::optional<PositionCartesian> position = producer_.place(data)) {
        module_.slot(data, *position, transformation_);
    }
}

ytl::Connection INSPipeline::connect(Callback const& callback) { return module_.connect(callback); }

void INSPipeline::setTransformation(Pose const& transformation) { transformation_ = transformation; }

}  // namespace ins
}  // namespace varnello::localization::redesign
