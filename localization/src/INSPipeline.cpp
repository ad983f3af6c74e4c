/*
 * Turns raw INS records into Cartesian positions shifted by a configured pose, each handed on
 * together with a transformer for the same record. INSPipeline::slot drops a record for which
 * producer_ yields no position. Otherwise the module brings its one cached transformer up to date
 * and then passes both to produce.
 */
#include <localization/INSPipeline.h>

namespace varnello::localization::redesign {
namespace ins {

INSDataTransformerModule::~INSDataTransformerModule() = default;

void INSDataTransformerModule::slot(const INSData& data, const PositionCartesian& position, const Pose& pose) {
    PositionCartesian shifted;
    // The pose's translation is added axis by axis, without applying its orientation. Each axis
    // keeps its own valid flag: 10.0 marked invalid, shifted by 1.5, becomes 11.5 and stays
    // invalid.
    shifted.x = Measurement<double>(static_cast<double>(pose.position().x()) + position.x.value, position.x.valid);
    shifted.y = Measurement<double>(static_cast<double>(pose.position().y()) + position.y.value, position.y.valid);
    shifted.z = Measurement<double>(static_cast<double>(pose.position().z()) + position.z.value, position.z.valid);
    shifted.covariance = position.covariance;
    produce(transformerFor(data, pose), shifted);
}

void INSDataTransformerModule::slot(const INSData& data, const Pose& pose) {
    transformerOnly_(transformerFor(data, pose));
}

const INSDataTransformer& INSDataTransformerModule::transformerFor(const INSData& data, const Pose& pose) {
    if (!transformer_) {
        transformer_.emplace(data, pose);
        pose_ = pose;
    } else if (pose.position() != pose_.position() || pose.orientation().coeffs() != pose_.orientation().coeffs()) {
        // Reached only when position or orientation differs, by exact comparison, from the pose
        // last applied.
        transformer_->setTransformation(pose);
        pose_ = pose;
    }
    transformer_->viewINSData(data);
    // The reference is to the cached member, so the next call changes what it shows.
    return *transformer_;
}

ytl::Connection
INSDataTransformerModule::connectTransformerOnly(const std::function<void(const INSDataTransformer&)>& callback) {
    return transformerOnly_.connect(callback);
}

INSPipeline::INSPipeline() : INSPipeline(Pose()) {}

INSPipeline::INSPipeline(const Pose& transformation) : transformation_(transformation) {}

void INSPipeline::slot(const INSData& data) {
    if (const std::optional<PositionCartesian> position = producer_.place(data)) {
        module_.slot(data, *position, transformation_);
    }
}

ytl::Connection INSPipeline::connect(const Callback& callback) { return module_.connect(callback); }

void INSPipeline::setTransformation(const Pose& transformation) { transformation_ = transformation; }

}  // namespace ins
}  // namespace varnello::localization::redesign
