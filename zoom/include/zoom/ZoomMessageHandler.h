#pragma once

#include <list>
#include <memory>
#include <mutex>

#include <tcp_server/Connection.h>
#include <zoom/ZoomConnectionHandler.h>
#include <zoom/ZoomRecords.h>

namespace varnello {
namespace zoom {

/// The zoom command server's host side: a host derives from it, implements the three operations
/// for the sensor it serves, and passes every connection its intercoms::Server accepts to
/// handleNewConnection. One connection handler per open connection; each is dropped when its
/// connection closes.
///
/// Threads: the operations run on the server's thread with the handler's mutex held (serialised
/// over all connections) and must not call back into the handler. The handler must outlive every
/// connection it serves: destroy it only after the server's run returned.
class ZoomMessageHandler {
public:
    explicit ZoomMessageHandler(std::chrono::milliseconds idleTimeout = ZoomConnectionHandler::kDefaultIdleTimeout);
    virtual ~ZoomMessageHandler();
    ZoomMessageHandler(const ZoomMessageHandler&) = delete;
    ZoomMessageHandler& operator=(const ZoomMessageHandler&) = delete;

    virtual SensorInfo querySensorInfo() = 0;
    virtual ZoomData queryZoomData() = 0;
    virtual ZoomResponse applyZoomData(const ZoomData& data) = 0;

    void handleNewConnection(std::shared_ptr<intercoms::Connection> connection);

private:
    std::mutex mutex_;
    std::list<ZoomConnectionHandler> handlers_;  // guarded by mutex_; elements never move
    const std::chrono::milliseconds idleTimeout_;
};

}  // namespace zoom
}  // namespace varnello
