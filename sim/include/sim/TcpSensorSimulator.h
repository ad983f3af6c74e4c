#pragma once

// A simulated sensor on a loopback address, for tests and demonstrations (no server feature): it
// streams the frames of a virtual scanner over TCP, plain or TLS with the device login, answers
// the device query on its address's query port, and can misbehave on request. Frames can also be
// made in memory with their times, for recordings.
//
// Threads: start binds on the calling thread (throwing boost::system::system_error when it
// cannot) and then serves on a thread of its own; stop (any thread, also from the destructor)
// closes everything and joins it.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sim/Scene.h>
#include <sim/VirtualScanner.h>
#include <varnello_client/WireFormat.h>

namespace varnello {
namespace sim {

enum class SimFault {
    None,
    Silence,       // accepts (and logs in) but never sends a frame
    BadSignature,  // the first frame's signature in the wrong byte order
    SizeTooSmall,  // the first frame announces 12 bytes
    SizeHuge,      // the first frame announces nearly 4 GiB
    LoginRefused,  // every login is refused
    Reset,         // two frames, then a TCP reset
    FallsSilent,   // three frames on each connection, then quiet with the connection open
};

/// The fault of a name ("none", "silence", "bad-signature", "size-small", "size-huge",
/// "login-refused", "reset", "falls-silent"); std::invalid_argument for any other.
SimFault simFaultFromName(const std::string& name);

struct SimSensorSettings {
    std::string address = "127.0.0.1";
    unsigned short dataPort = 4141;  // 0: any free port
    int queryPort = 7780;            // -1: no device query service; 0: any free port
    std::string certificateFile;     // both set: TLS with the device login
    std::string keyFile;
    std::string user;  // the login the sensor accepts
    std::string password;
    client::wire::Kind kind = client::wire::Kind::K7Cloud;
    SimFault fault = SimFault::None;
    SceneSettings scene;
    ScannerSettings scanner;
    std::map<std::string, std::string> deviceProperties = {
        {"model", "SIM-K7"}, {"serialNumber", "SIM-0001"}, {"firmwareVersion", "1.0"}};
};

/// One frame of a recording: when it was made and its bytes.
struct TimedFrame {
    std::uint64_t timestampNs = 0;
    std::vector<std::uint8_t> frame;
};

/// count frames of the settings' scanner and scene, one scanner period apart from startNs. The
/// first frame sees the scene at sceneStart seconds and each later one a period on, so that a
/// sensor whose frames start later than another's also sees the scene later.
std::vector<TimedFrame> makeFrames(const SimSensorSettings& settings, std::size_t count, std::uint64_t startNs,
                                   double sceneStart = 0.0);

class TcpSensorSimulator {
public:
    explicit TcpSensorSimulator(SimSensorSettings settings);
    ~TcpSensorSimulator();
    TcpSensorSimulator(const TcpSensorSimulator&) = delete;
    TcpSensorSimulator& operator=(const TcpSensorSimulator&) = delete;

    void start();
    void stop();

    unsigned short dataPort() const;
    unsigned short queryPort() const;
    std::uint64_t framesSent() const;
    std::uint64_t loginsRefused() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace sim
}  // namespace varnello
