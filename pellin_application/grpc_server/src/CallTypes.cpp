/*
 * Turns a call status into fixed text. The texts are string literals, so the returned pointer
 * stays valid and needs no freeing; a value that matches no case gives "UNKNOWN".
 */
#include <pellin_application/grpc_server/CallTypes.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

const char* callStatusText(CallStatus status) {
    switch (status) {
    case CREATE:
        return "CREATE";
    case READ_READY:
        return "READ_READY";
    case WRITE_READY:
        return "WRITE_READY";
    case CONTINUE_WRITE:
        return "CONTINUE_WRITE";
    case CONTINUE_PROCESS:
        return "CONTINUE_PROCESS";
    case FINISH_READY:
        return "FINISH_READY";
    case FINISH:
        return "FINISH";
    }
    return "UNKNOWN";
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
