#include <zoom/ZoomMessageHandler.h>

namespace varnello {
namespace zoom {

ZoomMessageHandler::ZoomMessageHandler(std::chrono::milliseconds idleTimeout) : idleTimeout_(idleTimeout) {}

ZoomMessageHandler::~ZoomMessageHandler() = default;

void ZoomMessageHandler::handleNewConnection(std::shared_ptr<intercoms::Connection> connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.emplace_front(connection, idleTimeout_);
    const auto element = handlers_.begin();
    ZoomConnectionHandler& handler = *element;
    // The slots refer to this handler and to the element, which never moves while it lives. A
    // failed reply is answered by the connection handler itself, so there is no error slot here.
    handler.connectSetCommand([this, &handler](const ZoomData& data) {
        std::lock_guard<std::mutex> held(mutex_);
        handler.slotResponse(applyZoomData(data));
    });
    handler.connectQueryCommand([this, &handler] {
        std::lock_guard<std::mutex> held(mutex_);
        const ZoomResponse response;
        const ZoomData data = queryZoomData();
        const SensorInfo info = querySensorInfo();
        handler.slotResponse(response, info, data);
    });
    connection->connectClosed([this, element] {
        std::lock_guard<std::mutex> held(mutex_);
        element->disconnectAll();
        handlers_.erase(element);
    });
}

}  // namespace zoom
}  // namespace varnello
