#include <sensor_manager/InsClientBase.h>

namespace varnello {
namespace sensor_manager {

InsClientBase::InsClientBase() : queue_(std::make_unique<Queue>(0)) {}

InsClientBase::~InsClientBase() {
    endPublishing();
    rawData_.disconnectAll();
}

bool InsClientBase::running() const { return publisher_ != nullptr && deviceRunning(); }

void InsClientBase::start() {
    if (running()) {
        return;
    }
    endPublishing();
    // The queue of a stopped run is in its exit state: every run takes a fresh one.
    queue_ = std::make_unique<Queue>(0);
    publisher_ = std::make_unique<std::thread>([this] { publishData(); });
    startDevice();
}

void InsClientBase::stop() {
    stopDevice();
    endPublishing();
}

void InsClientBase::endPublishing() {
    queue_->notify_exit();
    if (publisher_) {
        publisher_->join();
        publisher_.reset();
    }
}

void InsClientBase::publishData() {
    Queue& queue = *queue_;
    client::Packet message;
    while (queue.pop(message)) {
        rawData_(message);
    }
}

}  // namespace sensor_manager
}  // namespace varnello
