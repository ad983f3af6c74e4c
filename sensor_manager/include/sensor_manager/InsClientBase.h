#pragma once

#include <cstdint>
#include <memory>
#include <queue>
#include <thread>
#include <vector>

#include <sync/BlockingQueue.h>
#include <varnello_client/IO_Client.h>
#include <ytl/Connection.h>
#include <ytl/Signal.h>

namespace varnello {
namespace sensor_manager {

/// Base of the INS device clients: the derived client pushes its device's raw messages into the
/// queue from any thread; a publishing thread of the base emits them on the raw-data signal.
/// start and stop from one controlling thread; a stopped client starts again with a fresh queue.
class InsClientBase {
public:
    using Queue = sync::BlockingQueue<std::queue<client::Packet>>;

    InsClientBase();
    virtual ~InsClientBase();
    InsClientBase(const InsClientBase&) = delete;
    InsClientBase& operator=(const InsClientBase&) = delete;

    /// False without a publishing thread; else the derived client's own answer.
    virtual bool running() const;
    void start();
    void stop();

    ytl::Connection connectRawData(const std::function<void(const client::Packet&)>& callback) {
        return rawData_.connect(callback);
    }

protected:
    virtual void startDevice() = 0;
    virtual void stopDevice() = 0;
    virtual bool deviceRunning() const = 0;
    /// The queue of this run (the derived client's input).
    Queue& queue() { return *queue_; }

private:
    void publishData();
    void endPublishing();

    std::unique_ptr<Queue> queue_;
    ytl::Signal<const client::Packet&> rawData_;
    std::unique_ptr<std::thread> publisher_;
};

}  // namespace sensor_manager
}  // namespace varnello
