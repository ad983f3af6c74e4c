#pragma once

// The numbers every call object and the server share: the call families (each one loop and one
// table of calls), the permissions a call may require, and the life states of a call.

#include <cstdint>

namespace varnello {
namespace pellin {
namespace grpc_server {

/// The call family: the index of its loop, its event queue and its request table.
enum CallModule : int {
    AUTH = 0,
    CONFIG = 1,
    PLAY = 2,
    STATE = 3,
    STREAMING = 4,
    JSON = 5,
};

/// Number of call families; every loop over families runs from 0 to this minus one.
inline constexpr std::int64_t CALL_FAMILY_COUNT = 6;

/// Who may run a call. Any other value is always refused.
enum APIPermission : int {
    CONFIGURE = 0,  ///< only the client that holds configure mode
    MONITOR = 1,    ///< any client that sends a client identifier
};

/// Where a call stands. 1 to 5 are the active states; 2 is not used (no call continues reading
/// without a completion).
enum CallStatus : int {
    CREATE = 0,            ///< the next process asks gRPC for an incoming call
    READ_READY = 1,        ///< the request arrived, or a read completed
    WRITE_READY = 3,       ///< a streaming call may write
    CONTINUE_WRITE = 4,    ///< a streaming call continues writing
    CONTINUE_PROCESS = 5,  ///< more work without a completion-queue event: the loop steps it again
    FINISH_READY = 6,      ///< finished or cancelled; the server may recycle the object
    FINISH = 7,            ///< terminal
};

/// The status's name as the status trace prints it; "UNKNOWN" for a value outside the enum.
const char* callStatusText(CallStatus status);

inline bool isActive(CallStatus status) { return status >= READ_READY && status <= CONTINUE_PROCESS; }
inline bool isFinal(CallStatus status) { return status == FINISH_READY || status == FINISH; }

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
