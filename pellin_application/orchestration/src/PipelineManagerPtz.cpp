// The pipeline manager's PTZ phases: the processor made in live mode with its save callback, the
// rule table's inputs it follows, the camera relays, and its end.
//
// Threading: the build and the stop hold the manager's mutex. The processor's own threads (its
// commands, its worker, the camera timing) never wait on that mutex without a bound: the save
// callback takes it within 2 s and gives up at once when the processor is closing, which is how a
// rebuild or stop that destroys the processor under the mutex (and so waits for a command in
// flight) never deadlocks on the command's save. The slots hold the processor weakly, so a dropped
// processor outlives the manager's share only for the length of a slot's call; the rebuild waits
// for that end (bounded), since it removes the "PTZ" command keys the next processor subscribes.
// Failure mode: a save that cannot run is logged (warning) and skipped; a save that fails is
// logged (error); neither reaches the processor's command.

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include <camera_ptz/processor/Processor.h>
#include <pellin/rules_events/Rules.h>
#include <pellin_application/orchestration/BoundedLock.h>
#include <pellin_application/orchestration/PellinConstants.h>
#include <zone_detector_3d/EventZoneProcessor.h>

#include "PipelineManagerMembers.h"

namespace varnello {
namespace pellin {
namespace modules {

namespace {

/// How long the save callback waits for the manager's mutex, as the manager's other bounded waits.
constexpr std::chrono::milliseconds SAVE_LOCK_BOUND(2000);
/// How long a rebuild or stop waits for a dropped processor to end: its own end waits for the
/// activations still running (about 10 s for a camera that never answers) and a command in flight.
constexpr std::chrono::milliseconds PROCESSOR_END_BOUND(30000);

using ProcessorRef = std::weak_ptr<ptz_camera::Processor>;

/// A slot that calls `method` of the processor while it lives and does nothing after.
template <class Method>
auto processorSlot(const ProcessorRef& processor, Method method) {
    return [processor, method](auto&&... arguments) {
        if (const std::shared_ptr<ptz_camera::Processor> live = processor.lock()) {
            ((*live).*method)(std::forward<decltype(arguments)>(arguments)...);
        }
    };
}

}  // namespace

std::function<void()> PipelineManager::ptzSaveCallback(const std::shared_ptr<std::atomic<bool>>& closing) {
    return [this, closing] {
        const auto lock = lockWithin(m_->mutex_, SAVE_LOCK_BOUND, [&closing] { return closing->load(); });
        if (!lock.owns_lock() || closing->load()) {
            getLogger().warnStream() << "Camera settings not saved: the pipeline is being rebuilt or stopped";
            return;
        }
        try {
            saveXML();
        } catch (const std::exception& e) {
            getLogger().errorStream() << "Camera settings not saved: " << e.what();
        }
    };
}

void PipelineManager::buildPtzProcessor(PipelineMode mode) {
    closePtzProcessor();
    if (mode != RawDataPipeline::LIVE) {
        return;  // replay drives no camera
    }
    auto closing = std::make_shared<std::atomic<bool>>(false);
    auto gone = std::make_shared<std::promise<void>>();
    m_->ptzGone_ = gone->get_future();
    // The deleter tells when the processor is really gone, wherever its last share is dropped.
    m_->ptzProcessor_ = std::shared_ptr<ptz_camera::Processor>(
        std::make_unique<ptz_camera::Processor>(*m_->transformManager_, *m_->settings_,
                                                grpc_server::ptzCameraModelDataFilename(), ptzSaveCallback(closing))
            .release(),
        [gone](ptz_camera::Processor* processor) {
            delete processor;
            gone->set_value();
        });
    m_->ptzClosing_ = std::move(closing);
}

void PipelineManager::closePtzProcessor() {
    if (m_->ptzClosing_) {
        m_->ptzClosing_->store(true);  // its commands' saves give up instead of waiting for this thread
    }
    m_->ptzProcessor_.reset();
    m_->ptzClosing_.reset();
    // A slot running on a pipeline thread may hold the last share for the length of its call. The
    // processor must be gone before the next one subscribes the "PTZ" commands (its end removes the
    // group's keys) and before the transforms and settings it writes go: wait for it, bounded.
    if (m_->ptzGone_.valid() && m_->ptzGone_.wait_for(PROCESSOR_END_BOUND) != std::future_status::ready) {
        getLogger().errorStream() << "The PTZ processor did not end within "
                                  << std::chrono::duration_cast<std::chrono::seconds>(PROCESSOR_END_BOUND).count()
                                  << " s; its commands may be lost until the next build";
    }
    m_->ptzGone_ = std::future<void>();
}

void PipelineManager::connectPtzInputs() {
    const ProcessorRef processor = m_->ptzProcessor_;
    Rules& rules = *m_->rules_;
    m_->connections_ += rules.connectRulesChange(processorSlot(processor, &ptz_camera::Processor::slotRuleChange));
    m_->connections_ +=
        rules.connectCameraViolation(processorSlot(processor, &ptz_camera::Processor::slotEventZoneViolations));
    m_->connections_ += m_->eventZoneProcessor_->connectContainedTrackables(
        processorSlot(processor, &ptz_camera::Processor::slotContainedTrackables));
    m_->connections_ +=
        rules.connectCameraTimingChange(processorSlot(processor, &ptz_camera::Processor::slotCameraTimingChange));
}

void PipelineManager::connectPtzRelays() {
    ptz_camera::Processor& processor = *m_->ptzProcessor_;
    m_->connections_ +=
        processor.connectCameraStateUpdate([this](const CameraStateReport& report) { m_->cameraStateSignal_(report); });
    m_->connections_ += processor.connectCameraConfigUpdate([this] { m_->cameraConfigUpdateSignal_(); });
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
