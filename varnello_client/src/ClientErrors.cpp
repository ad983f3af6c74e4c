/*
 * Defines the destructors of the client's error types out of line, so that users of the header
 * link to this one definition.
 */
#include <varnello_client/ClientErrors.h>

namespace varnello {
namespace client {

SocketBindError::~SocketBindError() = default;
SocketConnectError::~SocketConnectError() = default;
SocketReadError::~SocketReadError() = default;
ExceptionAuthenticationFailed::~ExceptionAuthenticationFailed() = default;
InvalidHeaderError::~InvalidHeaderError() = default;
InvalidPacketError::~InvalidPacketError() = default;

}  // namespace client
}  // namespace varnello
